// The optional timing trace on standard error or in a file of its own (see
// trace.h). Lines for standard error are written as they come; lines for the
// file gather in memory, stamped when they happen, and go out in one write
// when the user-interface thread or the event-bus thread next waits: what is
// being timed pays a call for all its lines, as a client of the bus pays one
// for its stamp.
#include "platform/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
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

// The lines for the file not yet written. Heap-held and never freed: any
// thread may trace while the process ends. A tracing thread takes only
// lock, never for as long as a write; a flush takes writing first, so that
// batches reach the file in the order they were taken.
struct pending_lines {
    std::mutex writing;
    std::mutex lock;
    char text[16384];
    size_t length = 0;
    char out[16384]; // the batch being written; writing's
};

pending_lines &pending() {
    static auto *p = new pending_lines;
    return *p;
}

void write_all(int fd, const char *text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// Writes what has gathered.
void flush(pending_lines &p) {
    std::lock_guard<std::mutex> w(p.writing);
    size_t length;
    {
        std::lock_guard<std::mutex> g(p.lock);
        length = p.length;
        memcpy(p.out, p.text, length);
        p.length = 0;
    }
    write_all(trace_fd(), p.out, length);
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
    if (trace_fd() == STDERR_FILENO) {
        // Through the stream and its lock, which the status lines hold
        // while they write, so that no line lands inside another.
        fwrite(line, 1, length, stderr);
        fflush(stderr);
        return;
    }
    pending_lines &p = pending();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(p.lock);
            if (p.length + length <= sizeof p.text) {
                memcpy(p.text + p.length, line, length);
                p.length += length;
                return;
            }
        }
        // Full (a thread that traces much while the loop never waits): the
        // tracer writes what gathered itself.
        flush(p);
    }
}

void platform_trace_flush() {
    if (!trace_on() || trace_fd() == STDERR_FILENO)
        return;
    pending_lines &p = pending();
    {
        std::lock_guard<std::mutex> g(p.lock);
        if (p.length == 0)
            return;
    }
    flush(p);
}
