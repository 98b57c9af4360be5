// The process entry: single instance, start-up, the message loop, shutdown;
// and the operator's touch from outside.
#pragma once

#include "platform/win_types.h"
#include "platform/window.h"

// Returns the process exit status: the quit code after the loop ran, 1 after
// a failed start, 0 when another kiosk was running.
int kiosk_main(HINSTANCE instance, int show_command);

// Start-up's first steps, which the tests' kiosks take as the kiosk does:
// app_state zeroed and given the values start-up begins with; then the
// main window, class and title "Cuptally", on proc, the size of the screen,
// shown and painted (app_state.main_window): 0 or the last error. The
// screen is opened next with screen_open, the database with
// accounts_connection_init and accounts_connect.
void kiosk_defaults();
DWORD kiosk_open_window(HINSTANCE instance, WNDPROC proc, int show_command);

// A press and a release on the screen of the kiosk running on this root, as
// a finger would make them: 0 once delivered, ERROR_NOT_FOUND when no kiosk
// runs here, ERROR_ACCESS_DENIED when it runs as another user.
DWORD kiosk_touch();

// Stop requests: SIGTERM and SIGINT ask for one (from the signal thread).
// The message loop quits on it; start-up ends at its next step, through the
// release steps from where it got to, with "Quitting" and exit status 0.
void kiosk_request_stop();
// Blocks SIGTERM, SIGINT and SIGUSR1 in the calling thread and in every
// thread started after it, and starts the thread that takes them (a stop,
// a screenshot): 0, or the error after "Unable to create signal thread: N"
// with the signals' default actions back. The entry calls it first.
DWORD kiosk_take_signals();
bool kiosk_stop_requested();
// Tests that start several kiosks in one process forget an earlier stop.
void kiosk_forget_stop();
// A pause of start-up (the notices of the configuration): true when a stop
// was requested before or during it, and start-up is to end.
bool kiosk_pause(DWORD ms);
// Waits for a thread of start-up to end: true when it ended, false when a
// stop was requested first (the thread is then left to the end of the
// process).
bool kiosk_wait_for_thread(HANDLE thread);
