// The present-user list: arrivals and departures of tags, the head's
// figures, and the age of the last cup with the timer that keeps it current.
//
// The head of the list is the user at the kiosk: greeted on the screen,
// charged by a touch, and the owner of app_state.stats, last_cup and the
// last-cup timer. Everything here runs on the user-interface thread; the
// look-ups run on the accounts thread. A tag joins the list when its owner
// is known, so a touch meanwhile charges the head still greeted. The head
// always shows its own figures, or a mark that they could not be read: each
// entry keeps its own as last read, and figures asked for one head are
// never shown for another.
#include "accounts/present.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accounts/accounts.h"
#include "accounts/accounts_thread.h"
#include "accounts/connection.h"
#include "platform/fault.h"
#include "platform/seam.h"
#include "platform/sound.h"
#include "platform/trace.h"
#include "state/app_state.h"
#include "state/language.h"
#include "state/utf8.h"

namespace {

constexpr int64_t FILETIME_PER_SECOND = 10000000;

struct age_unit {
    int64_t below; // ages (seconds) under this use the unit
    int64_t length;
};

constexpr age_unit AGE_UNITS[] = {
    {60, 1},
    {3600, 60},
    {86400, 3600},
    {INT64_MAX, 86400},
};

// "N units ago" in the office's language, as the catalogues give it.
const char *age_form(const age_unit *unit, int64_t n) {
    auto count = static_cast<unsigned long>(n);
    switch (unit->length) {
    case 1:
        return language_plural("%d second ago", "%d seconds ago", count);
    case 60:
        return language_plural("%d minute ago", "%d minutes ago", count);
    case 3600:
        return language_plural("%d hour ago", "%d hours ago", count);
    default:
        return language_plural("%d day ago", "%d days ago", count);
    }
}

void start_last_cup_timer(uint32_t delay) {
    app_state.last_cup_timer = static_cast<uint32_t>(
        SetTimer(app_state.main_window, LAST_CUP_TIMER_ID, delay, on_last_cup_timer));
}

void stop_last_cup_timer() {
    KillTimer(app_state.main_window, app_state.last_cup_timer);
    app_state.last_cup_timer = 0;
}

// Sets last_cup (cut to its field at a character) and its width in the
// greeting's font.
void set_last_cup(const char *text) {
    utf8_copy(app_state.last_cup, sizeof app_state.last_cup, text, SIZE_MAX);
    app_state.last_cup_width =
        screen_text_width(app_state.last_cup, static_cast<int32_t>(strlen(app_state.last_cup)));
}

uint32_t last_request = 0; // numbers the look-ups of arriving tags

// Asks the accounts thread, through job, for the owner of a pending tag; 0
// or the error.
DWORD ask_owner(const pending_arrival *pending, accounts_job *job) {
    job->request = pending->request;
    job->user.tag = pending->tag;
    return accounts_post(job);
}

void unlink_pending(pending_arrival **link) {
    pending_arrival *pending = *link;
    *link = pending->next;
    free(pending);
}

} // namespace

LRESULT on_tag_arrived(uint64_t tag) {
    accounts_job *job = accounts_job_alloc(ACCOUNTS_ARRIVAL);
    auto *pending = static_cast<pending_arrival *>(platform_calloc(1, sizeof(pending_arrival)));
    if (job == nullptr || pending == nullptr) {
        accounts_job_free(job);
        free(pending);
        status_error(0, "malloc failed: %d",
                     static_cast<int>(platform_set_error_from_errno(ENOMEM)));
        return 0;
    }
    status_notice(2, "querying database");
    pending->request = ++last_request;
    pending->tag = tag;
    DWORD err = ask_owner(pending, job);
    if (err != 0) {
        free(pending);
        status_error(0, "database error: %d", static_cast<int>(err));
        return 0;
    }
    pending->next = app_state.pending_arrivals;
    app_state.pending_arrivals = pending;
    present_update_wait_timer();
    return 0;
}

void on_arrival_retry_timer(HWND, UINT, UINT_PTR, DWORD) {
    KillTimer(app_state.main_window, ARRIVAL_RETRY_TIMER_ID);
    for (pending_arrival **link = &app_state.pending_arrivals; *link != nullptr;) {
        pending_arrival *pending = *link;
        if (!pending->retry_due) {
            link = &pending->next;
            continue;
        }
        pending->retry_due = false;
        accounts_job *job = accounts_job_alloc(ACCOUNTS_ARRIVAL);
        if (job == nullptr) {
            status_error(0, "malloc failed: %d",
                         static_cast<int>(platform_set_error_from_errno(ENOMEM)));
            unlink_pending(link);
            continue;
        }
        DWORD err = ask_owner(pending, job);
        if (err != 0) {
            status_error(0, "database error: %d", static_cast<int>(err));
            unlink_pending(link);
            continue;
        }
        link = &pending->next;
    }
    present_update_wait_timer();
}

