// Inside the platform only: every HANDLE points to a record that starts with
// its kind, so CloseHandle and the waits can tell them apart.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

enum platform_handle_kind : uint32_t {
    PLATFORM_HANDLE_FILE = 0x46494C45,   // a regular file
    PLATFORM_HANDLE_SERIAL = 0x53455249, // a termios serial device
    PLATFORM_HANDLE_THREAD = 0x54485244, // a thread (kernel.cpp)
    PLATFORM_HANDLE_EVENT = 0x45564E54,  // an event (kernel.cpp)
    PLATFORM_HANDLE_INPUT = 0x494E5055,  // an input device (files/input.cpp)
};

struct platform_handle {
    platform_handle_kind kind;
};

// Close a thread or an event handle (kernel.cpp); CloseHandle hands them here.
BOOL platform_thread_close(HANDLE thread);
BOOL platform_event_close(HANDLE event);
// Close an input device (files/input.cpp).
BOOL platform_input_close(HANDLE device);
