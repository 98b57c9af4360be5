// The game API: one 240 x 320 RGB565 frame buffer in memory, handed out
// between GXBeginDraw and GXEndDraw and presented (to the last-frame copy and,
// on the SDL back end, to the window) by GXEndDraw; the portrait key codes;
// suspension while the window is inactive; the choice of back end.
#include "platform/gx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/display/gx_private.h"
#include "platform/fault.h"
#include "platform/internal.h"
#include "platform/log.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/trace.h"

gx_state gx;

namespace {

// Keyboard codes of the eight buttons, as Windows virtual keys: arrows,
// a, b, c, and Escape for Start.
constexpr short VK_LEFT = 0x25;
constexpr short VK_UP = 0x26;
constexpr short VK_RIGHT = 0x27;
constexpr short VK_DOWN = 0x28;
constexpr short VK_ESCAPE = 0x1B;

platform_backend chosen_backend = PLATFORM_BACKEND_SDL;

// The one rule for CUPTALLY_HEADLESS: set to anything but nothing or "0",
// it asks for memory. Read where the display is opened, so that the tests,
// which start no entry, are headless under it too.
bool headless_by_environment() {
    const char *env = getenv("CUPTALLY_HEADLESS");
    return env != nullptr && env[0] != '\0' && strcmp(env, "0") != 0;
}

// A window asked for by name: full screen (a kiosk's unit) or one of SDL's
// drivers. Without it a machine with no display runs headless, as a
// developer's does; with it a board whose screen stays black must not pass
// for a healthy kiosk.
bool window_required() {
    const char *fullscreen = getenv("CUPTALLY_FULLSCREEN");
    const char *driver = getenv("SDL_VIDEODRIVER");
    return (fullscreen != nullptr && strcmp(fullscreen, "1") == 0) ||
           (driver != nullptr && driver[0] != '\0');
}

} // namespace

void platform_set_backend(platform_backend backend) {
    chosen_backend = backend;
}

platform_backend platform_get_backend() {
    return headless_by_environment() ? PLATFORM_BACKEND_HEADLESS : chosen_backend;
}

int GXOpenDisplay(HWND hwnd, DWORD flags) {
    (void)flags; // the frame buffer is always the whole screen
    if (gx.open) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return 0;
    }
    memset(gx.frame, 0, sizeof gx.frame);
    gx.drawn = false;
    gx.suspended = false;
    gx.active = PLATFORM_BACKEND_HEADLESS;
    if (platform_get_backend() == PLATFORM_BACKEND_SDL) {
        bool required = window_required();
        if (gx_sdl_open(hwnd, required)) {
            gx.active = PLATFORM_BACKEND_SDL;
        } else if (required) {
            // The line before this one (SDL's own words) says why.
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return 0;
        } else {
            platform_log(PLATFORM_WARNING, "display: no window, running headless");
        }
    }
    gx.hwnd.store(hwnd);
    gx.open = true;
    return 1;
}

int GXCloseDisplay() {
    if (!gx.open) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    platform_present_drawn();
    if (gx.active == PLATFORM_BACKEND_SDL)
        gx_sdl_close();
    gx.hwnd.store(nullptr);
    gx.open = false;
    gx.suspended = false;
    return 1;
}

void *GXBeginDraw() {
    // A suspended display belongs to the system: nothing may draw.
    if (!gx.open || gx.suspended) {
        SetLastError(ERROR_NOT_READY);
        return nullptr;
    }
    if (fault_fails_with_last_error(FAULT_BEGIN_DRAW))
        return nullptr;
    return gx.frame;
}

int GXEndDraw() {
    if (!gx.open) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    gx.drawn = true;
    // A status line drawn at once and the paint that follows it in the same
    // handled event reach the screen as one frame.
    if (!platform_present_deferred())
        platform_present_drawn();
    return 1;
}

void platform_present_drawn() {
    if (!gx.open || !gx.drawn)
        return;
    gx.drawn = false;
    memcpy(gx.last, gx.frame, sizeof gx.last);
    gx.presented = true;
    gx.presents++;
    if (gx.active == PLATFORM_BACKEND_SDL)
        gx_sdl_present(gx.last);
    platform_trace("present");
}

int GXOpenInput() {
    // Input reaches the window as messages whichever back end runs.
    return 1;
}

int GXCloseInput() {
    return 1;
}

GXDisplayProperties GXGetDisplayProperties() {
    GXDisplayProperties p = {};
    p.cxWidth = GX_WIDTH;
    p.cyHeight = GX_HEIGHT;
    p.cbxPitch = 2;
    p.cbyPitch = GX_WIDTH * 2;
    p.cBPP = 16;
    p.ffFormat = kfDirect565;
    return p;
}

GXKeyList GXGetDefaultKeys(int options) {
    (void)options; // portrait is the only layout
    GXKeyList k = {};
    k.vkUp = VK_UP;
    k.vkDown = VK_DOWN;
    k.vkLeft = VK_LEFT;
    k.vkRight = VK_RIGHT;
    k.vkA = 'A';
    k.vkB = 'B';
    k.vkC = 'C';
    k.vkStart = VK_ESCAPE;
    return k;
}

int GXSuspend() {
    gx.suspended = true;
    return 1;
}

int GXResume() {
    gx.suspended = false;
    return 1;
}

uint64_t platform_present_count() {
    return gx.presents;
}

const uint16_t *platform_last_frame(int *width, int *height) {
    if (width != nullptr)
        *width = GX_WIDTH;
    if (height != nullptr)
        *height = GX_HEIGHT;
    return gx.presented ? gx.last : nullptr;
}

BOOL platform_set_rotation(int degrees) {
    if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    gx.turn = degrees;
    if (!gx.open || gx.active != PLATFORM_BACKEND_SDL)
        return TRUE;
    if (!gx_sdl_turn(degrees)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // The panel shows the last frame at once in its new place.
    if (gx.presented)
        gx_sdl_present(gx.last);
    return TRUE;
}

void platform_gx_raise() {
    if (gx.open && gx.active == PLATFORM_BACKEND_SDL)
        gx_sdl_raise();
}
