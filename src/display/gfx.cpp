// The drawing context and what it rests on: rectangle arithmetic, colour
// conversion and blending, RGB565 images, and the effective clip.
#include <cstdlib>
#include <cstring>

#include "display/font.h"
#include "display/gfx_span.h"
#include "platform/fault.h"
#include "platform/kernel.h"

DWORD rect_intersect(const rect &a, const rect &b, rect *out) {
    int32_t x = a.x > b.x ? a.x : b.x;
    int32_t y = a.y > b.y ? a.y : b.y;
    int64_t ar = int64_t{a.x} + a.width, br = int64_t{b.x} + b.width;
    int64_t ab = int64_t{a.y} + a.height, bb = int64_t{b.y} + b.height;
    int32_t width = static_cast<int32_t>((ar < br ? ar : br) - x);
    int32_t height = static_cast<int32_t>((ab < bb ? ab : bb) - y);
    // Empty in one dimension only still counts as an intersection: every
    // primitive then finds an empty column or row range and draws nothing.
    if (width <= 0 && height <= 0) {
        return ERROR_BAD_ARGUMENTS;
    }
    if (out) {
        *out = rect{x, y, width, height};
    }
    return 0;
}

void rect_union(const rect &a, const rect &b, rect *out) {
    int32_t x = a.x < b.x ? a.x : b.x;
    int32_t y = a.y < b.y ? a.y : b.y;
    int64_t ar = int64_t{a.x} + a.width, br = int64_t{b.x} + b.width;
    int64_t ab = int64_t{a.y} + a.height, bb = int64_t{b.y} + b.height;
    if (out) {
        *out = rect{x, y, static_cast<int32_t>((ar > br ? ar : br) - x),
                    static_cast<int32_t>((ab > bb ? ab : bb) - y)};
    }
}

uint16_t blend565(uint16_t color, uint16_t pixel, uint32_t weight) {
    uint32_t inv = 256 - weight;
    uint32_t r = (((color & 0xF800u) * weight + (pixel & 0xF800u) * inv) >> 8) & 0xF800u;
    uint32_t g = (((color & 0x07E0u) * weight + (pixel & 0x07E0u) * inv) >> 8) & 0x07E0u;
    uint32_t b = (((color & 0x001Fu) * weight + (pixel & 0x001Fu) * inv) >> 8) & 0x001Fu;
    return static_cast<uint16_t>(r | g | b);
}

static uint16_t rgb565_of(uint32_t argb) {
    return static_cast<uint16_t>(((argb & 0xF80000u) >> 8) | ((argb & 0xFC00u) >> 5) |
                                 ((argb & 0xF8u) >> 3));
}

DWORD image_alloc(int32_t width, int32_t height, image **out) {
    *out = nullptr;
    if (width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    // At most 65535 x 65535 from a file header: the count needs 64 bits.
    uint64_t count = uint64_t(width) * uint64_t(height);
    uint64_t bytes = sizeof(image) + count * sizeof(uint16_t);
    void *block = bytes <= SIZE_MAX / 2 ? platform_malloc(static_cast<size_t>(bytes)) : nullptr;
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    image *img = static_cast<image *>(block);
    img->width = width;
    img->height = height;
    *out = img;
    return 0;
}

DWORD image_copy(const image *src, image **out) {
    image *copy = nullptr;
    DWORD err = image_alloc(src->width, src->height, &copy);
    if (err != 0) {
        *out = nullptr;
        return err;
    }
    std::memcpy(copy->pixels, src->pixels,
                size_t(src->width) * size_t(src->height) * sizeof(uint16_t));
    *out = copy;
    return 0;
}

void image_free(image *img) {
    std::free(img);
}

DWORD gfx_create(display *d, gfx_context **out) {
    *out = nullptr;
    gfx_context *gc = static_cast<gfx_context *>(platform_calloc(1, sizeof(gfx_context)));
    if (!gc) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    gc->disp = d;
    gc->default_glyph = &empty_glyph;
    gfx_set_clip(gc, nullptr);
    *out = gc;
    return 0;
}

void gfx_free(gfx_context *gc) {
    std::free(gc);
}

void gfx_set_color(gfx_context *gc, uint32_t argb) {
    gc->fg_alpha = static_cast<uint16_t>(argb >> 24);
    gc->fg_color = rgb565_of(argb);
}

void gfx_set_fill_color(gfx_context *gc, uint32_t argb) {
    gc->fill_alpha = static_cast<uint16_t>(argb >> 24);
    gc->fill_color = rgb565_of(argb);
}

void gfx_set_clip(gfx_context *gc, const rect *clip) {
    if (clip) {
        gc->clip = *clip;
        return;
    }
    uint32_t width = 0, height = 0;
    display_get_size(gc->disp, &width, &height, nullptr);
    gc->clip = rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

bool gfx_effective_clip(const gfx_context *gc, rect *out) {
    const display *d = gc->disp;
    if (!d || !d->frame_buffer) {
        return false; // outside a draw bracket nothing may be written
    }
    rect c;
    if (rect_intersect(gc->clip, d->draw_area, &c) != 0) {
        return false;
    }
    // Neither the clip nor the draw area is checked against the display when
    // set; cutting here keeps a stray rectangle from writing past the frame
    // buffer. Within the display this changes nothing.
    rect screen = {0, 0, static_cast<int32_t>(d->cxWidth), static_cast<int32_t>(d->cyHeight)};
    if (c.width <= 0 || c.height <= 0 || rect_intersect(c, screen, &c) != 0 || c.width <= 0 ||
        c.height <= 0) {
        return false;
    }
    *out = c;
    return true;
}