LRESULT on_arrival_answer(const accounts_job *job) {
    pending_arrival **link = &app_state.pending_arrivals;
    while (*link != nullptr && (*link)->request != job->request)
        link = &(*link)->next;
    if (*link == nullptr)
        return 0;
    pending_arrival *pending = *link;
    bool departed = pending->departed;
    // The reader reports a tag once, when it comes: one whose look-up met no
    // server (down, restarting, the connection lost) is asked for again
    // while it stays, so that its owner is greeted once the server answers
    // without having to present the tag anew. The failure is said once.
    if (!departed && accounts_client_error(job->lookup_error)) {
        pending->retry_due = true;
        if (!pending->failure_said)
            status_error(0, "database error: %d", static_cast<int>(job->lookup_error));
        pending->failure_said = true;
        SetTimer(app_state.main_window, ARRIVAL_RETRY_TIMER_ID, ARRIVAL_RETRY_MS,
                 on_arrival_retry_timer);
        return 0;
    }
    unlink_pending(link);
    present_update_wait_timer();
    // The tag left before its owner was known: nobody to greet, nobody to
    // charge.
    if (departed)
        return 0;
    uint64_t tag = job->user.tag;
    if (job->lookup_error != 0) {
        if (job->lookup_error == ERROR_NOT_FOUND && job->offline) {
            // Without the server the kiosk cannot tell that nobody owns the
            // tag, so enrol is not told of it.
            status_warning(0, "Offline: unknown tag %" PRIu64, tag);
        } else if (job->lookup_error == ERROR_NOT_FOUND) {
            status_warning(1, "unrecognized tag: %" PRIu64, tag);
            notify_unknown_tag(tag);
        } else {
            status_error(0, "database error: %d", static_cast<int>(job->lookup_error));
        }
        return 0;
    }
    auto *entry = static_cast<user_entry *>(platform_calloc(1, sizeof(user_entry)));
    if (entry == nullptr) {
        status_error(0, "malloc failed: %d",
                     static_cast<int>(platform_set_error_from_errno(ENOMEM)));
        return 0;
    }
    memcpy(entry->uid, job->user.uid, sizeof entry->uid);
    memcpy(entry->first, job->user.first, sizeof entry->first);
    memcpy(entry->last, job->user.last, sizeof entry->last);
    entry->tag = tag;
    entry->figures = job->figures;
    entry->figures_known = job->figures_error == 0;
    status_notice(2, "added: %s (%s %s)", entry->uid, entry->first, entry->last);
    if (!notify_biff(entry->uid, entry->first, entry->last, ARRIVAL_ANNOUNCE_SECONDS))
        status_error(0, "notify_biff failed");
    entry->next = app_state.present_users;
    app_state.present_users = entry;
    // A new head: figures asked for the previous one no longer apply.
    app_state.figures_serial++;
    if (!entry->figures_known)
        status_warning(0, "Figures unavailable: %d", static_cast<int>(job->figures_error));
    platform_trace("greeting %s", entry->uid);
    invalidate_rect(screen_area(SCREEN_PANEL));
    present_show_head_figures();
    return 0;
}

LRESULT on_tag_departed(uint64_t tag) {
    // A tag still being looked up: its answer will be dropped. One waiting
    // to be asked for again has no answer coming: it is forgotten now.
    for (pending_arrival **link = &app_state.pending_arrivals; *link != nullptr;
         link = &(*link)->next) {
        pending_arrival *p = *link;
        if (p->tag != tag || p->departed)
            continue;
        if (p->retry_due) {
            unlink_pending(link);
            present_update_wait_timer();
        } else {
            p->departed = true;
        }
        return 0;
    }
    user_entry *before = nullptr;
    user_entry *entry = app_state.present_users;
    while (entry != nullptr && entry->tag != tag) {
        before = entry;
        entry = entry->next;
    }
    if (entry == nullptr)
        return 0;
    status_notice(2, "removed: %s (%s %s)", entry->uid, entry->first, entry->last);
    if (before == nullptr) {
        app_state.present_users = entry->next;
        invalidate_rect(screen_area(SCREEN_PANEL));
    } else {
        // The head stays, and with it the screen.
        before->next = entry->next;
    }
    entry->next = nullptr;
    free(entry);
    stop_last_cup_timer();
    app_state.figures_serial++;
    if (app_state.present_users == nullptr)
        return 0;
    // The head's own figures at once, read again meanwhile.
    present_show_head_figures();
    present_request_figures();
    return 0;
}

