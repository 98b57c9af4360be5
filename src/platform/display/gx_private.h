// Inside the platform only: the game API's state shared by its front (gx.cpp),
// its SDL window (gx_sdl.cpp) and the PNG writer (png.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/seam.h"
#include "platform/win_types.h"

constexpr int GX_WIDTH = 240;
constexpr int GX_HEIGHT = 320;
constexpr int GX_PIXELS = GX_WIDTH * GX_HEIGHT;

struct gx_state {
    std::atomic<HWND> hwnd;  // window that receives input; read by the screenshot waker
    bool open;               // between GXOpenDisplay and GXCloseDisplay
    bool suspended;          // GXSuspend given, GXResume not yet
    bool presented;          // last_frame holds a frame
    bool drawn;              // frame changed since it was last presented
    uint64_t presents;       // frames presented so far
    platform_backend active; // the back end in use (SDL may fall back to headless)
    int turn;                // the panel's picture turned clockwise: 0, 90, 180, 270
    alignas(64) uint16_t frame[GX_PIXELS]; // what GXBeginDraw hands out, row after row
    uint16_t last[GX_PIXELS];              // the last presented frame
};

extern gx_state gx;

// The SDL window. Open returns false when no window can be had, with the
// reason on standard error (at error priority where the window is required,
// else as a warning); the caller then fails or runs headless.
bool gx_sdl_open(HWND hwnd, bool required);
void gx_sdl_present(const uint16_t *pixels);
void gx_sdl_close();
// Turns the open window's picture (and its presses) to gx.turn's angle;
// false with the reason logged when the window cannot show it.
bool gx_sdl_turn(int turn);
void gx_sdl_raise();
