// The kernel services: threads, events, critical sections, Sleep, last-error
// numbers, system and local time, and random bytes.
#pragma once

#include "platform/win_types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

HANDLE CreateThread(void *security, size_t stack_size, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, DWORD *thread_id);
BOOL GetExitCodeThread(HANDLE thread, DWORD *exit_code);

// Events: set by one thread, waited for by another. Only unnamed ones.
HANDLE CreateEventW(void *security, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits on threads (their end) and events. WaitForMultipleObjects returns
// WAIT_OBJECT_0 + the index of the first signalled object; it waits for any
// one of them only (wait_all FALSE), as on the handheld.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD timeout_ms);
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A critical section is a mutex the system never copies; large enough for a
// pthread mutex on every Linux target.
struct CRITICAL_SECTION {
    alignas(8) unsigned char opaque[64];
};
void InitializeCriticalSection(CRITICAL_SECTION *cs);
void DeleteCriticalSection(CRITICAL_SECTION *cs);
void EnterCriticalSection(CRITICAL_SECTION *cs);
void LeaveCriticalSection(CRITICAL_SECTION *cs);

void Sleep(DWORD ms);
DWORD GetTickCount();
// Milliseconds on the machine's monotonic clock, never the virtual one: for
// threads that wait on real servers, whose time-outs are real also while a
// test moves the virtual clock.
int64_t platform_real_ms();

DWORD GetLastError();
void SetLastError(DWORD error);

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;     // 1 = January
    WORD wDayOfWeek; // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

void GetSystemTime(SYSTEMTIME *st);
void GetLocalTime(SYSTEMTIME *st);
BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft);

// Fills the buffer with random bytes from the system's generator, fit for
// keys nobody may guess or repeat; FALSE (with the last error) if it cannot.
BOOL CeGenRandom(DWORD length, BYTE *buffer);
