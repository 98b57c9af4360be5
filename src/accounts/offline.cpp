// Offline sales on the user-interface thread: the journal as the sale's
// sink (a sale kept on the kiosk's disk, and so known at once), and what the
// journal's sender reports, said on the status line.
//
// A touch is confirmed when its row is on the kiosk's disk: the cash sound
// comes after the journal's commit, never before, and the server is not
// waited for. The sender delivers it, also long after, also after a restart
// of the kiosk. A sale the journal cannot take (the disk full or read-only,
// the limit of waiting sales reached) is refused as a sale the server
// refused: with the refusal sound and a text that says why.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "accounts/accounts.h"
#include "accounts/offline.h"
#include "accounts/present.h"
#include "accounts/sale.h"
#include "accounts/sender.h"
#include "journal/journal.h"
#include "platform/seam.h"
#include "state/app_state.h"

namespace {

std::string journal_path;

void remind(bool on) {
    if (on && app_state.journal_timer == 0) {
        app_state.journal_timer = static_cast<uint32_t>(
            SetTimer(app_state.main_window, JOURNAL_TIMER_ID, JOURNAL_REMIND_MS, on_journal_timer));
    } else if (!on && app_state.journal_timer != 0) {
        KillTimer(app_state.main_window, app_state.journal_timer);
        app_state.journal_timer = 0;
    }
}

void say_offline() {
    status_warning(0, "Offline: %u sales wait", static_cast<unsigned>(app_state.journal_waiting));
}

} // namespace

DWORD accounts_journal_open() {
    journal_path = platform_state_dir() + "/sales.sqlite";
    DWORD err = journal_open(journal_path.c_str(), &app_state.journal);
    if (err != 0)
        return err;
    // Sales left by an earlier run go out first; their end is said too.
    uint32_t waiting = 0;
    if (journal_waiting(app_state.journal, &waiting) == 0 && waiting > 0) {
        app_state.journal_waiting = waiting;
        app_state.journal_backlog = true;
    }
    return 0;
}

const char *accounts_journal_path() {
    return journal_path.c_str();
}

void accounts_journal_close() {
    if (app_state.journal == nullptr)
        return;
    uint32_t waiting = 0;
    if (journal_waiting(app_state.journal, &waiting) == 0 && waiting > 0)
        status_warning(0, "Sales journal: %u sales wait", static_cast<unsigned>(waiting));
    journal_close(app_state.journal);
    app_state.journal = nullptr;
    remind(false);
}

DWORD offline_take_sale(sale_record *sale, const user_entry *) {
    journal_sale kept = {};
    memcpy(kept.key, sale->key, sizeof kept.key);
    memcpy(kept.uid, sale->uid, sizeof kept.uid);
    kept.price_cents = std::llround(sale->price * 100.0);
    kept.made = offline_unix_now();
    kept.day = offline_today();
    status_notice(2, "Sale key %s", kept.key);
    uint32_t waiting = 0;
    DWORD err = journal_append(app_state.journal, &kept,
                               static_cast<uint32_t>(app_state.offline_limit), &waiting);
    if (err != 0)
        return err;
    // On the disk: the drinker is told, and the sender takes it from here.
    sale->made = kept.made;
    sale->outcome = SALE_RECORDED;
    app_state.journal_waiting = waiting;
    return 0;
}

void offline_sale_recorded(const sale_record &sale) {
    status_notice(2, "Sale %s in the journal", sale.key);
    sender_wake();
    if (app_state.offline)
        say_offline();
}

void offline_say_refused(const sale_record &sale) {
    if (sale.error == JOURNAL_ERROR_LIMIT)
        status_error(0, "Sales journal full: %u sales wait",
                     static_cast<unsigned>(app_state.offline_limit));
    else
        status_error(0, "Unable to write sales journal: %d", static_cast<int>(sale.error));
}

LRESULT on_journal_report(const journal_report *r) {
    bool was_offline = app_state.offline;
    bool troubled = r->offline || r->error != 0;
    app_state.offline = r->offline;
    app_state.journal_waiting = r->waiting;
    if (r->refused_key[0] != '\0')
        status_error(0, "Sale for %s never recorded: key %s", r->refused_uid, r->refused_key);
    if (r->offline && !was_offline)
        say_offline();
    if (r->error != 0 && r->error != app_state.journal_error)
        status_warning(0, "Sales journal not delivered: %d", static_cast<int>(r->error));
    app_state.journal_error = r->error;
    // A backlog (from an outage, a refusal or an earlier run) is counted
    // from the first trouble until the journal is empty again, and its end
    // said once.
    if (troubled)
        app_state.journal_backlog = true;
    if (app_state.journal_backlog)
        app_state.journal_delivered += r->delivered;
    if (!r->offline && was_offline && r->waiting > 0)
        status_notice(0, "Online: %u sales wait", static_cast<unsigned>(r->waiting));
    if (!troubled && r->waiting == 0 && app_state.journal_backlog) {
        if (app_state.journal_delivered > 0 || was_offline)
            status_notice(0, "Online: %u sales delivered",
                          static_cast<unsigned>(app_state.journal_delivered));
        app_state.journal_backlog = false;
        app_state.journal_delivered = 0;
    }
    remind(troubled);
    return 0;
}

void on_journal_timer(HWND, UINT, UINT_PTR, DWORD) {
    if (app_state.offline)
        say_offline();
    else if (app_state.journal_error != 0)
        status_warning(0, "Sales journal not delivered: %d (%u sales wait)",
                       static_cast<int>(app_state.journal_error),
                       static_cast<unsigned>(app_state.journal_waiting));
}
