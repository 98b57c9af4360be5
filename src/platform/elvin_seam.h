// What tests (and only tests) may call of the event-bus library beyond the
// system's calls: ending a client's main loop so that a test can start a
// fresh client without the old one's callbacks reaching it, and freeing the
// client after, so that a test can tell what else was left behind.
#pragma once

#include "platform/elvin.h"

// Disconnects every handle of the client and makes elvin_mainloop_run return
// 1; waits until it has returned unless called from the loop thread itself.
// No callback of the client's handles runs afterwards. Returns 1, or 0 when
// the client is null.
int elvin_mainloop_stop(elvin_client_t client);
// Frees a client whose main loop has ended or never ran, with its handles,
// their subscriptions and notifications not yet sent, and its descriptor:
// what the end of the process does for a kiosk. Returns 1, or 0 when the
// client is null or its loop still runs.
int elvin_client_free(elvin_client_t client);
