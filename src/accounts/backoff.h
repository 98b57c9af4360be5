// Inside the accounts subsystem: the growing pauses between tries at a
// server that cannot be reached or refuses, for the accounts thread's
// settling of unknown sales and the journal's sender alike. The pause starts
// at first_ms and doubles after each failed try up to longest_ms; a try that
// goes well brings it back to the first. Times are on the real clock
// (platform_real_ms): the server's time-outs are real.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

struct accounts_backoff {
    DWORD first_ms;
    DWORD longest_ms;
    DWORD pause_ms; // the pause before the next try after this one fails
    int64_t due_ms; // platform_real_ms() of the next try; 0: at once
};

void backoff_start(accounts_backoff *b, DWORD first_ms, DWORD longest_ms);
// A try failed: the next comes after the pause, which doubles for the one
// after.
void backoff_failed(accounts_backoff *b);
// The next try after the pause as it stands (a new wait began).
void backoff_postpone(accounts_backoff *b);
// A try went well: the next may come at once, after the first pause if it
// fails.
void backoff_reset(accounts_backoff *b);
bool backoff_due(const accounts_backoff *b, int64_t now_ms);
// How long to wait from now for the next try: 0 when it is due.
DWORD backoff_wait_ms(const accounts_backoff *b, int64_t now_ms);
