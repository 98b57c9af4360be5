// The fault seam: every call of the system that can fail for want of a
// resource (an allocation of its own records, a thread, an event, a
// window, a timer, a paint, the message queue, a file, serial port or
// input device, the event bus's objects, the database client's record,
// random bytes) asks one table (kernel/fault.cpp) first, so that a test
// can make the Nth of those calls fail with an error of its choosing, or
// every one from the Nth on, and so reach each failure path of start-up
// and of the handlers through the real code. Switched off, as it always is
// outside a test, a call costs one test of a flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"

// The calls that can be made to fail, one row each.
enum fault_call : uint32_t {
    FAULT_ALLOC = 0,          // platform_malloc, _calloc, _strdup, _strndup
    FAULT_CREATE_THREAD,      // CreateThread
    FAULT_CREATE_EVENT,       // CreateEventW
    FAULT_WAIT_THREAD,        // a wait for a thread's end: WAIT_FAILED
    FAULT_EXIT_CODE,          // GetExitCodeThread
    FAULT_RANDOM,             // CeGenRandom
    FAULT_REGISTER_CLASS,     // RegisterClassW
    FAULT_CREATE_WINDOW,      // CreateWindowExW
    FAULT_GET_MESSAGE,        // GetMessageW: -1
    FAULT_SET_TIMER,          // SetTimer
    FAULT_KILL_TIMER,         // KillTimer
    FAULT_GET_UPDATE_RECT,    // GetUpdateRect
    FAULT_VALIDATE_RECT,      // ValidateRect
    FAULT_BOUND_POSTS,        // platform_bound_posts
    FAULT_OPEN_FILE,          // CreateFileW of a file
    FAULT_OPEN_SERIAL,        // CreateFileW of a serial port ("COMn:")
    FAULT_BEGIN_DRAW,         // GXBeginDraw
    FAULT_ELVIN_ERROR,        // elvin_error_alloc
    FAULT_ELVIN_CLIENT,       // elvin_default_init_default
    FAULT_ELVIN_HANDLE,       // elvin_handle_alloc
    FAULT_ELVIN_NOTIFICATION, // elvin_notification_alloc
    FAULT_DATABASE_RECORD,    // mysql_init of the accounts' connection
    FAULT_WRITE_FILE,         // a file the kiosk writes: its folder and file made, each write
    FAULT_OPEN_INPUT,         // input_open of an input device
    FAULT_CALLS,              // the number of rows
};

extern std::atomic<bool> fault_seam_on;

// Inside the slow path: whether this call is the one to fail, and with what.
bool fault_take(fault_call call, DWORD *error);

// Whether this call is to fail; *error is then the error it fails with.
inline bool fault_fails(fault_call call, DWORD *error) {
    if (!fault_seam_on.load(std::memory_order_relaxed))
        return false;
    return fault_take(call, error);
}

// The same for a call that reports its failure as the thread's last error:
// that error is set when it fails.
bool fault_fails_with_last_error(fault_call call);

// The system's own records come from these (and go back with free), so
// that a test can make any one of them fail; on failure errno is ENOMEM.
void *platform_malloc(size_t size);
void *platform_calloc(size_t count, size_t size);
char *platform_strdup(const char *text);
char *platform_strndup(const char *text, size_t length);

// --- Test seam -----------------------------------------------------------------
enum fault_span : uint32_t {
    FAULT_ONCE = 0,     // the Nth call fails, those after it succeed
    FAULT_FROM_NTH = 1, // the Nth call and every one after it fail
};

// Switches the seam on: every row counts its calls from 1 from here on.
void fault_begin();
// The Nth call of that row since fault_begin fails with error; a row armed
// again forgets what it was armed with before.
void fault_arm(fault_call call, uint32_t nth, DWORD error, fault_span span = FAULT_ONCE);
// The calls of that row since fault_begin.
uint32_t fault_calls(fault_call call);
// The row's name, as the comments above give it.
const char *fault_name(fault_call call);
// Switches the seam off; every row forgets its count and what it was armed with.
void fault_end();
