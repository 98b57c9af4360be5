// Screenshots: the last presented frame written as an 8-bit RGB PNG, and the
// request that SIGUSR1 makes, carried from the thread that takes the signal
// to the user-interface thread, which writes the file.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <unistd.h>

#include "platform/display/gx_private.h"
#include "platform/log.h"
#include "platform/kernel.h"
#include "platform/kernel/library.h"
#include "platform/seam.h"
#include "platform/window.h"

namespace {

// libpng is loaded for the first screenshot: most kiosks never take one.
#define PNG_CALLS(X)                                                                               \
    X(png_create_info_struct)                                                                      \
    X(png_create_write_struct)                                                                     \
    X(png_destroy_write_struct)                                                                    \
    X(png_get_error_ptr)                                                                           \
    X(png_init_io)                                                                                 \
    X(png_longjmp)                                                                                 \
    X(png_set_IHDR)                                                                                \
    X(png_set_longjmp_fn)                                                                          \
    X(png_write_end)                                                                               \
    X(png_write_info)                                                                              \
    X(png_write_row)

struct png_calls {
    PNG_CALLS(PLATFORM_LIBRARY_MEMBER)
};

// The run-time name of the library the header comes from.
constexpr const char *PNG_SONAME = "libpng16.so.16";

png_calls calls;
const png_calls *lib = nullptr;
std::once_flag load_once;

bool fill_png(void *library) {
#define PNG_FILL(name) PLATFORM_LIBRARY_FILL(calls, library, PNG_SONAME, name)
    PNG_CALLS(PNG_FILL)
#undef PNG_FILL
    return true;
}

void load_png() {
    void *library = platform_library_open(PNG_SONAME);
    if (library != nullptr && fill_png(library))
        lib = &calls;
}

std::atomic<bool> screenshot_wanted{false};

// RGB565 to 8-bit channels by repeating each channel's top bits, so that
// white stays 255 and black 0.
void png_expand_row(const uint16_t *src, png_byte *dst) {
    for (int x = 0; x < GX_WIDTH; x++) {
        uint16_t p = src[x];
        unsigned r = (p >> 11) & 0x1F;
        unsigned g = (p >> 5) & 0x3F;
        unsigned b = p & 0x1F;
        dst[3 * x] = static_cast<png_byte>((r << 3) | (r >> 2));
        dst[3 * x + 1] = static_cast<png_byte>((g << 2) | (g >> 4));
        dst[3 * x + 2] = static_cast<png_byte>((b << 3) | (b >> 2));
    }
}

// libpng's failures end the write through the jump below, quietly: the
// caller reports them. The system's error number of the moment is kept, so
// that a full disk is told as such and not as a failure of libpng's.
void on_png_error(png_structp png, png_const_charp) {
    *static_cast<int *>(lib->png_get_error_ptr(png)) = errno;
    lib->png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Writes frame to an open file; false on a libpng failure, with *err the
// system's error number then (0 when it was none of the system's).
bool png_write_frame(FILE *f, const uint16_t *frame, int *err) {
    *err = 0;
    std::call_once(load_once, load_png);
    if (lib == nullptr)
        return false;
    errno = 0;
    png_structp png =
        lib->png_create_write_struct(PNG_LIBPNG_VER_STRING, err, on_png_error, on_png_warning);
    if (png == nullptr)
        return false;
    png_infop info = lib->png_create_info_struct(png);
    if (info == nullptr) {
        lib->png_destroy_write_struct(&png, nullptr);
        return false;
    }
    static png_byte row[GX_WIDTH * 3]; // user-interface thread only
    // What png_jmpbuf does, through the table.
    if (setjmp(*lib->png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
        lib->png_destroy_write_struct(&png, &info);
        return false;
    }
    lib->png_init_io(png, f);
    lib->png_set_IHDR(png, info, GX_WIDTH, GX_HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                      PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    lib->png_write_info(png, info);
    for (int y = 0; y < GX_HEIGHT; y++) {
        png_expand_row(frame + y * GX_WIDTH, row);
        lib->png_write_row(png, row);
    }
    lib->png_write_end(png, info);
    lib->png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

DWORD platform_write_png(const char *path) {
    if (!gx.presented)
        return ERROR_NOT_READY;
    // The frame is copied first: the file must show one frame, not a mix.
    static uint16_t frame[GX_PIXELS]; // user-interface thread only
    std::copy(gx.last, gx.last + GX_PIXELS, frame);

    // Written beside the target and renamed, so a reader never sees half a file.
    std::string tmp = std::string(path) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (f == nullptr)
        return platform_error_from_errno(errno);
    int write_err = 0;
    bool ok = png_write_frame(f, frame, &write_err);
    int close_err = fclose(f) == 0 ? 0 : errno;
    if (!ok || close_err != 0) {
        unlink(tmp.c_str());
        if (!ok)
            return write_err != 0 ? platform_error_from_errno(write_err) : ERROR_WRITE_FAULT;
        return platform_error_from_errno(close_err);
    }
    if (rename(tmp.c_str(), path) != 0) {
        DWORD err = platform_error_from_errno(errno);
        unlink(tmp.c_str());
        return err;
    }
    return 0;
}

void platform_request_screenshot() {
    screenshot_wanted.store(true);
    // A message wakes the loop, so that it polls the request even when it
    // was asleep; without a window the next one to open finds it.
    HWND hwnd = gx.hwnd.load();
    if (hwnd != nullptr)
        PostMessageW(hwnd, WM_NULL, 0, 0);
}

void platform_poll_screenshot() {
    if (!screenshot_wanted.exchange(false))
        return;
    const char *path = getenv("CUPTALLY_SCREENSHOT");
    if (path == nullptr || *path == '\0')
        path = "cuptally-screen.png";
    DWORD err = platform_write_png(path);
    if (err != 0)
        platform_log(PLATFORM_ERR, "screenshot failed: %s: %u", path, static_cast<unsigned>(err));
    else
        platform_log(PLATFORM_INFO, "screenshot: %s", path);
}
