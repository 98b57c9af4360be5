// The span loops every primitive ends in: one row or column of pixels filled,
// blended or copied, stepping the frame buffer by a pitch with no
// multiplication per pixel. The plain loops are the reference; the fast ones
// treat a row whose pixels are adjacent in memory (pitch 2 or -2) as an
// array the compiler can widen, and take the colour's share of a blend out
// of the loop.
#include <cstring>

#include "display/gfx_span.h"

// --- Reference loops ----------------------------------------------------------

void gfx_span_fill_plain(uint8_t *p, int32_t n, int32_t pitch, uint16_t color) {
    for (int32_t i = 0; i < n; i++, p += pitch) {
        *reinterpret_cast<uint16_t *>(p) = color;
    }
}

void gfx_span_blend_plain(uint8_t *p, int32_t n, int32_t pitch, uint16_t color, uint32_t weight) {
    for (int32_t i = 0; i < n; i++, p += pitch) {
        uint16_t *px = reinterpret_cast<uint16_t *>(p);
        *px = blend565(color, *px, weight);
    }
}

void gfx_span_copy_plain(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src) {
    for (int32_t i = 0; i < n; i++, p += pitch) {
        *reinterpret_cast<uint16_t *>(p) = src[i];
    }
}

void gfx_span_blend_copy_plain(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src,
                               uint32_t weight) {
    for (int32_t i = 0; i < n; i++, p += pitch) {
        uint16_t *px = reinterpret_cast<uint16_t *>(p);
        *px = blend565(src[i], *px, weight);
    }
}

// --- Fast loops -------------------------------------------------------------------

// Start of a span of adjacent pixels in memory order: for a pitch of -2 the
// span runs down from p, and a uniform fill does not care about direction.
static uint16_t *lowest_pixel(uint8_t *p, int32_t n, int32_t pitch) {
    uint16_t *px = reinterpret_cast<uint16_t *>(p);
    return pitch > 0 ? px : px - (n - 1);
}

void gfx_span_fill(uint8_t *p, int32_t n, int32_t pitch, uint16_t color) {
    if (n <= 0) {
        return;
    }
    if (pitch == 2 || pitch == -2) {
        uint16_t *px = lowest_pixel(p, n, pitch);
        for (int32_t i = 0; i < n; i++) {
            px[i] = color;
        }
        return;
    }
    gfx_span_fill_plain(p, n, pitch, color);
}

// One blended pixel with the colour's channels already weighted: the same
// per-channel sums as blend565, so the results are identical.
static inline uint16_t blend_weighted(uint32_t cr, uint32_t cg, uint32_t cb, uint32_t inv,
                                      uint32_t pixel) {
    uint32_t r = ((cr + (pixel & 0xF800u) * inv) >> 8) & 0xF800u;
    uint32_t g = ((cg + (pixel & 0x07E0u) * inv) >> 8) & 0x07E0u;
    uint32_t b = ((cb + (pixel & 0x001Fu) * inv) >> 8) & 0x001Fu;
    return static_cast<uint16_t>(r | g | b);
}

// Adjacent pixels blended with the colour's weighted channels taken out of
// the loop. Each channel is worked as a small number (at most 63 x 256 fits
// 16 bits), which gives the same floor as blending it in place under its
// mask. Blocks of a fixed count let the compiler use vector registers at -O2;
// the tail goes one by one.
static void blend_adjacent(uint16_t *px, int32_t n, uint16_t color, uint32_t weight) {
    constexpr int32_t BLOCK = 16;
    uint16_t cr = static_cast<uint16_t>((color >> 11) * weight);
    uint16_t cg = static_cast<uint16_t>(((color >> 5) & 0x3F) * weight);
    uint16_t cb = static_cast<uint16_t>((color & 0x1F) * weight);
    uint16_t inv = static_cast<uint16_t>(256 - weight);
    auto one = [=](uint16_t p) {
        uint16_t r = static_cast<uint16_t>(cr + (p >> 11) * inv) >> 8;
        uint16_t g = static_cast<uint16_t>(cg + ((p >> 5) & 0x3F) * inv) >> 8;
        uint16_t b = static_cast<uint16_t>(cb + (p & 0x1F) * inv) >> 8;
        return static_cast<uint16_t>((r << 11) | (g << 5) | b);
    };
    int32_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        uint16_t *block = px + i;
        for (int32_t k = 0; k < BLOCK; k++) {
            block[k] = one(block[k]);
        }
    }
    for (; i < n; i++) {
        px[i] = one(px[i]);
    }
}

void gfx_span_blend(uint8_t *p, int32_t n, int32_t pitch, uint16_t color, uint32_t weight) {
    if (n <= 0) {
        return;
    }
    if (pitch == 2 || pitch == -2) {
        blend_adjacent(lowest_pixel(p, n, pitch), n, color, weight);
        return;
    }
    uint32_t cr = (color & 0xF800u) * weight;
    uint32_t cg = (color & 0x07E0u) * weight;
    uint32_t cb = (color & 0x001Fu) * weight;
    uint32_t inv = 256 - weight;
    for (int32_t i = 0; i < n; i++, p += pitch) {
        uint16_t *px = reinterpret_cast<uint16_t *>(p);
        *px = blend_weighted(cr, cg, cb, inv, *px);
    }
}

void gfx_span_copy(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src) {
    if (n <= 0) {
        return;
    }
    if (pitch == 2) {
        std::memcpy(p, src, size_t(n) * sizeof(uint16_t));
        return;
    }
    gfx_span_copy_plain(p, n, pitch, src);
}

void gfx_span_blend_copy(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src,
                         uint32_t weight) {
    if (n <= 0) {
        return;
    }
    uint32_t inv = 256 - weight;
    if (pitch == 2) {
        uint16_t *px = reinterpret_cast<uint16_t *>(p);
        for (int32_t i = 0; i < n; i++) {
            uint32_t s = src[i];
            px[i] = blend_weighted((s & 0xF800u) * weight, (s & 0x07E0u) * weight,
                                   (s & 0x001Fu) * weight, inv, px[i]);
        }
        return;
    }
    gfx_span_blend_copy_plain(p, n, pitch, src, weight);
}
