// The accounts thread: the only user of the database connection once
// start-up has made it. The user-interface thread queues requests and goes
// on; the thread takes them by priority (a sale before any look-up, the
// names of announced drinkers last, in a bounded queue), runs their
// statements, and posts each request back as its answer. A sale whose
// answer was lost is kept and settled here as soon as the server answers
// again, and the outcome posted as well; until then it is tried again with
// growing pauses. Everything here waits on the real clock: the server's
// time-outs are real, also under the tests' virtual clock.
#include "accounts/accounts_thread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "accounts/accounts.h"
#include "accounts/backoff.h"
#include "accounts/connection.h"
#include "accounts/offline.h"
#include "accounts/sale.h"
#include "accounts/sender.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/trace.h"
#include "platform/window.h"
#include "state/app_state.h"

namespace {

constexpr uint32_t NAMES_LIMIT = 16;
// A sale whose commit went unanswered for this long met a server that has
// stopped answering: it is settled later rather than waited for again now.
constexpr int64_t STALLED_MS = 1000;

struct job_queue {
    accounts_job *head;
    accounts_job *tail;
};

// A sale of unknown outcome, kept by the thread until settled.
struct unsettled_sale {
    unsettled_sale *next;
    sale_record sale;
    DWORD cause; // why the answer was lost: shown when it turns out not recorded
};

struct accounts_queue {
    CRITICAL_SECTION lock; // guards the queues and stop
    bool lock_ready;
    HANDLE wake;   // auto-reset: set for each request and for the stop
    HANDLE thread; // null when none runs
    bool stop;
    job_queue sales;
    job_queue reads; // arrivals and figures, in order
    job_queue names;
    uint32_t names_count;
    // The thread's own, no lock needed:
    accounts_link *link; // the kiosk's connection, which start-up handed over
    unsettled_sale *unsettled;
    accounts_backoff settle; // the next attempt at the unsettled sales
};

accounts_queue q = {};
std::atomic<uint32_t> outstanding{0};
DWORD first_pause_ms = 1000;
DWORD longest_pause_ms = 30000;

void push(job_queue *queue, accounts_job *job) {
    job->next = nullptr;
    if (queue->tail != nullptr)
        queue->tail->next = job;
    else
        queue->head = job;
    queue->tail = job;
}

accounts_job *pop(job_queue *queue) {
    accounts_job *job = queue->head;
    if (job == nullptr)
        return nullptr;
    queue->head = job->next;
    if (queue->head == nullptr)
        queue->tail = nullptr;
    job->next = nullptr;
    return job;
}

void free_queue(job_queue *queue) {
    while (accounts_job *job = pop(queue))
        accounts_job_free(job);
}

// The answer goes to the window, which frees it; if it cannot, it is freed
// here (the window is gone: the kiosk is ending).
void post_answer(UINT message, accounts_job *job) {
    if (!PostMessageW(app_state.main_window, message, reinterpret_cast<WPARAM>(job), 0))
        accounts_job_free(job);
}

// The server answered a statement (with rows or with an error of its own):
// a good moment to settle what could not be settled before.
void note_answer(DWORD err) {
    if (accounts_client_error(err) || q.unsettled == nullptr)
        return;
    backoff_reset(&q.settle);
}

void keep_unsettled(const sale_record &sale, DWORD cause) {
    auto *u = static_cast<unsettled_sale *>(platform_calloc(1, sizeof(unsettled_sale)));
    // Without memory the sale stays unknown to the end; its key is reported
    // at shutdown with the other open sales.
    if (u == nullptr)
        return;
    u->sale = sale;
    u->cause = cause;
    // The first unsettled sale waits the first pause; another joins the
    // wait under way.
    if (q.unsettled == nullptr) {
        backoff_reset(&q.settle);
        backoff_failed(&q.settle);
    } else {
        backoff_postpone(&q.settle);
    }
    unsettled_sale **end = &q.unsettled;
    while (*end != nullptr)
        end = &(*end)->next;
    *end = u;
}

void sell(accounts_job *job) {
    memcpy(job->user.uid, job->sale.uid, sizeof job->user.uid);
    int64_t started = platform_real_ms();
    platform_trace("sale %s", job->sale.uid);
    accounts_record_sale(q.link, &job->sale);
    if (job->sale.outcome == SALE_RECORDED)
        platform_trace("sale-committed %s", job->sale.uid);
    if (job->sale.outcome == SALE_UNKNOWN) {
        DWORD cause = job->sale.error;
        bool stalled = accounts_client_error(cause) && platform_real_ms() - started >= STALLED_MS;
        if (!stalled)
            accounts_settle_sale(q.link, &job->sale);
        if (job->sale.outcome == SALE_NOT_RECORDED)
            job->sale.error = cause;
        else if (job->sale.outcome == SALE_UNKNOWN)
            keep_unsettled(job->sale, cause);
    }
    if (job->sale.outcome == SALE_RECORDED)
        job->figures_error = accounts_get_stats(q.link, &job->user, &job->figures);
    platform_trace("sale-done %s", job->sale.uid);
    note_answer(job->sale.outcome == SALE_UNKNOWN ? job->sale.error : 0);
    post_answer(WM_ACCOUNTS_SALE, job);
}

// With the sales journal: sales go to the journal, not here, and look-ups
// fall back on what it kept while the server cannot be reached.
void run_with_journal(accounts_job *job) {
    switch (job->kind) {
    case ACCOUNTS_ARRIVAL:
        offline_arrival(q.link, job);
        post_answer(WM_ACCOUNTS_ARRIVAL, job);
        return;
    case ACCOUNTS_FIGURES:
        offline_figures(q.link, job);
        post_answer(WM_ACCOUNTS_FIGURES, job);
        return;
    case ACCOUNTS_NAMES:
        offline_names(q.link, job);
        post_answer(WM_ACCOUNTS_NAMES, job);
        return;
    case ACCOUNTS_SALE:
        // Never asked for with the journal; told as not recorded if it were.
        job->sale.outcome = SALE_NOT_RECORDED;
        job->sale.error = ERROR_NOT_SUPPORTED;
        post_answer(WM_ACCOUNTS_SALE, job);
        return;
    case ACCOUNTS_SETTLED:
        break;
    }
    accounts_job_free(job);
}

void run(accounts_job *job) {
    if (app_state.offline_sales != 0) {
        run_with_journal(job);
        return;
    }
    switch (job->kind) {
    case ACCOUNTS_ARRIVAL:
        platform_trace("lookup %llu", static_cast<unsigned long long>(job->user.tag));
        job->lookup_error = accounts_lookup_tag(q.link, job->user.tag, &job->user);
        if (job->lookup_error == 0)
            job->figures_error = accounts_get_stats(q.link, &job->user, &job->figures);
        platform_trace("looked-up %llu", static_cast<unsigned long long>(job->user.tag));
        note_answer(job->lookup_error != 0 ? job->lookup_error : job->figures_error);
        post_answer(WM_ACCOUNTS_ARRIVAL, job);
        return;
    case ACCOUNTS_FIGURES:
        job->figures_error = accounts_get_stats(q.link, &job->user, &job->figures);
        note_answer(job->figures_error);
        post_answer(WM_ACCOUNTS_FIGURES, job);
        return;
    case ACCOUNTS_SALE:
        sell(job);
        return;
    case ACCOUNTS_NAMES:
        platform_trace("names %s", job->user.uid);
        job->lookup_error = accounts_lookup_uid(q.link, job->user.uid, &job->user);
        platform_trace("names-done %s", job->user.uid);
        note_answer(job->lookup_error);
        post_answer(WM_ACCOUNTS_NAMES, job);
        return;
    case ACCOUNTS_SETTLED:
        break;
    }
    accounts_job_free(job);
}

// One round over the unsettled sales, oldest first. A server that cannot be
// reached ends the round; the next comes after a longer pause.
void settle_all() {
    bool decided = false;
    unsettled_sale **link = &q.unsettled;
    while (*link != nullptr) {
        unsettled_sale *u = *link;
        accounts_settle_sale(q.link, &u->sale);
        if (u->sale.outcome == SALE_UNKNOWN) {
            if (accounts_client_error(u->sale.error))
                break;
            link = &u->next;
            continue;
        }
        accounts_job *job = accounts_job_alloc(ACCOUNTS_SETTLED);
        if (job == nullptr)
            break; // told on a later round
        if (u->sale.outcome == SALE_NOT_RECORDED)
            u->sale.error = u->cause;
        job->sale = u->sale;
        *link = u->next;
        free(u);
        decided = true;
        post_answer(WM_ACCOUNTS_SETTLED, job);
    }
    if (q.unsettled == nullptr)
        return;
    if (decided)
        backoff_reset(&q.settle);
    backoff_failed(&q.settle);
}

DWORD accounts_thread_proc(LPVOID) {
    for (;;) {
        accounts_job *job = nullptr;
        bool settle = false;
        EnterCriticalSection(&q.lock);
        while (!q.stop) {
            job = pop(&q.sales);
            if (job == nullptr)
                job = pop(&q.reads);
            if (job != nullptr)
                break;
            int64_t now = platform_real_ms();
            if (q.unsettled != nullptr && backoff_due(&q.settle, now)) {
                settle = true;
                break;
            }
            job = pop(&q.names);
            if (job != nullptr) {
                q.names_count--;
                break;
            }
            DWORD wait = INFINITE;
            if (q.unsettled != nullptr)
                wait = backoff_wait_ms(&q.settle, now);
            LeaveCriticalSection(&q.lock);
            WaitForSingleObject(q.wake, wait);
            EnterCriticalSection(&q.lock);
        }
        bool stopping = q.stop && job == nullptr && !settle;
        LeaveCriticalSection(&q.lock);
        if (stopping)
            break;
        if (settle)
            settle_all();
        else
            run(job);
    }
    // Requests never started are dropped; their askers are ending too.
    EnterCriticalSection(&q.lock);
    free_queue(&q.sales);
    free_queue(&q.reads);
    free_queue(&q.names);
    q.names_count = 0;
    LeaveCriticalSection(&q.lock);
    while (unsettled_sale *u = q.unsettled) {
        q.unsettled = u->next;
        free(u);
    }
    return 0;
}

// The sender and the accounts thread's link to the journal, once the
// accounts thread no longer uses it.
DWORD stop_journal(DWORD wait_ms) {
    if (app_state.offline_sales == 0)
        return 0;
    offline_lookups_close();
    return sender_stop(wait_ms);
}

bool names_queued(const char *uid) {
    for (accounts_job *j = q.names.head; j != nullptr; j = j->next)
        if (strcmp(j->user.uid, uid) == 0)
            return true;
    return false;
}

} // namespace

