// Inside the platform only: the serial-port side of the file calls, which
// CreateFileW, ReadFile, WriteFile and CloseHandle hand serial handles to.
#pragma once

#include <string>

#include "platform/win_types.h"

HANDLE platform_serial_open(const std::string &device, DWORD access, DWORD share);
BOOL platform_serial_read(HANDLE port, void *buffer, DWORD to_read, DWORD *read_count);
BOOL platform_serial_write(HANDLE port, const void *buffer, DWORD to_write, DWORD *written);
BOOL platform_serial_close(HANDLE port);
