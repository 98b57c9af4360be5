// A frame buffer in memory for the renderer tests: a display record built by
// hand over a vector, in the memory layouts a device may report (rows
// bottom-up, pixels right to left, or the screen turned so that x runs down
// memory), with an open bracket over the whole screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/gfx.h"

enum canvas_layout {
    CANVAS_PLAIN,         // rows top-down, pixels left to right
    CANVAS_BOTTOM_UP,     // frame_buffer at the last row, negative row pitch
    CANVAS_RIGHT_TO_LEFT, // frame_buffer at the end of the first row, pitch -2
    CANVAS_TURNED,        // x steps a whole column of memory, y steps one pixel
};

inline const char *canvas_layout_name(canvas_layout l) {
    switch (l) {
    case CANVAS_PLAIN:
        return "plain";
    case CANVAS_BOTTOM_UP:
        return "bottom_up";
    case CANVAS_RIGHT_TO_LEFT:
        return "right_to_left";
    case CANVAS_TURNED:
        return "turned";
    }
    return "?";
}

struct canvas {
    std::vector<uint16_t> mem;
    display disp;
};

inline void canvas_init(canvas *c, int32_t width, int32_t height, canvas_layout layout,
                        uint16_t background) {
    c->mem.assign(size_t(width) * size_t(height), background);
    c->disp = display{};
    c->disp.cxWidth = uint32_t(width);
    c->disp.cyHeight = uint32_t(height);
    c->disp.cBPP = 16;
    uint16_t *base = c->mem.data();
    switch (layout) {
    case CANVAS_PLAIN:
        c->disp.cbxPitch = 2;
        c->disp.cbyPitch = 2 * width;
        c->disp.frame_buffer = base;
        break;
    case CANVAS_BOTTOM_UP:
        c->disp.cbxPitch = 2;
        c->disp.cbyPitch = -2 * width;
        c->disp.frame_buffer = base + size_t(height - 1) * size_t(width);
        break;
    case CANVAS_RIGHT_TO_LEFT:
        c->disp.cbxPitch = -2;
        c->disp.cbyPitch = 2 * width;
        c->disp.frame_buffer = base + (width - 1);
        break;
    case CANVAS_TURNED:
        c->disp.cbxPitch = 2 * height;
        c->disp.cbyPitch = 2;
        c->disp.frame_buffer = base;
        break;
    }
    c->disp.draw_area = rect{0, 0, width, height};
}

inline uint16_t &canvas_at(canvas &c, int32_t x, int32_t y) {
    uint8_t *p = reinterpret_cast<uint8_t *>(c.disp.frame_buffer) + ptrdiff_t(y) * c.disp.cbyPitch +
                 ptrdiff_t(x) * c.disp.cbxPitch;
    return *reinterpret_cast<uint16_t *>(p);
}

// The screen as rows of logical pixels, top row first, whatever the layout.
inline std::vector<uint16_t> canvas_pixels(canvas &c) {
    std::vector<uint16_t> out;
    for (int32_t y = 0; y < int32_t(c.disp.cyHeight); y++) {
        for (int32_t x = 0; x < int32_t(c.disp.cxWidth); x++) {
            out.push_back(canvas_at(c, x, y));
        }
    }
    return out;
}

// Coordinates of every pixel that differs from the background, as "x,y" in
// row order: compact to compare and readable when a test fails.
inline std::vector<std::string> canvas_ink(canvas &c, uint16_t background) {
    std::vector<std::string> out;
    for (int32_t y = 0; y < int32_t(c.disp.cyHeight); y++) {
        for (int32_t x = 0; x < int32_t(c.disp.cxWidth); x++) {
            if (canvas_at(c, x, y) != background) {
                out.push_back(std::to_string(x) + "," + std::to_string(y));
            }
        }
    }
    return out;
}

constexpr canvas_layout ALL_CANVAS_LAYOUTS[] = {CANVAS_PLAIN, CANVAS_BOTTOM_UP,
                                                CANVAS_RIGHT_TO_LEFT, CANVAS_TURNED};

inline std::string canvas_param_name(const ::testing::TestParamInfo<canvas_layout> &p) {
    return canvas_layout_name(p.param);
}