accounts_job *accounts_job_alloc(accounts_job_kind kind) {
    auto *job = static_cast<accounts_job *>(platform_calloc(1, sizeof(accounts_job)));
    if (job == nullptr)
        return nullptr;
    job->kind = kind;
    // Counted from here, as it is freed: a job given up before it is posted
    // leaves the count as it found it.
    if (kind != ACCOUNTS_SETTLED)
        outstanding++;
    return job;
}

void accounts_job_free(accounts_job *job) {
    if (job == nullptr)
        return;
    if (job->kind != ACCOUNTS_SETTLED)
        outstanding--;
    free(job);
}

DWORD accounts_post(accounts_job *job) {
    if (job->kind == ACCOUNTS_SETTLED) {
        free(job);
        return ERROR_INVALID_PARAMETER;
    }
    DWORD err = 0;
    if (!q.lock_ready) {
        err = ERROR_NOT_READY;
    } else {
        EnterCriticalSection(&q.lock);
        if (q.thread == nullptr || q.stop) {
            err = ERROR_NOT_READY;
        } else if (job->kind == ACCOUNTS_SALE) {
            push(&q.sales, job);
        } else if (job->kind == ACCOUNTS_NAMES) {
            if (q.names_count >= NAMES_LIMIT || names_queued(job->user.uid)) {
                err = ERROR_BUSY;
            } else {
                push(&q.names, job);
                q.names_count++;
            }
        } else {
            push(&q.reads, job);
        }
        LeaveCriticalSection(&q.lock);
    }
    if (err != 0) {
        accounts_job_free(job);
        return err;
    }
    SetEvent(q.wake);
    return 0;
}

