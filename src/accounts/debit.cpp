// The debit on touch: a sale for the drinker the screen greets (the head of
// the present-user list as last painted), sent to the accounts thread with a
// key made here, and what the kiosk says of it.
//
// A sale is told once, when its outcome is known: the cash sound when it is
// recorded, the refusal sound when it is not. An outcome that cannot be known
// yet (the answer to its commit was lost) is said as such, and the accounts
// thread settles it when the server answers again; the sound comes then.
// Until a drinker's sale has its sound, their further touches are no new
// orders. Everything here runs on the user-interface thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accounts/accounts.h"
#include "accounts/accounts_thread.h"
#include "accounts/offline.h"
#include "accounts/present.h"
#include "platform/fault.h"
#include "platform/sound.h"
#include "platform/trace.h"
#include "state/app_state.h"

namespace {

constexpr LPCWSTR SOUND_REFUSED = u"\\Windows\\Default.wav";
constexpr LPCWSTR SOUND_CHARGED = u"\\Sounds\\cash.wav";

open_sale *find_open_sale(const char *key) {
    for (open_sale *s = app_state.open_sales; s != nullptr; s = s->next)
        if (strcmp(s->key, key) == 0)
            return s;
    return nullptr;
}

open_sale *open_sale_of(const char *uid) {
    for (open_sale *s = app_state.open_sales; s != nullptr; s = s->next)
        if (strcmp(s->uid, uid) == 0)
            return s;
    return nullptr;
}

void close_open_sale(const char *key) {
    for (open_sale **link = &app_state.open_sales; *link != nullptr; link = &(*link)->next) {
        if (strcmp((*link)->key, key) == 0) {
            open_sale *s = *link;
            *link = s->next;
            free(s);
            return;
        }
    }
}

// The entry of the drinker the screen greets, while still present.
user_entry *greeted_entry() {
    if (!app_state.greeting_shown)
        return nullptr;
    for (user_entry *e = app_state.present_users; e != nullptr; e = e->next)
        if (e->tag == app_state.greeted_tag && strcmp(e->uid, app_state.greeted_uid) == 0)
            return e;
    return nullptr;
}

bool head_is(const char *uid) {
    return app_state.present_users != nullptr && strcmp(app_state.present_users->uid, uid) == 0;
}

void refuse(DWORD err) {
    sndPlaySoundW(SOUND_REFUSED, SND_ASYNC);
    status_error(0, "Unable to update database: %d", static_cast<int>(err));
}

// The figures that came with a recorded sale, when its drinker is still the
// head greeted when it was asked for.
void show_figures_after_sale(const accounts_job *job) {
    user_entry *head = app_state.present_users;
    if (head == nullptr || job->request != app_state.figures_serial ||
        strcmp(head->uid, job->sale.uid) != 0)
        return;
    if (job->figures_error == 0) {
        head->figures = job->figures;
        head->figures_known = true;
    } else {
        // The cup is recorded; figures from before it would be wrong now.
        head->figures_known = false;
        status_warning(0, "Unable to obtain updated stats: %d",
                       static_cast<int>(job->figures_error));
    }
    invalidate_rect(screen_area(SCREEN_STATS));
    if (app_state.last_cup_timer != 0) {
        KillTimer(app_state.main_window, app_state.last_cup_timer);
        app_state.last_cup_timer = 0;
    }
    present_show_head_figures();
}

} // namespace

void on_touch() {
    platform_trace("touch");
    // The drinker on the screen, not a newcomer whose greeting is still to
    // be painted; nobody when the one on the screen has just left.
    user_entry *drinker = greeted_entry();
    if (drinker == nullptr) {
        sndPlaySoundW(SOUND_REFUSED, SND_ASYNC);
        status_notice(0, "No user to debit");
        return;
    }
    if (app_state.journal != nullptr) {
        offline_sell(drinker);
        return;
    }
    if (open_sale_of(drinker->uid) != nullptr) {
        status_notice(2, "Sale in progress for %s", drinker->uid);
        return;
    }
    status_notice(2, "Debiting user %s", drinker->uid);
    accounts_job *job = accounts_job_alloc(ACCOUNTS_SALE);
    auto *open = static_cast<open_sale *>(platform_calloc(1, sizeof(open_sale)));
    if (job == nullptr || open == nullptr) {
        accounts_job_free(job);
        free(open);
        refuse(ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    // The key is the sale's before anything is sent.
    DWORD err = accounts_make_sale_key(job->sale.key);
    if (err != 0) {
        accounts_job_free(job);
        free(open);
        refuse(err);
        return;
    }
    memcpy(job->sale.uid, drinker->uid, sizeof job->sale.uid);
    job->sale.price = app_state.price;
    job->user = *drinker;
    job->user.next = nullptr;
    job->request = app_state.figures_serial;
    memcpy(open->key, job->sale.key, sizeof open->key);
    memcpy(open->uid, drinker->uid, sizeof open->uid);
    err = accounts_post(job);
    if (err != 0) {
        free(open);
        refuse(err);
        return;
    }
    open->next = app_state.open_sales;
    app_state.open_sales = open;
    present_update_wait_timer();
}

LRESULT on_sale_answer(const accounts_job *job) {
    const sale_record &sale = job->sale;
    platform_trace("sale-answer %s", sale.uid);
    open_sale *open = find_open_sale(sale.key);
    // The drinker greeted then may have left or been followed by another:
    // the answer names them unless they are still the one greeted.
    bool greeted = head_is(sale.uid);
    switch (sale.outcome) {
    case SALE_RECORDED:
        close_open_sale(sale.key);
        sndPlaySoundW(SOUND_CHARGED, SND_ASYNC);
        if (!greeted)
            status_notice(0, "Sale for %s recorded", sale.uid);
        show_figures_after_sale(job);
        break;
    case SALE_UNKNOWN:
        if (open != nullptr)
            open->unknown = true;
        status_warning(0, "Sale for %s not known yet: %d", sale.uid, static_cast<int>(sale.error));
        break;
    case SALE_PENDING:
    case SALE_NOT_RECORDED:
        close_open_sale(sale.key);
        if (greeted) {
            refuse(sale.error);
        } else {
            sndPlaySoundW(SOUND_REFUSED, SND_ASYNC);
            status_error(0, "Sale for %s not recorded: %d", sale.uid, static_cast<int>(sale.error));
        }
        break;
    }
    present_update_wait_timer();
    return 0;
}

LRESULT on_sale_settled(const accounts_job *job) {
    const sale_record &sale = job->sale;
    close_open_sale(sale.key);
    if (sale.outcome == SALE_RECORDED) {
        sndPlaySoundW(SOUND_CHARGED, SND_ASYNC);
        status_notice(0, "Sale for %s recorded", sale.uid);
        // Figures read before the cup was known are behind by one.
        if (head_is(sale.uid))
            present_request_figures();
    } else {
        sndPlaySoundW(SOUND_REFUSED, SND_ASYNC);
        status_error(0, "Sale for %s not recorded", sale.uid);
    }
    present_update_wait_timer();
    return 0;
}

void present_report_open_sales() {
    for (open_sale *s = app_state.open_sales; s != nullptr; s = s->next)
        status_error(0, "Sale for %s not known: key %s", s->uid, s->key);
}
