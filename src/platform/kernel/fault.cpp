// The fault seam's table: one row per call that can be made to fail, with
// its count and what a test armed it with; and the allocator of the
// system's own records, which asks it. Every thread may ask at once, so the
// rows are atomic; a test arms them while nothing else runs.
#include "platform/fault.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kernel.h"

std::atomic<bool> fault_seam_on{false};

namespace {

// The rows' names, in the order of fault_call.
constexpr std::array<const char *, FAULT_CALLS> NAMES = {
    "alloc",
    "CreateThread",
    "CreateEventW",
    "WaitForSingleObject thread",
    "GetExitCodeThread",
    "CeGenRandom",
    "RegisterClassW",
    "CreateWindowExW",
    "GetMessageW",
    "SetTimer",
    "KillTimer",
    "GetUpdateRect",
    "ValidateRect",
    "platform_bound_posts",
    "CreateFileW file",
    "CreateFileW serial",
    "GXBeginDraw",
    "elvin_error_alloc",
    "elvin_default_init_default",
    "elvin_handle_alloc",
    "elvin_notification_alloc",
    "mysql_init",
    "file write",
    "input_open",
};
static_assert(NAMES.back() != nullptr, "every fault row has its name");

struct fault_row {
    std::atomic<uint32_t> calls; // since fault_begin
    std::atomic<uint32_t> nth;   // the first call to fail; 0 when not armed
    std::atomic<uint32_t> span;  // fault_span
    std::atomic<DWORD> error;
};

std::array<fault_row, FAULT_CALLS> rows;

void *failed_alloc() {
    errno = ENOMEM;
    return nullptr;
}

} // namespace

bool fault_take(fault_call call, DWORD *error) {
    if (call >= FAULT_CALLS)
        return false;
    fault_row &r = rows[call];
    uint32_t n = r.calls.fetch_add(1) + 1;
    uint32_t nth = r.nth.load();
    if (nth == 0 || n < nth || (n > nth && r.span.load() == FAULT_ONCE))
        return false;
    *error = r.error.load();
    return true;
}

bool fault_fails_with_last_error(fault_call call) {
    DWORD error = 0;
    if (!fault_fails(call, &error))
        return false;
    SetLastError(error);
    return true;
}

void *platform_malloc(size_t size) {
    return fault_fails_with_last_error(FAULT_ALLOC) ? failed_alloc() : malloc(size);
}

void *platform_calloc(size_t count, size_t size) {
    return fault_fails_with_last_error(FAULT_ALLOC) ? failed_alloc() : calloc(count, size);
}

char *platform_strdup(const char *text) {
    if (fault_fails_with_last_error(FAULT_ALLOC))
        return static_cast<char *>(failed_alloc());
    return strdup(text);
}

char *platform_strndup(const char *text, size_t length) {
    if (fault_fails_with_last_error(FAULT_ALLOC))
        return static_cast<char *>(failed_alloc());
    return strndup(text, length);
}

void fault_begin() {
    for (fault_row &r : rows) {
        r.calls = 0;
        r.nth = 0;
    }
    fault_seam_on = true;
}

void fault_arm(fault_call call, uint32_t nth, DWORD error, fault_span span) {
    if (call >= FAULT_CALLS)
        return;
    fault_row &r = rows[call];
    r.error = error;
    r.span = span;
    r.nth = nth;
}

uint32_t fault_calls(fault_call call) {
    return call < FAULT_CALLS ? rows[call].calls.load() : 0;
}

const char *fault_name(fault_call call) {
    return call < FAULT_CALLS ? NAMES[call] : "";
}

void fault_end() {
    fault_seam_on = false;
    for (fault_row &r : rows) {
        r.calls = 0;
        r.nth = 0;
    }
}
