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
    flockfile(stderr);
    if (systemd)
        fprintf(stderr, "<%d>", static_cast<int>(priority));
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    funlockfile(stderr);
    fflush(stderr);
}
