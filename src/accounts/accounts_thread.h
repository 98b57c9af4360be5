// The accounts thread: owns the database connection once start-up has made
// it, runs the look-ups and sales that the user-interface thread asks for
// (sales first, the names of announced drinkers last), settles by itself the
// sales whose answers were lost, and answers with application messages.
#pragma once

#include <cstdint>

#include "state/records.h"

enum accounts_job_kind : int32_t {
    ACCOUNTS_ARRIVAL = 1, // a tag arrived: its owner, then their figures
    ACCOUNTS_FIGURES = 2, // the head's figures, read again
    ACCOUNTS_SALE = 3,    // a touch: the sale, then the drinker's figures
    ACCOUNTS_SETTLED = 4, // made by the thread: a sale not known before, settled
    ACCOUNTS_NAMES = 5,   // the names of a drinker announced on the bus
};

// One request and, filled in by the accounts thread, its answer. A zeroed
// heap record: the asker's until posted, then the accounts thread's, then,
// once the answer is posted, the message's: the window procedure frees it
// after the handler.
struct accounts_job {
    accounts_job *next; // queue link, while queued
    accounts_job_kind kind;
    uint32_t request;    // the asker's number, carried back: a look-up, a figures serial
    user_entry user;     // asked: the tag (arrival) or the uid; answered: the names
    user_stats figures;  // answered: arrival, figures, a recorded sale
    DWORD lookup_error;  // arrival, names: 0, 1168 not found, or the database's number
    DWORD figures_error; // why the figures were not read; 0 when they were
    sale_record sale;    // sale, settled
    bool offline;        // answered from the sales journal: the server could not be asked
};

// A zeroed job, or null when the heap refuses.
accounts_job *accounts_job_alloc(accounts_job_kind kind);
void accounts_job_free(accounts_job *job);
// Hands a request to the accounts thread and the job with it, queued or not:
// 0, or 21 (not ready) when no thread runs, or 170 (busy) when the bounded
// queue of name look-ups is full or already holds that user id; the job is
// then freed.
DWORD accounts_post(accounts_job *job);
// Asks for the names of an announced drinker, at the lowest priority: 0
// when asked (the answer follows), else why not, as for accounts_post; a
// request the queue has no room for is dropped.
DWORD accounts_request_names(const char *uid);

// Start-up, once the connection is made: the thread takes it over. 0 or the
// platform's last-error number.
DWORD accounts_thread_start();
// Tells the thread to stop after its current statement and waits up to
// wait_ms. Its exit code (0); STILL_ACTIVE (259) when it did not end in
// time, when it is left to the end of the process with the connection and
// its queue; or the failed wait's last-error number.
DWORD accounts_thread_stop(DWORD wait_ms);
// Requests made whose jobs are not freed yet: posted and not yet answered
// and handled, or not yet posted.
uint32_t accounts_outstanding();

// Test seam: the pause before the first new attempt to settle a sale, which
// doubles after each attempt that could not reach the server up to the
// longest.
void accounts_set_settle_pause(DWORD first_ms, DWORD longest_ms);
