// The present-user list: arrivals and departures of tags, the debit on
// touch, and the age of the last cup with the timer that keeps it current.
//
// The head of the list is the user at the kiosk: greeted on the screen,
// charged by a touch, and the owner of app_state.stats, last_cup and the
// last-cup timer. Everything here runs on the user-interface thread.
#include "accounts/present.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accounts/accounts.h"
#include "alerts/coffee.h"
#include "display/font.h"
#include "display/status.h"
#include "platform/seam.h"
#include "platform/sound.h"
#include "shell/app_state.h"

namespace {

constexpr LPCWSTR SOUND_REFUSED = u"\\Windows\\Default.wav";
constexpr LPCWSTR SOUND_CHARGED = u"\\Sounds\\cash.wav";
constexpr int64_t FILETIME_PER_SECOND = 10000000;

struct age_unit {
    int64_t below; // ages (seconds) under this use the unit
    int64_t length;
    const char *word;
};

constexpr age_unit AGE_UNITS[] = {
    {60, 1, "second"},
    {3600, 60, "minute"},
    {86400, 3600, "hour"},
    {INT64_MAX, 86400, "day"},
};

void start_last_cup_timer(uint32_t delay) {
    app_state.last_cup_timer = static_cast<uint32_t>(
        SetTimer(app_state.main_window, LAST_CUP_TIMER_ID, delay, on_last_cup_timer));
}

void stop_last_cup_timer() {
    KillTimer(app_state.main_window, app_state.last_cup_timer);
    app_state.last_cup_timer = 0;
}

// Sets last_cup (cut to its 15 characters) and its width in the greeting's font.
void set_last_cup(const char *text) {
    snprintf(app_state.last_cup, sizeof app_state.last_cup, "%.*s",
             static_cast<int>(sizeof app_state.last_cup - 1), text);
    text_extents extents = {};
    if (app_state.main_gfx != nullptr)
        gfx_text_extents(app_state.main_gfx, app_state.last_cup,
                         static_cast<int32_t>(strlen(app_state.last_cup)), &extents);
    app_state.last_cup_width = extents.width;
}

} // namespace

LRESULT on_tag_arrived(uint64_t tag) {
    auto *entry = static_cast<user_entry *>(calloc(1, sizeof(user_entry)));
    if (entry == nullptr) {
        status_message(0, "malloc failed: %d",
                       static_cast<int>(platform_set_error_from_errno(ENOMEM)));
        return 0;
    }
    status_message(2, "querying database");
    DWORD err = accounts_lookup_tag(tag, entry);
    if (err != 0) {
        if (err == ERROR_NOT_FOUND)
            status_message(1, "unrecognized tag: %" PRIu64, tag);
        else
            status_message(0, "database error: %d", static_cast<int>(err));
        free(entry);
        return 0;
    }
    status_message(2, "added: %s (%s %s)", entry->uid, entry->first, entry->last);
    if (!notify_biff(entry->uid, ARRIVAL_ANNOUNCE_SECONDS))
        status_message(0, "notify_biff failed");
    entry->next = app_state.present_users;
    app_state.present_users = entry;

    err = accounts_get_stats(entry, &app_state.stats);
    if (err != 0) {
        status_message(0, "mysql error: %d", static_cast<int>(err));
        return 0;
    }
    uint32_t delay = last_cup_text();
    invalidate_rect(PANEL_RECT);
    // A timer still running for the previous head is replaced (same window
    // and identifier); with no delay it runs out on its own.
    if (delay != 0)
        start_last_cup_timer(delay);
    return 0;
}

LRESULT on_tag_departed(uint64_t tag) {
    user_entry *before = nullptr;
    user_entry *entry = app_state.present_users;
    while (entry != nullptr && entry->tag != tag) {
        before = entry;
        entry = entry->next;
    }
    if (entry == nullptr)
        return 0;
    status_message(2, "removed: %s (%s %s)", entry->uid, entry->first, entry->last);
    if (before == nullptr) {
        app_state.present_users = entry->next;
        invalidate_rect(PANEL_RECT);
    } else {
        // The head stays, and with it the screen.
        before->next = entry->next;
    }
    entry->next = nullptr;
    free(entry);
    stop_last_cup_timer();
    if (app_state.present_users == nullptr)
        return 0;

    DWORD err = accounts_get_stats(app_state.present_users, &app_state.stats);
    if (err != 0)
        status_message(0, "mysql error: %d", static_cast<int>(err));
    uint32_t delay = last_cup_text();
    if (delay != 0)
        start_last_cup_timer(delay);
    return 0;
}

void on_touch() {
    user_entry *head = app_state.present_users;
    if (head == nullptr) {
        sndPlaySoundW(SOUND_REFUSED, SND_ASYNC);
        status_message(0, "No user to debit");
        return;
    }
    status_message(2, "Debiting user %s", head->uid);
    DWORD err = accounts_debit(head->uid, app_state.price);
    if (err != 0) {
        sndPlaySoundW(SOUND_REFUSED, SND_ASYNC);
        status_message(0, "Unable to update database: %d", static_cast<int>(err));
        return;
    }
    sndPlaySoundW(SOUND_CHARGED, SND_ASYNC);
    err = accounts_get_stats(head, &app_state.stats);
    if (err != 0) {
        status_message(0, "Unable to obtain updated stats: %d", static_cast<int>(err));
        return;
    }
    uint32_t delay = last_cup_text();
    invalidate_rect(STATS_RECT);
    if (app_state.last_cup_timer != 0)
        stop_last_cup_timer();
    if (delay != 0)
        start_last_cup_timer(delay);
}

uint32_t last_cup_text() {
    if (app_state.stats.last_cup == 0) {
        set_last_cup("never");
        return 0;
    }
    uint64_t now = 0;
    DWORD err = filetime_now(&now);
    if (err != 0) {
        char text[32];
        snprintf(text, sizeof text, "error %d", static_cast<int>(err));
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
    char text[48];
    snprintf(text, sizeof text, "%" PRId64 " %s%s ago", n, unit->word, n == 1 ? "" : "s");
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
    // The text after "Last cup:" in the greeting; the wider of the old and
    // new text, so that the end of a longer old text is wiped too.
    int32_t height = font_helvR12.ascent + font_helvR12.descent;
    invalidate_rect({120 + font_helvR12.min_lbearing, 91 + 6 * height, width + 1, height});
    if (delay != 0)
        start_last_cup_timer(delay);
}
