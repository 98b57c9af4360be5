// The process entry: single instance, start-up, the message loop, shutdown;
// and the operator's touch from outside.
#pragma once

#include "platform/win_types.h"

// Returns the process exit status: the quit code after the loop ran, 1 after
// a failed start, 0 when another kiosk was running.
int kiosk_main(HINSTANCE instance, int show_command);

// A press and a release on the screen of the kiosk running on this root, as
// a finger would make them: 0 once delivered, ERROR_NOT_FOUND when no kiosk
// runs here, ERROR_ACCESS_DENIED when it runs as another user.
DWORD kiosk_touch();

// A pause of start-up (the notices of the configuration): true when a stop
// was requested meanwhile, and start-up is to end.
bool kiosk_pause(DWORD ms);
