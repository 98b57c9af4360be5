// The display surface: the frame buffer taken from the game API, its
// geometry and the hardware buttons' key codes, the draw bracket inside which
// the frame buffer may be written, and the eight logical buttons.
#pragma once

#include <cstdint>

#include "platform/gx.h"
#include "state/records.h"

struct display {
    uint32_t cxWidth;       // display width in pixels
    uint32_t cyHeight;      // display height in pixels
    int32_t cbxPitch;       // bytes from a pixel to its right-hand neighbour; may be negative
    int32_t cbyPitch;       // bytes from a pixel to the pixel below; may be negative
    int32_t cBPP;           // bits per pixel; recorded, never examined
    uint32_t ffFormat;      // pixel-format flags; recorded, never examined
    GXKeyList keys;         // key codes of up, down, left, right, A, B, C, Start
    uint16_t *frame_buffer; // pixel (0, 0) while a draw bracket is open; null otherwise
    rect draw_area;         // what the current (or last) bracket may touch
};

enum logical_key {
    KEY_NONE = 0,
    KEY_UP = 1,
    KEY_DOWN = 2,
    KEY_LEFT = 3,
    KEY_RIGHT = 4,
    KEY_A = 5,
    KEY_B = 6,
    KEY_C = 7,
    KEY_START = 8,
};

DWORD display_open(HWND window, display **out);
void display_close(display *d);
DWORD display_begin_draw(display *d, const rect *area);
DWORD display_end_draw(display *d);
DWORD display_suspend(display *d);
DWORD display_resume(display *d);
void display_get_size(const display *d, uint32_t *width, uint32_t *height, int32_t *bpp);
void display_map_key(const display *d, uint32_t key_code, logical_key *out);
