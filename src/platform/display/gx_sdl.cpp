// The game API's SDL back end: one window showing the frame buffer through an
// RGB565 streaming texture, scaled by whole factors, and the translation of
// the window's events (touches, keys, focus, close, expose) into messages for
// the main window. The message loop's idle wait becomes SDL's event wait, so
// input wakes the loop as soon as it arrives.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/display/gx_private.h"
#include "platform/log.h"
#include "platform/display/sdl_library.h"
#include "platform/window.h"

namespace {

struct gx_sdl_state {
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *texture; // the picture as the panel shows it, turned
    bool fullscreen;      // the window covers the display
    int scale;            // a window's whole-number scale (not full screen)
    int turn;             // the texture's turn: 0, 90, 180 or 270 degrees clockwise
    bool close_posted;    // WM_CLOSE goes out once, however the close is asked for
};

gx_sdl_state sdl;
// The frame turned for the panel; the user-interface thread's.
uint16_t turned[GX_PIXELS];
// The library's calls while the window is open.
const sdl_calls *lib = nullptr;

// True while the user-interface thread itself posts the window's events: its
// own posts need no wake, it is awake.
thread_local bool translating;

constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;

// The Windows virtual-key code of a keyboard key: arrows, letters, digits and
// Escape have theirs; every other key is 0, which no button uses.
int sdl_virtual_key(SDL_Keycode key) {
    switch (key) {
    case SDLK_UP:
        return VK_UP;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    default:
        break;
    }
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9)
        return '0' + (key - SDLK_0);
    return 0;
}

// The picture's size on the panel: a quarter turn lays it on its side.
int turned_width(int turn) {
    return turn == 90 || turn == 270 ? GX_HEIGHT : GX_WIDTH;
}

int turned_height(int turn) {
    return turn == 90 || turn == 270 ? GX_WIDTH : GX_HEIGHT;
}

// The kiosk's frame as the panel shows it, turned clockwise: kiosk pixel
// (x, y) lands at (H-1-y, x) for 90, (W-1-x, H-1-y) for 180 and (y, W-1-x)
// for 270 degrees. Each loop walks the source in order and the target by a
// fixed step, with no multiplication inside.
void turn_frame(int turn, const uint16_t *src, uint16_t *dst) {
    constexpr int W = GX_WIDTH;
    constexpr int H = GX_HEIGHT;
    switch (turn) {
    case 90: // target rows are H wide: pixel (x, y) at x * H + (H-1-y)
        for (int y = 0; y < H; y++) {
            uint16_t *out = dst + (H - 1 - y);
            for (int x = 0; x < W; x++, out += H)
                *out = *src++;
        }
        break;
    case 180:
        for (int i = GX_PIXELS - 1; i >= 0; i--)
            *dst++ = src[i];
        break;
    case 270: // pixel (x, y) at (W-1-x) * H + y
        for (int y = 0; y < H; y++) {
            uint16_t *out = dst + (W - 1) * H + y;
            for (int x = 0; x < W; x++, out -= H)
                *out = *src++;
        }
        break;
    default:
        std::copy(src, src + GX_PIXELS, dst);
        break;
    }
}

// A press on the panel, in the turned picture's coordinates, as a point of
// the kiosk's 240 x 320 screen.
LPARAM sdl_point(int u, int v) {
    // Presses outside the scaled picture (its black margins) land on its edge.
    u = std::clamp(u, 0, turned_width(sdl.turn) - 1);
    v = std::clamp(v, 0, turned_height(sdl.turn) - 1);
    int x = u;
    int y = v;
    switch (sdl.turn) {
    case 90:
        x = v;
        y = GX_HEIGHT - 1 - u;
        break;
    case 180:
        x = GX_WIDTH - 1 - u;
        y = GX_HEIGHT - 1 - v;
        break;
    case 270:
        x = GX_WIDTH - 1 - v;
        y = u;
        break;
    default:
        break;
    }
    return static_cast<LPARAM>((static_cast<uint32_t>(y) << 16) | static_cast<uint32_t>(x));
}

void sdl_render() {
    lib->SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
    lib->SDL_RenderClear(sdl.renderer);
    lib->SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
    lib->SDL_RenderPresent(sdl.renderer);
}

