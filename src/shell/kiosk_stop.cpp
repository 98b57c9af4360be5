// Stop requests (SIGTERM, SIGINT) and the thread that takes the signals.
// The running kiosk quits on the stop message like on any other quit
// request; start-up, which comes before the message loop, looks for a stop
// between its steps and waits for one in its pauses and while a slow step
// runs on a thread of its own.
#include <csignal>
#include <pthread.h>

#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/window.h"
#include "state/app_state.h"
#include "state/records.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"

namespace {

// The signals the kiosk takes; blocked in every thread, so that none of
// them ends the process by its default action in a thread that is not
// waiting for it.
sigset_t taken_signals;

// Signals are taken by one thread with sigwait, so that what they trigger
// runs in ordinary code: a stop is posted to the window like any other
// message, and the user-interface thread makes the quit request itself;
// during start-up, start-up sees it between its steps and in its pauses.
DWORD signal_thread(LPVOID) {
    for (;;) {
        int sig = 0;
        if (sigwait(&taken_signals, &sig) != 0)
            continue;
        if (sig == SIGUSR1) {
            platform_request_screenshot();
            continue;
        }
        kiosk_request_stop();
    }
    return 0;
}

// Made on first use, by whichever thread comes first, and never closed: the
// signal thread may set it up to the end of the process. Manual reset, so
// that a stop, once asked for, stays asked for.
HANDLE stop_event() {
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

} // namespace

void kiosk_request_stop() {
    SetEvent(stop_event());
    // Written once by start-up; read here without a lock, as the reader and
    // bus threads do.
    HWND w = __atomic_load_n(&app_state.main_window, __ATOMIC_ACQUIRE);
    if (w != nullptr)
        PostMessageW(w, WM_KIOSK_STOP, 0, 0);
}

bool kiosk_stop_requested() {
    return WaitForSingleObject(stop_event(), 0) == WAIT_OBJECT_0;
}

void kiosk_forget_stop() {
    ResetEvent(stop_event());
}

bool kiosk_pause(DWORD ms) {
    if (stop_event() == nullptr) {
        Sleep(ms);
        return false;
    }
    return WaitForSingleObject(stop_event(), ms) == WAIT_OBJECT_0;
}

bool kiosk_wait_for_thread(HANDLE thread) {
    HANDLE both[2] = {thread, stop_event()};
    DWORD count = both[1] != nullptr ? 2 : 1;
    return WaitForMultipleObjects(count, both, FALSE, INFINITE) == WAIT_OBJECT_0;
}

DWORD kiosk_take_signals() {
    sigemptyset(&taken_signals);
    sigaddset(&taken_signals, SIGTERM);
    sigaddset(&taken_signals, SIGINT);
    sigaddset(&taken_signals, SIGUSR1);
    // Inherited by every thread started later.
    pthread_sigmask(SIG_BLOCK, &taken_signals, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, signal_thread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        DWORD err = GetLastError();
        // Without the thread a SIGTERM would wait unseen: the kiosk ends
        // rather than run on without its way to be stopped.
        pthread_sigmask(SIG_UNBLOCK, &taken_signals, nullptr);
        status_error(0, "Unable to create signal thread: %d", static_cast<int>(err));
        return err;
    }
    CloseHandle(thread); // it runs to the end of the process
    return 0;
}
