// Files and serial ports: the handheld's file calls on a directory (the
// kiosk's root) and on termios serial devices.
#pragma once

#include "platform/win_types.h"

// Declares the Win32-style calls, flags and structures through which callers open, configure,
// read, write and close files and serial ports. CreateFileW yields the handle that the other calls
// take, and CloseHandle ends it. On a serial handle, GetCommState fills a DCB for the caller to
// edit and pass to SetCommState, while SetCommTimeouts governs later ReadFile and WriteFile calls.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
// A share of 0 locks a serial port exclusively, any other value takes a shared lock; regular files
// ignore it.
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void *security, DWORD disposition,
                   DWORD attributes, HANDLE template_file);
BOOL ReadFile(HANDLE file, void *buffer, DWORD to_read, DWORD *read, void *overlapped);
BOOL WriteFile(HANDLE file, const void *buffer, DWORD to_write, DWORD *written, void *overlapped);
BOOL CloseHandle(HANDLE handle);

// The device control block as the serial code sets it; bit fields in the
// handheld's order.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    // The flags above use 15 bits; these 17 complete the 32-bit word.
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28, "DCB keeps the handheld's 28-byte layout");

constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr BYTE NOPARITY = 0;
// SetCommState accepts 0 or 2 (two stop bits) and refuses 1.
constexpr BYTE ONESTOPBIT = 0;

// With multiplier 2 and constant 50, a 10-byte transfer gets 2 x 10 + 50 = 70 ms in total.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

BOOL GetCommState(HANDLE port, DCB *dcb);
BOOL SetCommState(HANDLE port, const DCB *dcb);
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS *timeouts);
BOOL PurgeComm(HANDLE port, DWORD flags);
