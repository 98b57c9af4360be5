// The sale of a touch: made here, on the user-interface thread, for the
// drinker the screen greets (the head of the present-user list as last
// painted), with its key, and handed to the sink chosen at start-up: the
// accounts thread, or the sales journal with its sender. What the kiosk says
// of it is said here, whichever sink took it.
//
// A sale is told once, when its outcome is known: the cash sound when it is
// recorded, the refusal sound when it is not. An outcome that cannot be known
// yet (the answer to its commit was lost) is said as such, and the accounts
// thread settles it when the server answers again; the sound comes then.
// Until a drinker's sale has its sound, their further touches are no new
// orders: each is answered with the waiting sound and what the sale waits for.
#include "accounts/sale.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "accounts/present.h"
#include "platform/fault.h"
#include "platform/kernel.h"
#include "platform/sound.h"
#include "platform/trace.h"
#include "state/app_state.h"

namespace {

constexpr LPCWSTR SOUND_REFUSED = u"\\Windows\\Default.wav";
constexpr LPCWSTR SOUND_CHARGED = u"\\Sounds\\cash.wav";
// A touch while the drinker's last sale is still on its way: this one buys
// nothing, and the outcome of that one is told when it is known.
constexpr LPCWSTR SOUND_WAIT = u"\\Sounds\\wait.wav";
constexpr int64_t FILETIME_PER_SECOND = 10000000;
constexpr int64_t FILETIME_UNIX_EPOCH = 11644473600; // seconds from 1601 to 1970

// --- The accounts thread's sink ----------------------------------------------------
DWORD accounts_take(sale_record *sale, const user_entry *drinker) {
    accounts_job *job = accounts_job_alloc(ACCOUNTS_SALE);
    if (job == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    job->sale = *sale;
    job->user = *drinker;
    job->user.next = nullptr;
    job->request = app_state.figures_serial;
    return accounts_post(job);
}

void accounts_say_refused(const sale_record &sale) {
    status_error(0, "Unable to update database: %d", static_cast<int>(sale.error));
}

constexpr sale_sink ACCOUNTS_SINK = {true, accounts_take, nullptr, accounts_say_refused};
constexpr sale_sink JOURNAL_SINK = {false, offline_take_sale, offline_sale_recorded,
                                    offline_say_refused};
const sale_sink *sink = &ACCOUNTS_SINK;

// --- Touches whose sale has no final answer yet ----------------------------------------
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

// The figures after a recorded sale, while its drinker is the head: those the
// accounts thread read with the sale (answer), or, from the journal, the
// head's own with the cup counted in at once and read again.
void figures_after(const sale_record &sale, const accounts_job *answer) {
    user_entry *head = app_state.present_users;
    if (head == nullptr || strcmp(head->uid, sale.uid) != 0)
        return;
    if (answer != nullptr) {
        // Read for the head greeted when the sale was asked for.
        if (answer->request != app_state.figures_serial)
            return;
        if (answer->figures_error == 0) {
            head->figures = answer->figures;
            head->figures_known = true;
        } else {
            // The cup is recorded; figures from before it would be wrong now.
            head->figures_known = false;
            status_warning(0, "Unable to obtain updated stats: %d",
                           static_cast<int>(answer->figures_error));
        }
    } else if (head->figures_known) {
        head->figures.balance -= sale.price;
        head->figures.cups_today++;
        head->figures.last_cup =
            static_cast<uint64_t>((sale.made + FILETIME_UNIX_EPOCH) * FILETIME_PER_SECOND);
    }
    invalidate_rect(screen_area(SCREEN_STATS));
    if (app_state.last_cup_timer != 0) {
        KillTimer(app_state.main_window, app_state.last_cup_timer);
        app_state.last_cup_timer = 0;
    }
    if (answer == nullptr)
        app_state.figures_serial++;
    present_show_head_figures();
    // The server's figures, with the sale whether it has reached it or not.
    if (answer == nullptr)
        present_request_figures();
}

// Tells the outcome of a sale: the journal's at once, the accounts thread's
// when its answer comes (with answer). greeted: the drinker is still the one
// on the screen; the text names them otherwise.
void tell(const sale_record &sale, const accounts_job *answer, bool greeted) {
    open_sale *open = find_open_sale(sale.key);
    switch (sale.outcome) {
    case SALE_RECORDED:
        close_open_sale(sale.key);
        app_state.last_sale_unix = time(nullptr);
        sndPlaySoundW(SOUND_CHARGED, SND_ASYNC);
        // The tag the drinker was greeted by: the answer's, or (the journal
        // tells at the touch) the one on the screen now.
        reader_sale_ended(answer != nullptr ? answer->user.tag : app_state.greeted_tag);
        if (sink->recorded != nullptr)
            sink->recorded(sale);
        if (!greeted)
            status_notice(0, "Sale for %s recorded", sale.uid);
        figures_after(sale, answer);
        break;
    case SALE_UNKNOWN:
        if (open != nullptr)
            open->unknown = true;
        status_warning(0, "Sale for %s not known yet: %d", sale.uid, static_cast<int>(sale.error));
        break;
    case SALE_PENDING:
    case SALE_NOT_RECORDED:
        close_open_sale(sale.key);
        sndPlaySoundW(SOUND_REFUSED, SND_ASYNC);
        if (greeted)
            sink->say_refused(sale);
        else
            status_error(0, "Sale for %s not recorded: %d", sale.uid, static_cast<int>(sale.error));
        break;
    }
    present_update_wait_timer();
}

} // namespace

void sale_choose_sink() {
    sink = app_state.journal != nullptr ? &JOURNAL_SINK : &ACCOUNTS_SINK;
}

DWORD sale_make_key(char *key) {
    BYTE random[SALE_KEY_DIGITS / 2];
    if (!CeGenRandom(sizeof random, random))
        return GetLastError();
    constexpr char DIGITS[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof random; i++) {
        key[2 * i] = DIGITS[random[i] >> 4];
        key[2 * i + 1] = DIGITS[random[i] & 0xF];
    }
    key[SALE_KEY_DIGITS] = '\0';
    return 0;
}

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
    // The drinker hears that this touch bought nothing: their sale is on
    // its way, or its outcome is not known yet and will be told.
    if (open_sale *open = open_sale_of(drinker->uid)) {
        sndPlaySoundW(SOUND_WAIT, SND_ASYNC);
        if (open->unknown)
            status_warning(0, "Sale for %s not known yet", drinker->uid);
        else
            status_notice(2, "Sale in progress for %s", drinker->uid);
        return;
    }
    status_notice(2, "Debiting user %s", drinker->uid);
    sale_record sale = {};
    memcpy(sale.uid, drinker->uid, sizeof sale.uid);
    sale.price = app_state.price;
    // The key is the sale's before anything is sent. A sale answered later
    // is a touch that waits: its record is made before it is handed over.
    open_sale *open = nullptr;
    DWORD err = 0;
    if (sink->answers_later) {
        open = static_cast<open_sale *>(platform_calloc(1, sizeof(open_sale)));
        if (open == nullptr)
            err = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (err == 0)
        err = sale_make_key(sale.key);
    if (err == 0)
        err = sink->take(&sale, drinker);
    if (err != 0 || sale.outcome != SALE_PENDING) {
        free(open);
        if (err != 0) {
            sale.outcome = SALE_NOT_RECORDED;
            sale.error = err;
        }
        tell(sale, nullptr, true);
        return;
    }
    memcpy(open->key, sale.key, sizeof open->key);
    memcpy(open->uid, sale.uid, sizeof open->uid);
    open->next = app_state.open_sales;
    app_state.open_sales = open;
    present_update_wait_timer();
}

LRESULT on_sale_answer(const accounts_job *job) {
    platform_trace("sale-answer %s", job->sale.uid);
    // The drinker greeted then may have left or been followed by another:
    // the answer names them unless they are still the one greeted.
    tell(job->sale, job, head_is(job->sale.uid));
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
