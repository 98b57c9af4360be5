// Fuzzes the configuration reader with whatever config.txt may hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "platform/internal.h"
#include "platform/seam.h"
#include "state/app_state.h"
#include "shell/config.h"

namespace {
std::string config_path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Owner-only, as an installed config.txt is: else every password in the
    // input sets off the warning about a file others can read.
    umask(077);
    // A file is written for every input: in memory where the machine has
    // a tmpfs for it, since a disk's journal makes each run a hundred times
    // slower.
    char dir[] = "/dev/shm/fuzz-config-XXXXXX";
    char fallback[] = "/tmp/fuzz-config-XXXXXX";
    const char *made = mkdtemp(dir);
    if (made == nullptr)
        made = mkdtemp(fallback);
    if (made == nullptr)
        abort();
    std::filesystem::create_directories(std::string(made) + "/My Documents/Cuptally");
    platform_set_root(made);
    platform_set_backend(PLATFORM_BACKEND_HEADLESS);
    // An unknown key pauses for a second: let that pass on the virtual clock.
    platform_mark_ui_thread();
    vclock_enable(1067245507000LL);
    config_path = std::string(made) + "/My Documents/Cuptally/config.txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(config_path.c_str(), "wb");
    if (f == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    config_read();
    return 0;
}
