// The optional timing trace on standard error (see trace.h).
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Read once: the environment does not change under a running kiosk.
bool trace_on() {
    static const bool on = [] {
        const char *v = getenv("CUPTALLY_TRACE");
        return v != nullptr && strcmp(v, "1") == 0;
    }();
    return on;
}

} // namespace

bool platform_trace_enabled() {
    return trace_on();
}

void platform_trace(const char *format, ...) {
    if (!trace_on())
        return;
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char event[200];
    va_list args;
    va_start(args, format);
    vsnprintf(event, sizeof event, format, args);
    va_end(args);
    // One write per line, so that lines from several threads never mix.
    fprintf(stderr, "trace: %lld.%06ld %s\n", static_cast<long long>(now.tv_sec),
            now.tv_nsec / 1000, event);
    fflush(stderr);
}
