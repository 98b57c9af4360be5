// Reading the broker password from a file for cuptally-bus. At most one
// line more than a password is read, so that a file that never ends (a
// device, a pipe that keeps writing) is refused rather than read for ever.
#include "bus_password.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

bool bus_read_password_file(const char *path, std::string *password) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        fprintf(stderr, "cuptally-bus: %s: %s\n", path, strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        fprintf(stderr, "cuptally-bus: warning: other users can read %s; chmod 600 it\n", path);
    // The password, its "\r\n", and one byte more to tell a longer line.
    char buffer[BUS_PASSWORD_MAX + 3];
    size_t n = fread(buffer, 1, sizeof buffer, f);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        fprintf(stderr, "cuptally-bus: %s: cannot be read\n", path);
        explicit_bzero(buffer, sizeof buffer);
        return false;
    }
    const char *newline = static_cast<const char *>(memchr(buffer, '\n', n));
    size_t length = newline != nullptr ? static_cast<size_t>(newline - buffer) : n;
    if (length > 0 && buffer[length - 1] == '\r')
        length--;
    const char *problem = nullptr;
    if (length > BUS_PASSWORD_MAX)
        problem = "the first line is longer than a password may be";
    else if (memchr(buffer, '\0', length) != nullptr)
        problem = "the first line holds a NUL byte";
    if (problem != nullptr) {
        fprintf(stderr, "cuptally-bus: %s: %s\n", path, problem);
        explicit_bzero(buffer, sizeof buffer);
        return false;
    }
    password->assign(buffer, length);
    explicit_bzero(buffer, sizeof buffer);
    return true;
}
