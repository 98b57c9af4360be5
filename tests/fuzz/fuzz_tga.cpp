// Fuzzes the TGA reader with whatever an image file may hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/tga.h"
#include "platform/seam.h"

namespace {
std::string image_path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A file is written for every input: in memory where the machine has
    // a tmpfs for it, since a disk's journal makes each run a hundred times
    // slower.
    char dir[] = "/dev/shm/fuzz-tga-XXXXXX";
    char fallback[] = "/tmp/fuzz-tga-XXXXXX";
    const char *made = mkdtemp(dir);
    if (made == nullptr)
        made = mkdtemp(fallback);
    if (made == nullptr)
        abort();
    platform_set_root(made);
    image_path = std::string(made) + "/t.tga";
    return 0;
}

// The loader allocates the image the header asks for (up to 65535 x 65535,
// 8 GB) before it reads the pixels, and reports a failed allocation as an
// error. Such sizes only trip libFuzzer's memory limit, so they are skipped.
constexpr uint64_t MAX_PIXELS = 4u << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 16 &&
        uint64_t(data[12] | data[13] << 8) * uint64_t(data[14] | data[15] << 8) > MAX_PIXELS)
        return 0;
    FILE *f = fopen(image_path.c_str(), "wb");
    if (f == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    image *img = nullptr;
    if (tga_load(u"\\t.tga", &img) == 0)
        image_free(img);
    return 0;
}
