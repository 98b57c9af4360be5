// The optional timing trace on standard error or in a file of its own (see
// trace.h).
#include "platform/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Read once: the environment does not change under a running kiosk.
bool trace_on() {
    static const bool on = [] {
        const char *v = getenv("CUPTALLY_TRACE");
        return v != nullptr && strcmp(v, "1") == 0;
    }();
    return on;
}

// Where the lines go: the file CUPTALLY_TRACE_FILE names (appended to), or
// standard error where there is none or it cannot be opened.
int trace_fd() {
    static const int fd = [] {
        const char *path = getenv("CUPTALLY_TRACE_FILE");
        if (path == nullptr || *path == '\0')
            return STDERR_FILENO;
        int f = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        return f >= 0 ? f : STDERR_FILENO;
    }();
    return fd;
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
    char line[256];
    int n = snprintf(line, sizeof line, "trace: %lld.%06ld ", static_cast<long long>(now.tv_sec),
                     now.tv_nsec / 1000);
    va_list args;
    va_start(args, format);
    int m = vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, args);
    va_end(args);
    size_t length = static_cast<size_t>(n) + std::min(static_cast<size_t>(m < 0 ? 0 : m),
                                                      sizeof line - static_cast<size_t>(n) - 2);
    line[length++] = '\n';
    int fd = trace_fd();
    if (fd == STDERR_FILENO) {
        // Through the stream and its lock, which the status lines hold
        // while they write, so that no line lands inside another.
        fwrite(line, 1, length, stderr);
        fflush(stderr);
        return;
    }
    // One write per line: lines of several threads never mix.
    while (write(fd, line, length) < 0 && errno == EINTR) {
    }
}
