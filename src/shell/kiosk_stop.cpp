// Stop requests (SIGTERM, SIGINT). The running kiosk quits on the stop
// message like on any other quit request; start-up, which comes before the
// message loop, looks for a stop between its steps and waits for one in its
// pauses and while a slow step runs on a thread of its own.
#include "platform/kernel.h"
#include "platform/window.h"
#include "state/app_state.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"

namespace {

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