DWORD accounts_request_names(const char *uid) {
    accounts_job *job = accounts_job_alloc(ACCOUNTS_NAMES);
    if (job == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    size_t n = strnlen(uid, sizeof job->user.uid - 1);
    memcpy(job->user.uid, uid, n);
    return accounts_post(job);
}

DWORD accounts_thread_start() {
    if (!q.lock_ready) {
        InitializeCriticalSection(&q.lock);
        q.lock_ready = true;
    }
    if (q.thread != nullptr)
        return ERROR_ALREADY_EXISTS;
    // Every sale from now on goes where the kiosk was set up to send it.
    sale_choose_sink();
    if (app_state.offline_sales != 0) {
        // The sender first: look-ups may tell it that the server is away.
        DWORD err = sender_start(accounts_journal_path(), app_state.offline);
        if (err == 0)
            err = offline_lookups_open();
        if (err != 0) {
            sender_stop(INFINITE);
            return err;
        }
    }
    q.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (q.wake == nullptr) {
        DWORD err = GetLastError();
        stop_journal(INFINITE);
        return err;
    }
    q.stop = false;
    q.link = accounts_main_link();
    q.unsettled = nullptr;
    backoff_start(&q.settle, first_pause_ms, longest_pause_ms);
    // Published under the lock: a request posted from now on is queued.
    EnterCriticalSection(&q.lock);
    q.thread = CreateThread(nullptr, 0, accounts_thread_proc, nullptr, 0, nullptr);
    HANDLE started = q.thread;
    LeaveCriticalSection(&q.lock);
    if (started == nullptr) {
        DWORD err = GetLastError();
        CloseHandle(q.wake);
        q.wake = nullptr;
        stop_journal(INFINITE);
        return err;
    }
    return 0;
}

DWORD accounts_thread_stop(DWORD wait_ms) {
    if (!q.lock_ready || q.thread == nullptr)
        return stop_journal(wait_ms);
    EnterCriticalSection(&q.lock);
    q.stop = true;
    LeaveCriticalSection(&q.lock);
    SetEvent(q.wake);
    DWORD wait = WaitForSingleObject(q.thread, wait_ms);
    if (wait == WAIT_FAILED)
        return GetLastError();
    if (wait != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeThread(q.thread, &code);
    EnterCriticalSection(&q.lock);
    CloseHandle(q.thread);
    q.thread = nullptr;
    q.stop = false;
    LeaveCriticalSection(&q.lock);
    CloseHandle(q.wake);
    q.wake = nullptr;
    DWORD sender = stop_journal(wait_ms);
    return code != 0 ? code : sender;
}

uint32_t accounts_outstanding() {
    return outstanding.load();
}

void accounts_set_settle_pause(DWORD first_ms, DWORD longest_ms) {
    first_pause_ms = first_ms;
    longest_pause_ms = longest_ms;
    sender_set_pause(first_ms, longest_ms);
}
