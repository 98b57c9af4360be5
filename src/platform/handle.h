// Inside the platform only: every HANDLE points to a record that starts with
// its kind, so CloseHandle and WaitForSingleObject can tell them apart.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

enum platform_handle_kind : uint32_t {
    PLATFORM_HANDLE_FILE = 0x46494C45,   // a regular file
    PLATFORM_HANDLE_SERIAL = 0x53455249, // a termios serial device
    PLATFORM_HANDLE_THREAD = 0x54485244, // a thread (kernel.cpp)
};

struct platform_handle {
    platform_handle_kind kind;
};

// Closes a thread handle (kernel.cpp); CloseHandle hands thread handles here.
BOOL platform_thread_close(HANDLE thread);
