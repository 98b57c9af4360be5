// Time: Sleep, the tick count, system and local time, and the virtual clock
// that tests move by hand.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/internal.h"
#include "platform/kernel.h"
#include "platform/seam.h"

namespace {

std::atomic<bool> virtual_on{false};
std::atomic<int64_t> virtual_unix_ms{0};
// The virtual clock's timer base starts far from zero so that no timer is
// ever due at time 0.
std::atomic<int64_t> virtual_mono_ms{0};

int64_t real_mono_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t real_unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t unix_ms_now() {
    return virtual_on ? virtual_unix_ms.load() : real_unix_ms();
}

void fill_systemtime(int64_t unix_ms, bool local, SYSTEMTIME *st) {
    time_t secs = static_cast<time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
    int64_t ms = unix_ms - static_cast<int64_t>(secs) * 1000;
    struct tm tm {};
    if (local)
        localtime_r(&secs, &tm);
    else
        gmtime_r(&secs, &tm);
    st->wYear = static_cast<WORD>(tm.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    st->wSecond = static_cast<WORD>(tm.tm_sec);
    st->wMilliseconds = static_cast<WORD>(ms);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap_year(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

int64_t platform_timer_now_ms() {
    return virtual_on ? virtual_mono_ms.load() : real_mono_ms();
}

void platform_vclock_step(int64_t ms) {
    if (ms <= 0)
        return;
    virtual_mono_ms += ms;
    virtual_unix_ms += ms;
}

void vclock_enable(int64_t unix_ms) {
    virtual_unix_ms = unix_ms;
    virtual_mono_ms = int64_t{1} << 32;
    virtual_on = true;
}

void vclock_disable() {
    virtual_on = false;
}

bool vclock_enabled() {
    return virtual_on;
}

int64_t vclock_now_ms() {
    return unix_ms_now();
}

void platform_set_timezone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
}

int64_t platform_real_ms() {
    return real_mono_ms();
}

void Sleep(DWORD ms) {
    // A pause on the user-interface thread is there for a person to read the
    // screen: what is drawn is shown first.
    if (platform_on_ui_thread())
        platform_present_drawn();
    if (virtual_on) {
        // Under the virtual clock a pause on the user-interface thread is
        // time passing with nothing dispatched; other threads just yield.
        if (platform_on_ui_thread())
            platform_vclock_step(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? 1 : 0));
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DWORD GetTickCount() {
    return static_cast<DWORD>(platform_timer_now_ms());
}

void GetSystemTime(SYSTEMTIME *st) {
    fill_systemtime(unix_ms_now(), false, st);
}

void GetLocalTime(SYSTEMTIME *st) {
    fill_systemtime(unix_ms_now(), true, st);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft) {
    static constexpr unsigned month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st == nullptr || ft == nullptr || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
        st->wMonth > 12 || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
        st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned dim = month_days[st->wMonth - 1] + (st->wMonth == 2 && leap_year(st->wYear) ? 1 : 0);
    if (st->wDay < 1 || st->wDay > dim) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = days_from_civil(st->wYear, st->wMonth, st->wDay);
    int64_t secs = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before the Unix epoch.
    uint64_t t = static_cast<uint64_t>(secs + 11644473600LL) * 10000000ULL +
                 static_cast<uint64_t>(st->wMilliseconds) * 10000ULL;
    ft->dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
    ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
    return TRUE;
}