void sdl_post_close(HWND hwnd) {
    if (sdl.close_posted)
        return;
    sdl.close_posted = true;
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

void sdl_window_event(HWND hwnd, const SDL_WindowEvent &e) {
    switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        PostMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
        // The display was given up while inactive: what it shows is stale.
        InvalidateRect(hwnd, nullptr, FALSE);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        PostMessageW(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // The texture still holds the last frame; show it now, and let the
        // kiosk paint afresh.
        sdl_render();
        InvalidateRect(hwnd, nullptr, FALSE);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        sdl_post_close(hwnd);
        break;
    default:
        break;
    }
}

void sdl_translate(const SDL_Event &ev) {
    HWND hwnd = gx.hwnd.load();
    if (hwnd == nullptr)
        return;
    switch (ev.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // Touches arrive here too: SDL turns fingers into left-button events,
        // already mapped to the turned picture by the logical size.
        if (ev.button.button != SDL_BUTTON_LEFT)
            break;
        PostMessageW(hwnd, ev.type == SDL_MOUSEBUTTONDOWN ? WM_LBUTTONDOWN : WM_LBUTTONUP, 0,
                     sdl_point(ev.button.x, ev.button.y));
        break;
    case SDL_KEYDOWN:
        if (ev.key.repeat)
            break; // a held button is one press
        PostMessageW(hwnd, WM_KEYDOWN, static_cast<WPARAM>(sdl_virtual_key(ev.key.keysym.sym)), 1);
        break;
    case SDL_KEYUP:
        PostMessageW(hwnd, WM_KEYUP, static_cast<WPARAM>(sdl_virtual_key(ev.key.keysym.sym)), 1);
        break;
    case SDL_WINDOWEVENT:
        sdl_window_event(hwnd, ev.window);
        break;
    case SDL_QUIT:
        sdl_post_close(hwnd);
        break;
    default:
        break; // the wake-up event and everything else
    }
}

void sdl_wait(DWORD timeout_ms) {
    SDL_Event ev;
    int got;
    if (timeout_ms == INFINITE)
        got = lib->SDL_WaitEvent(&ev);
    else
        got = lib->SDL_WaitEventTimeout(&ev, timeout_ms > INT_MAX ? INT_MAX
                                                                  : static_cast<int>(timeout_ms));
    if (!got)
        return;
    translating = true;
    sdl_translate(ev);
    while (lib->SDL_PollEvent(&ev))
        sdl_translate(ev);
    translating = false;
}

void sdl_wake() {
    if (translating)
        return;
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_USEREVENT;
    lib->SDL_PushEvent(&ev);
}

constexpr platform_wait_hooks sdl_hooks = {sdl_wait, sdl_wake};

int sdl_env_int(const char *name, int fallback) {
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    return atoi(v);
}

// The largest whole scale, up to the one asked for, at which a window of
// the turned picture fits the display's usable area.
int fitting_scale(int asked, int turn) {
    int scale = asked < 1 ? 1 : asked;
    SDL_Rect usable;
    if (lib->SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (scale > 1 &&
               (turned_width(turn) * scale > usable.w || turned_height(turn) * scale > usable.h))
            scale--;
    }
    return scale;
}

// The texture, the logical size and (for a window) the window's size for a
// turn; false with the reason logged.
bool sdl_set_turn(int turn, platform_priority why) {
    if (sdl.texture != nullptr)
        lib->SDL_DestroyTexture(sdl.texture);
    sdl.turn = turn;
    int w = turned_width(turn);
    int h = turned_height(turn);
    // A logical size with whole-number scaling: the picture is centred, every
    // screen pixel is a square of equal pixels, and mouse positions come back
    // in the turned picture's coordinates.
    lib->SDL_RenderSetLogicalSize(sdl.renderer, w, h);
    lib->SDL_RenderSetIntegerScale(sdl.renderer, SDL_TRUE);
    sdl.texture = lib->SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_RGB565,
                                         SDL_TEXTUREACCESS_STREAMING, w, h);
    if (sdl.texture == nullptr) {
        platform_log(why, "display: SDL_CreateTexture failed: %s", lib->SDL_GetError());
        return false;
    }
    if (!sdl.fullscreen) {
        lib->SDL_SetWindowSize(sdl.window, w * sdl.scale, h * sdl.scale);
        lib->SDL_SetWindowPosition(sdl.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    return true;
}

void sdl_destroy() {
    if (sdl.texture != nullptr)
        lib->SDL_DestroyTexture(sdl.texture);
    if (sdl.renderer != nullptr)
        lib->SDL_DestroyRenderer(sdl.renderer);
    if (sdl.window != nullptr)
        lib->SDL_DestroyWindow(sdl.window);
    sdl = {};
    sdl_library_quit(SDL_INIT_VIDEO);
}

} // namespace

bool gx_sdl_open(HWND hwnd, bool required) {
    // Why no window opened is the reason of an error where one was asked
    // for, else of the warning that the kiosk runs headless.
    platform_priority why = required ? PLATFORM_ERR : PLATFORM_WARNING;
    (void)hwnd;
    sdl = {};
    lib = sdl_library();
    if (lib == nullptr) {
        platform_log(why, "display: SDL (libSDL2-2.0.so.0) cannot be loaded");
        return false;
    }
    lib->SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    lib->SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "1");
    if (sdl_library_init(SDL_INIT_VIDEO) != 0) {
        platform_log(why, "display: SDL_InitSubSystem failed: %s", lib->SDL_GetError());
        return false;
    }
    // Without a display SDL falls back to drawing nowhere; that is no window,
    // unless someone asked for such a driver by name (as the tests do).
    const char *driver = lib->SDL_GetCurrentVideoDriver();
    const char *asked = getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) &&
        (asked == nullptr || strcasecmp(asked, driver) != 0)) {
        platform_log(why, "display: SDL found no display, only its %s driver", driver);
        sdl_library_quit(SDL_INIT_VIDEO);
        return false;
    }

    bool fullscreen = sdl_env_int("CUPTALLY_FULLSCREEN", 0) == 1;
    int turn = gx.turn;
    int scale = fullscreen ? 1 : fitting_scale(sdl_env_int("CUPTALLY_SCALE", 2), turn);
    Uint32 flags = SDL_WINDOW_SHOWN;
    int x = SDL_WINDOWPOS_CENTERED;
    int y = SDL_WINDOWPOS_CENTERED;
    int width = turned_width(turn) * scale;
    int height = turned_height(turn) * scale;
    SDL_Rect bounds;
    if (fullscreen && lib->SDL_GetDisplayBounds(0, &bounds) == 0) {
        // The whole screen from the start: without a window manager nothing
        // else would resize the window to it.
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
        x = bounds.x;
        y = bounds.y;
        width = bounds.w;
        height = bounds.h;
    }
    sdl.window = lib->SDL_CreateWindow("Cuptally", x, y, width, height, flags);
    if (sdl.window == nullptr) {
        platform_log(why, "display: SDL_CreateWindow failed: %s", lib->SDL_GetError());
        sdl_destroy();
        return false;
    }
    sdl.renderer = lib->SDL_CreateRenderer(sdl.window, -1, 0);
    if (sdl.renderer == nullptr)
        sdl.renderer = lib->SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_SOFTWARE);
    if (sdl.renderer == nullptr) {
        platform_log(why, "display: SDL_CreateRenderer failed: %s", lib->SDL_GetError());
        sdl_destroy();
        return false;
    }
    sdl.fullscreen = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    sdl.scale = scale;
    if (!sdl_set_turn(turn, why)) {
        sdl_destroy();
        return false;
    }
    if (fullscreen)
        lib->SDL_ShowCursor(SDL_DISABLE); // a touch screen needs no pointer
    gx_sdl_present(gx.frame);             // black until the kiosk draws
    platform_set_wait_hooks(&sdl_hooks);
    return true;
}

void gx_sdl_present(const uint16_t *pixels) {
    if (sdl.texture == nullptr)
        return;
    if (sdl.turn != 0) {
        turn_frame(sdl.turn, pixels, turned);
        pixels = turned;
    }
    lib->SDL_UpdateTexture(sdl.texture, nullptr, pixels, turned_width(sdl.turn) * 2);
    sdl_render();
}

bool gx_sdl_turn(int turn) {
    if (sdl.renderer == nullptr || turn == sdl.turn)
        return true;
    return sdl_set_turn(turn, PLATFORM_ERR);
}

void gx_sdl_close() {
    platform_set_wait_hooks(nullptr);
    sdl_destroy();
}

void gx_sdl_raise() {
    if (sdl.window != nullptr)
        lib->SDL_RaiseWindow(sdl.window);
}
