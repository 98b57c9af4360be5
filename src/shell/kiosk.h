// The process entry: single instance, start-up, the message loop, shutdown.
#pragma once

#include "platform/win_types.h"

// Returns the process exit status: the quit code after the loop ran, 1 after
// a failed start, 0 when another kiosk was running.
int kiosk_main(HINSTANCE instance, int show_command);