LRESULT on_figures_answer(const accounts_job *job) {
    user_entry *head = app_state.present_users;
    // Asked for a head that has changed since: never shown.
    if (head == nullptr || job->request != app_state.figures_serial)
        return 0;
    bool was_unavailable = app_state.figures_unavailable;
    user_stats shown = app_state.stats;
    if (job->figures_error == 0) {
        head->figures = job->figures;
        head->figures_known = true;
    } else {
        head->figures_known = false;
        status_warning(0, "Figures unavailable: %d", static_cast<int>(job->figures_error));
    }
    present_show_head_figures();
    const user_stats &now = app_state.stats;
    if (was_unavailable != app_state.figures_unavailable || shown.balance != now.balance ||
        shown.cups_today != now.cups_today || shown.last_cup != now.last_cup)
        invalidate_rect(screen_area(SCREEN_STATS));
    return 0;
}

void present_show_head_figures() {
    user_entry *head = app_state.present_users;
    if (head == nullptr)
        return;
    app_state.figures_unavailable = !head->figures_known;
    if (head->figures_known)
        app_state.stats = head->figures;
    uint32_t delay = last_cup_text();
    // A timer still running for the previous head is replaced (same window
    // and identifier); with no delay it runs out on its own.
    if (delay != 0)
        start_last_cup_timer(delay);
}

void present_request_figures() {
    user_entry *head = app_state.present_users;
    if (head == nullptr)
        return;
    accounts_job *job = accounts_job_alloc(ACCOUNTS_FIGURES);
    if (job == nullptr)
        return;
    job->request = app_state.figures_serial;
    job->user = *head;
    job->user.next = nullptr;
    accounts_post(job);
}

void present_update_wait_timer() {
    bool waiting = app_state.pending_arrivals != nullptr;
    for (open_sale *s = app_state.open_sales; s != nullptr && !waiting; s = s->next)
        waiting = !s->unknown;
    if (waiting && app_state.sale_wait_timer == 0) {
        app_state.sale_wait_timer = static_cast<uint32_t>(
            SetTimer(app_state.main_window, SALE_WAIT_TIMER_ID, SALE_WAIT_MS, on_sale_wait_timer));
    } else if (!waiting && app_state.sale_wait_timer != 0) {
        KillTimer(app_state.main_window, app_state.sale_wait_timer);
        app_state.sale_wait_timer = 0;
    }
}

void on_sale_wait_timer(HWND, UINT, UINT_PTR, DWORD) {
    // A slow server is said as such; the kiosk itself goes on.
    status_recurring(1, "Waiting for the database");
}

void present_free_lists() {
    while (user_entry *e = app_state.present_users) {
        app_state.present_users = e->next;
        free(e);
    }
    while (pending_arrival *p = app_state.pending_arrivals) {
        app_state.pending_arrivals = p->next;
        free(p);
    }
    while (open_sale *s = app_state.open_sales) {
        app_state.open_sales = s->next;
        free(s);
    }
}

uint32_t last_cup_text() {
    if (app_state.figures_unavailable) {
        set_last_cup(language_text(FIGURES_UNAVAILABLE));
        return 0;
    }
    if (app_state.stats.last_cup == 0) {
        set_last_cup(language_text("never"));
        return 0;
    }
    uint64_t now = 0;
    DWORD err = filetime_now(&now);
    if (err != 0) {
        char text[64];
        snprintf(text, sizeof text, language_text("error %d"), static_cast<int>(err));
        set_last_cup(text);
        return 0;
    }
    // A last cup later than now (the server's clock ahead of the kiosk's)
    // reads as 0 seconds ago, and the text moves on each second until the
    // clocks agree.
    auto difference = static_cast<int64_t>(now - app_state.stats.last_cup);
    int64_t s = difference <= 0 ? 0 : (difference + FILETIME_PER_SECOND / 2) / FILETIME_PER_SECOND;
    s = std::min<int64_t>(s, INT32_MAX);

    const age_unit *unit = AGE_UNITS;
    while (s >= unit->below)
        unit++;
    int64_t n = (s + unit->length / 2) / unit->length;
    char text[64];
    // s is at most INT32_MAX seconds, so n fits an int.
    snprintf(text, sizeof text, age_form(unit, n), static_cast<int>(n));
    set_last_cup(text);
    if (s < 60)
        return 1000;
    // Until s + U/2 reaches (n + 1) U, when n grows by one.
    return static_cast<uint32_t>((n * unit->length + unit->length / 2 - s) * 1000);
}

void on_last_cup_timer(HWND, UINT, UINT_PTR, DWORD) {
    stop_last_cup_timer();
    if (app_state.present_users == nullptr)
        return;
    int32_t old_width = app_state.last_cup_width;
    uint32_t delay = last_cup_text();
    int32_t width = std::max(old_width, app_state.last_cup_width);
    // The wider of the old and new text, so that the end of a longer old
    // text is wiped too.
    invalidate_rect(screen_last_cup_area(width));
    if (delay != 0)
        start_last_cup_timer(delay);
}
