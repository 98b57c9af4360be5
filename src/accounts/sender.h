// Inside the accounts subsystem: the sender of the offline sales journal. A
// thread with a database connection of its own delivers the journal's sales
// to the server in the order made, each exactly once by its key, marks what
// the server confirmed, and reports to the user-interface thread.
#pragma once

#include "platform/win_types.h"

// Start-up (accounts_thread_start): opens the sender's link to the journal
// at path and starts its thread; offline: the server could not be reached
// when the kiosk started. 0 or the error.
DWORD sender_start(const char *path, bool offline);
// Tells the thread to stop after the sale in hand and waits up to wait_ms:
// 0, STILL_ACTIVE when it did not end in time, or the wait's error.
DWORD sender_stop(DWORD wait_ms);
// A sale was appended: it is delivered now, or at the next try when the
// server cannot be reached.
void sender_wake();

// The server was found unreachable and has not been reached since: the
// look-ups then answer from the journal at once.
bool sender_offline();
// The accounts thread found the server unreachable: the sender says so and
// tries to reach it again with growing pauses.
void sender_note_offline();

// Held around reading a drinker's figures from the server and counting the
// journal's waiting sales into them, so that no delivery falls between the
// two (it would be in neither).
void sender_hold();
void sender_release();

// Test seam: the first pause before a new try, doubling up to the longest.
void sender_set_pause(DWORD first_ms, DWORD longest_ms);
