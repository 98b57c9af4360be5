// Inside the platform only: the serial-port side of the file calls, which
// CreateFileW, ReadFile, WriteFile and CloseHandle hand serial handles to.
#pragma once

#include <fcntl.h>
#include <string>

#include "platform/files.h"
#include "platform/win_types.h"

HANDLE platform_serial_open(const std::string &device, DWORD access, DWORD share);
BOOL platform_serial_read(HANDLE port, void *buffer, DWORD to_read, DWORD *read_count);
BOOL platform_serial_write(HANDLE port, const void *buffer, DWORD to_write, DWORD *written);
BOOL platform_serial_close(HANDLE port);

// open(2) access flags for the handheld's GENERIC_READ / GENERIC_WRITE.
inline int platform_open_access(DWORD access) {
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        return O_RDWR;
    return (access & GENERIC_WRITE) ? O_WRONLY : O_RDONLY;
}
