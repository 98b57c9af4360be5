// Fuzzes the bus tool's password file: whatever the file holds, the
// password taken is its first line exactly, without the line end, or the
// file is refused; never a line cut short or one with a NUL byte in it.
// Run it with -close_fd_mask=2: every refusal says why on standard error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bus_password.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A file is written for every input: in memory where there is a tmpfs.
    char dir[] = "/dev/shm/fuzz-password-XXXXXX";
    char fallback[] = "/tmp/fuzz-password-XXXXXX";
    const char *made = mkdtemp(dir);
    if (made == nullptr)
        made = mkdtemp(fallback);
    if (made == nullptr)
        abort();
    path = std::string(made) + "/password";
    umask(077);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && fwrite(data, 1, size, f) != size))
        abort();
    fclose(f);
    std::string content(reinterpret_cast<const char *>(data), size);
    std::string line = content.substr(0, content.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    bool good = line.size() <= BUS_PASSWORD_MAX && line.find('\0') == std::string::npos;
    std::string password = "unchanged";
    bool taken = bus_read_password_file(path.c_str(), &password);
    if (taken != good || (taken && password != line) || (!taken && password != "unchanged"))
        abort();
    return 0;
}
