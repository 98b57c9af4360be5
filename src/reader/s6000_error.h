// The reader's own view of a platform failure: the last-error number, never
// 0, so that a failed call can never be passed up as a success.
#pragma once

#include "platform/kernel.h"

inline DWORD s6000_last_error() {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_INVALID_FUNCTION;
}
