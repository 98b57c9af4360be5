// The span loops every primitive ends in: one row or column of pixels filled,
// blended or copied, and the ink of one glyph, stepping the frame buffer by
// a pitch with no multiplication per pixel. The plain loops are the
// reference; pixels that are adjacent in memory (pitch 2 or -2) go to the
// set of vector loops in use (gfx_span_loops.h), chosen once for this
// processor, and any other pitch to the plain loops.
#include <cstdint>
#include <cstring>

#include "display/font.h"
#include "display/gfx_span.h"
#include "display/gfx_span_loops.h"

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

void gfx_span_glyph_plain(uint8_t *p, const uint16_t *rows, int32_t nrows, int32_t row_pitch,
                          int32_t first, int32_t ncols, int32_t pitch, uint16_t color,
                          uint32_t weight, int32_t) {
    for (int32_t r = 0; r < nrows; r++, p += row_pitch) {
        uint16_t bits = rows[r];
        if (bits == 0) {
            continue;
        }
        uint8_t *px = p;
        for (int32_t k = 0; k < ncols; k++, px += pitch) {
            if (bits & glyph_bit[first + k]) {
                gfx_plot(px, color, weight);
            }
        }
    }
}

// --- The set of loops in use -----------------------------------------------------

namespace {

const gfx_span_loops *loops_of_isa(gfx_span_isa isa) {
    switch (isa) {
    case GFX_SPAN_VECTOR16:
        return &GFX_SPAN_VECTOR16_LOOPS;
    case GFX_SPAN_AVX2:
#if defined(__x86_64__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &GFX_SPAN_AVX2_LOOPS : nullptr;
#else
        return nullptr;
#endif
    default:
        return nullptr;
    }
}

gfx_span_isa fastest() {
    return loops_of_isa(GFX_SPAN_AVX2) != nullptr ? GFX_SPAN_AVX2 : GFX_SPAN_VECTOR16;
}

// Chosen before main, so that nothing draws with another set first; only the
// user-interface thread draws, and tests choose between draws.
gfx_span_isa active_isa = fastest();
const gfx_span_loops *active = loops_of_isa(active_isa);

// Start of a span of adjacent pixels in memory order: for a pitch of -2 the
// span runs down from p, and a fill or a blend with one colour does not care
// about direction.
uint16_t *lowest_pixel(uint8_t *p, int32_t n, int32_t pitch) {
    uint16_t *px = reinterpret_cast<uint16_t *>(p);
    return pitch > 0 ? px : px - (n - 1);
}

} // namespace

bool gfx_span_isa_available(gfx_span_isa isa) {
    return isa == GFX_SPAN_PLAIN || loops_of_isa(isa) != nullptr;
}

bool gfx_span_use(gfx_span_isa isa) {
    if (!gfx_span_isa_available(isa))
        return false;
    active_isa = isa;
    active = loops_of_isa(isa);
    return true;
}

gfx_span_isa gfx_span_in_use() {
    return active_isa;
}

const char *gfx_span_isa_name(gfx_span_isa isa) {
    switch (isa) {
    case GFX_SPAN_PLAIN:
        return "plain";
    case GFX_SPAN_VECTOR16:
        return "vector16";
    case GFX_SPAN_AVX2:
        return "avx2";
    default:
        return "unknown";
    }
}

// --- The loops the primitives call -------------------------------------------------

void gfx_span_fill(uint8_t *p, int32_t n, int32_t pitch, uint16_t color) {
    if (n <= 0) {
        return;
    }
    if (active != nullptr && (pitch == 2 || pitch == -2)) {
        active->fill(lowest_pixel(p, n, pitch), n, color);
        return;
    }
    gfx_span_fill_plain(p, n, pitch, color);
}

void gfx_span_blend(uint8_t *p, int32_t n, int32_t pitch, uint16_t color, uint32_t weight) {
    if (n <= 0) {
        return;
    }
    if (active != nullptr && (pitch == 2 || pitch == -2)) {
        active->blend(lowest_pixel(p, n, pitch), n, color, weight);
        return;
    }
    gfx_span_blend_plain(p, n, pitch, color, weight);
}

void gfx_span_copy(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src) {
    if (n <= 0) {
        return;
    }
    if (active != nullptr && pitch == 2) {
        active->copy(reinterpret_cast<uint16_t *>(p), n, src);
        return;
    }
    gfx_span_copy_plain(p, n, pitch, src);
}

void gfx_span_blend_copy(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src,
                         uint32_t weight) {
    if (n <= 0) {
        return;
    }
    if (active != nullptr && pitch == 2) {
        active->blend_copy(reinterpret_cast<uint16_t *>(p), n, src, weight);
        return;
    }
    gfx_span_blend_copy_plain(p, n, pitch, src, weight);
}

void gfx_span_glyph(uint8_t *p, const uint16_t *rows, int32_t nrows, int32_t row_pitch,
                    int32_t first, int32_t ncols, int32_t pitch, uint16_t color, uint32_t weight,
                    int32_t room) {
    // The vector loops ink opaque glyphs on adjacent pixels; translucent ink
    // and any other pitch take the plain loop, as does a glyph too close to
    // the clip's edge for the vector loop's window.
    if (active != nullptr && weight == 0 && pitch == 2 && ncols > 0 && first >= 0 &&
        first + ncols <= 16 &&
        active->glyph(reinterpret_cast<uint16_t *>(p), rows, nrows, row_pitch, first, ncols, color,
                      room))
        return;
    gfx_span_glyph_plain(p, rows, nrows, row_pitch, first, ncols, pitch, color, weight, room);
}
