// The growing pauses between tries at a server; see backoff.h.
#include "accounts/backoff.h"

#include "platform/kernel.h"

void backoff_start(accounts_backoff *b, DWORD first_ms, DWORD longest_ms) {
    *b = {first_ms, longest_ms, first_ms, 0};
}

void backoff_failed(accounts_backoff *b) {
    b->due_ms = platform_real_ms() + b->pause_ms;
    DWORD doubled = b->pause_ms * 2;
    b->pause_ms = doubled > b->longest_ms ? b->longest_ms : doubled;
}

void backoff_postpone(accounts_backoff *b) {
    b->due_ms = platform_real_ms() + b->pause_ms;
}

void backoff_reset(accounts_backoff *b) {
    b->pause_ms = b->first_ms;
    b->due_ms = 0;
}

bool backoff_due(const accounts_backoff *b, int64_t now_ms) {
    return now_ms >= b->due_ms;
}

DWORD backoff_wait_ms(const accounts_backoff *b, int64_t now_ms) {
    return b->due_ms > now_ms ? static_cast<DWORD>(b->due_ms - now_ms) : 0;
}
