// The sender of the offline sales journal: a thread of its own, with a
// database connection of its own, so that neither a backlog nor a server
// that does not answer holds up the look-ups of arriving drinkers.
//
// The oldest waiting sale goes first, and the next only once the server has
// confirmed it, so the ledger gets them in the order made. Each is sent with
// the sale's own statements and key (accounts_record_sale): a resend after a
// lost answer, a kill of the kiosk or of the server finds its key and is
// told how the first one went, so none is recorded twice. A sale is given up
// only when its key was fenced off on the server, which only a person does;
// every other failure is tried again, at once after a confirmed sale, after
// growing pauses while the server cannot be reached or refuses.
#include "accounts/sender.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "accounts/accounts.h"
#include "accounts/backoff.h"
#include "accounts/connection.h"
#include "accounts/offline.h"
#include "journal/journal.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/window.h"
#include "state/app_state.h"

namespace {

// Delivered sales are kept this long for an operator to look up, then dropped.
constexpr int64_t KEEP_SECONDS = 30 * 86400;
// While a backlog goes out, the user-interface thread hears of it this often.
constexpr int64_t REPORT_EVERY_MS = 1000;

struct sender_state {
    CRITICAL_SECTION lock; // guards stop and woken
    bool lock_ready;
    CRITICAL_SECTION deliver; // held around each delivery, and by sender_hold
    HANDLE wake;              // auto-reset
    HANDLE released;          // auto-reset: set by sender_release
    HANDLE thread;
    bool stop;
    bool woken; // a sale was appended since the thread last looked
    journal_link *link;
    // The thread's own:
    accounts_link *server;  // its connection, of its own
    bool pending;           // the journal may hold waiting sales
    accounts_backoff retry; // the next try after a failure
    DWORD error;            // the server's refusal of the oldest waiting sale
    uint32_t delivered;     // confirmed since the last report
    int64_t reported_at;    // real ms of the last report
    bool reported_offline;
    DWORD reported_error;
    journal_report refused; // a sale given up, to be told
};

sender_state s = {};
std::atomic<bool> offline{false};
std::atomic<int> hold_wanted{0};
DWORD first_pause_ms = 1000;
DWORD longest_pause_ms = 30000;

bool stop_asked() {
    EnterCriticalSection(&s.lock);
    bool stop = s.stop;
    LeaveCriticalSection(&s.lock);
    return stop;
}

void try_later() {
    backoff_failed(&s.retry);
}

void went_well() {
    backoff_reset(&s.retry);
    s.error = 0;
    offline = false;
}

// Tells the user-interface thread what changed: the server reached or lost,
// a new refusal, a sale given up, or (while a backlog goes out) progress.
void report(bool force) {
    bool changed = offline != s.reported_offline || s.error != s.reported_error ||
                   s.refused.refused_key[0] != '\0';
    int64_t now = platform_real_ms();
    uint32_t waiting = 0;
    bool drained = s.delivered > 0 && journal_waiting(s.link, &waiting) == 0 && waiting == 0;
    if (!force && !changed && !drained &&
        !(s.delivered > 0 && now - s.reported_at >= REPORT_EVERY_MS))
        return;
    if (!drained)
        journal_waiting(s.link, &waiting);
    // Counted as told also when the window is gone (the kiosk is ending),
    // so that a report never repeats itself in a loop.
    s.reported_at = now;
    s.reported_offline = offline;
    s.reported_error = s.error;
    auto *r = static_cast<journal_report *>(platform_calloc(1, sizeof(journal_report)));
    if (r == nullptr)
        return;
    *r = s.refused;
    r->offline = s.reported_offline;
    r->waiting = waiting;
    r->delivered = s.delivered;
    r->error = s.error;
    s.refused = {};
    s.delivered = 0;
    if (!PostMessageW(app_state.main_window, WM_JOURNAL_REPORT, reinterpret_cast<WPARAM>(r), 0))
        free(r);
}

// Whether the server can be reached again, with nothing to deliver.
void probe() {
    DWORD err = accounts_connection_ready(s.server);
    if (err == 0) {
        went_well();
        s.pending = true; // a sale may have come meanwhile
        return;
    }
    if (accounts_client_error(err))
        offline = true;
    else
        s.error = err;
    try_later();
}

// Sends the waiting sales, oldest first, until the journal is empty, a sale
// fails, or a stop is asked for.
void deliver() {
    for (;;) {
        if (stop_asked())
            return;
        journal_sale row = {};
        DWORD err = journal_next(s.link, &row);
        if (err == ERROR_NOT_FOUND) {
            s.pending = false;
            if (offline)
                probe();
            return;
        }
        if (err != 0) {
            // The journal could not be read (the disk): nothing is lost by
            // asking again later.
            s.error = err;
            try_later();
            return;
        }
        sale_record sale = {};
        memcpy(sale.key, row.key, sizeof sale.key);
        memcpy(sale.uid, row.uid, sizeof sale.uid);
        sale.price = static_cast<double>(row.price_cents) / 100.0;
        sale.made = row.made;

        EnterCriticalSection(&s.deliver);
        accounts_record_sale(s.server, &sale);
        DWORD marked = 0;
        if (sale.outcome == SALE_RECORDED)
            marked = journal_mark(s.link, row.seq, JOURNAL_DELIVERED, offline_unix_now());
        else if (sale.outcome == SALE_NOT_RECORDED && sale.error == 0)
            marked = journal_mark(s.link, row.seq, JOURNAL_REFUSED, offline_unix_now());
        LeaveCriticalSection(&s.deliver);
        // A look-up that waits for the figures gets its turn before the
        // next sale, however long the backlog: its release wakes us.
        while (hold_wanted.load() > 0)
            WaitForSingleObject(s.released, INFINITE);

        if (marked != 0) {
            // The server has it; unmarked, it is sent again and found there.
            s.error = marked;
            try_later();
            return;
        }
        if (sale.outcome == SALE_RECORDED) {
            went_well();
            s.delivered++;
        } else if (sale.outcome == SALE_NOT_RECORDED && sale.error == 0) {
            memcpy(s.refused.refused_key, row.key, sizeof s.refused.refused_key);
            memcpy(s.refused.refused_uid, row.uid, sizeof s.refused.refused_uid);
            report(true);
        } else {
            if (accounts_client_error(sale.error))
                offline = true;
            else
                s.error = sale.error;
            try_later();
            report(false);
            return;
        }
        report(false);
    }
}

DWORD sender_proc(LPVOID) {
    if (accounts_link_open(&s.server) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    journal_prune(s.link, offline_unix_now() - KEEP_SECONDS);
    s.pending = true;
    backoff_start(&s.retry, first_pause_ms, longest_pause_ms);
    // The user-interface thread learns at once what waits from before.
    report(true);
    for (;;) {
        bool work = false;
        EnterCriticalSection(&s.lock);
        while (!s.stop) {
            if (s.woken) {
                s.woken = false;
                s.pending = true;
            }
            int64_t now = platform_real_ms();
            bool due = backoff_due(&s.retry, now);
            if ((s.pending || offline) && due) {
                work = true;
                break;
            }
            if (offline != s.reported_offline)
                break;
            DWORD wait = INFINITE;
            if (s.pending || offline)
                wait = backoff_wait_ms(&s.retry, now);
            LeaveCriticalSection(&s.lock);
            WaitForSingleObject(s.wake, wait);
            EnterCriticalSection(&s.lock);
        }
        bool stopping = s.stop;
        LeaveCriticalSection(&s.lock);
        if (stopping)
            break;
        if (work)
            deliver();
        report(false);
    }
    accounts_link_close(s.server);
    s.server = nullptr;
    return 0;
}

// The events and the journal's link of a sender that is not running.
void release_all() {
    if (s.wake != nullptr)
        CloseHandle(s.wake);
    s.wake = nullptr;
    if (s.released != nullptr)
        CloseHandle(s.released);
    s.released = nullptr;
    journal_close(s.link);
    s.link = nullptr;
}

} // namespace

DWORD sender_start(const char *path, bool at_start_offline) {
    if (!s.lock_ready) {
        InitializeCriticalSection(&s.lock);
        InitializeCriticalSection(&s.deliver);
        s.lock_ready = true;
    }
    if (s.thread != nullptr)
        return ERROR_ALREADY_EXISTS;
    DWORD err = journal_open(path, &s.link);
    if (err == 0)
        err = journal_write_lazily(s.link);
    if (err != 0) {
        journal_close(s.link);
        s.link = nullptr;
        return err;
    }
    s.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s.released = s.wake != nullptr ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (s.released == nullptr) {
        err = GetLastError();
        release_all();
        return err;
    }
    s.stop = false;
    s.woken = false;
    s.error = 0;
    s.delivered = 0;
    s.refused = {};
    offline = at_start_offline;
    // Reported as it is found, so that the first report says where it stands.
    s.reported_offline = false;
    s.reported_error = 0;
    s.thread = CreateThread(nullptr, 0, sender_proc, nullptr, 0, nullptr);
    if (s.thread == nullptr) {
        err = GetLastError();
        release_all();
        return err;
    }
    return 0;
}

DWORD sender_stop(DWORD wait_ms) {
    if (s.thread == nullptr)
        return 0;
    EnterCriticalSection(&s.lock);
    s.stop = true;
    LeaveCriticalSection(&s.lock);
    SetEvent(s.wake);
    DWORD wait = WaitForSingleObject(s.thread, wait_ms);
    if (wait == WAIT_FAILED)
        return GetLastError();
    // Still sending to a server that does not answer: left to the end of the
    // process with its link; the journal keeps the sale for the next start.
    if (wait != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeThread(s.thread, &code);
    CloseHandle(s.thread);
    s.thread = nullptr;
    release_all();
    return code;
}

void sender_wake() {
    if (s.thread == nullptr)
        return;
    EnterCriticalSection(&s.lock);
    s.woken = true;
    LeaveCriticalSection(&s.lock);
    SetEvent(s.wake);
}

bool sender_offline() {
    return offline;
}

void sender_note_offline() {
    if (offline.exchange(true) || s.thread == nullptr)
        return;
    SetEvent(s.wake);
}

void sender_hold() {
    hold_wanted++;
    EnterCriticalSection(&s.deliver);
    hold_wanted--;
}

void sender_release() {
    LeaveCriticalSection(&s.deliver);
    if (s.released != nullptr)
        SetEvent(s.released);
}

void sender_set_pause(DWORD first_ms, DWORD longest_ms) {
    first_pause_ms = first_ms;
    longest_pause_ms = longest_ms;
}
