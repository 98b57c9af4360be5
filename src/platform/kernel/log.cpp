// One line at a time on standard error, prefixed with its priority when
// systemd's journal reads the stream.
#include "platform/log.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

bool platform_log_is_systemd(int fd) {
    const char *value = getenv("JOURNAL_STREAM");
    if (value == nullptr)
        return false;
    uintmax_t device = 0, inode = 0;
    char rest = 0;
    if (sscanf(value, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &rest) != 2)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    return static_cast<uintmax_t>(st.st_dev) == device &&
           static_cast<uintmax_t>(st.st_ino) == inode;
}

void platform_log(platform_priority priority, const char *format, ...) {
    // Asked each time: a test (or a shell) may point standard error elsewhere.
    bool systemd = platform_log_is_systemd(fileno(stderr));
    // Made whole first and handed over in one write, so that whoever reads
    // the stream (the journal, a pipe) is woken once per line; a line too
    // long for that goes out in pieces under the stream's lock.
    char line[1024];
    int n = systemd ? snprintf(line, sizeof line, "<%d>", static_cast<int>(priority)) : 0;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int m = vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, args);
    va_end(args);
    if (m >= 0 && m < static_cast<int>(sizeof line) - n - 1) {
        size_t length = static_cast<size_t>(n + m);
        line[length++] = '\n';
        fwrite(line, 1, length, stderr);
    } else {
        flockfile(stderr);
        if (systemd)
            fprintf(stderr, "<%d>", static_cast<int>(priority));
        vfprintf(stderr, format, again);
        fputc('\n', stderr);
        funlockfile(stderr);
    }
    va_end(again);
    fflush(stderr);
}
