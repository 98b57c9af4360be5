// The drawing context and the RGB565 primitives: runs, lines, outlines,
// filled rectangles and image copies, clipped and alpha-blended.
#pragma once

#include <cstdint>

#include "display/display.h"

struct font;
struct glyph;

struct gfx_context {
    display *disp;              // the display drawn on; not owned
    rect clip;                  // the context's clip rectangle
    uint16_t fg_alpha;          // blend weight of the foreground; 0 = opaque
    uint16_t fg_color;          // RGB565: runs, lines, outlines, text
    uint16_t fill_alpha;        // blend weight of fills and image copies; 0 = opaque
    uint16_t fill_color;        // RGB565 of filled rectangles
    const font *fnt;            // current font; null until one is set; not owned
    const glyph *default_glyph; // drawn for characters the font lacks
};

struct image {
    int32_t width;
    int32_t height;
    // width x height RGB565, top row first; on a 16-byte boundary like the
    // frame buffer, so that a copy moves whole aligned vectors
    alignas(16) uint16_t pixels[];
};

DWORD rect_intersect(const rect &a, const rect &b, rect *out);
void rect_union(const rect &a, const rect &b, rect *out);
uint16_t blend565(uint16_t color, uint16_t pixel, uint32_t weight);

DWORD image_alloc(int32_t width, int32_t height, image **out);
DWORD image_copy(const image *src, image **out);
void image_free(image *img);

DWORD gfx_create(display *d, gfx_context **out);
void gfx_free(gfx_context *gc);
void gfx_set_color(gfx_context *gc, uint32_t argb);
void gfx_set_fill_color(gfx_context *gc, uint32_t argb);
void gfx_set_clip(gfx_context *gc, const rect *clip);
// The context clip cut by the bracket's draw area and by the display itself:
// where a primitive may draw now. False when nothing can be drawn (no bracket
// open, or an empty result).
bool gfx_effective_clip(const gfx_context *gc, rect *out);

void gfx_hline(gfx_context *gc, int32_t x, int32_t y, int32_t length, const rect &clip);
void gfx_vline(gfx_context *gc, int32_t x, int32_t y, int32_t length, const rect &clip);
void gfx_line(gfx_context *gc, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gfx_frame_rect(gfx_context *gc, int32_t x, int32_t y, int32_t width, int32_t height);
void gfx_fill_rect(gfx_context *gc, int32_t x, int32_t y, int32_t width, int32_t height);
void gfx_draw_image(gfx_context *gc, int32_t x, int32_t y, const image *img);
