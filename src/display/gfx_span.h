// The renderer's inner loops, shared by the primitives and the text code:
// pixel addresses, the effective clip, the span loops that write one row (or
// column) of pixels, and the loop that inks one glyph. Each loop has a plain
// reference version; the primitives use the fastest set of loops this
// processor runs (chosen once, at start), and a test checks every set
// against the plain loops pixel for pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/gfx.h"

// Address of pixel (x, y): signed byte offsets, formed wide so that a
// negative pitch or a large coordinate never wraps.
inline uint8_t *gfx_pixel_address(const display *d, int32_t x, int32_t y) {
    return reinterpret_cast<uint8_t *>(d->frame_buffer) + static_cast<ptrdiff_t>(y) * d->cbyPitch +
           static_cast<ptrdiff_t>(x) * d->cbxPitch;
}

inline void gfx_plot(uint8_t *p, uint16_t color, uint32_t weight) {
    uint16_t *px = reinterpret_cast<uint16_t *>(p);
    *px = weight == 0 ? color : blend565(color, *px, weight);
}

// n pixels from p, stepping pitch bytes: the colour stored, or blended with
// weight 1-255.
void gfx_span_fill(uint8_t *p, int32_t n, int32_t pitch, uint16_t color);
void gfx_span_blend(uint8_t *p, int32_t n, int32_t pitch, uint16_t color, uint32_t weight);
// n source pixels to p, stepping pitch bytes: copied, or blended with weight 1-255.
void gfx_span_copy(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src);
void gfx_span_blend_copy(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src,
                         uint32_t weight);

// The ink of one glyph: nrows rows from p, row_pitch bytes apart; in each,
// ncols pixels stepping pitch bytes, pixel k set in the colour (blended with
// weight 1-255, or stored for 0) where its row word has bit glyph_bit[first +
// k]. room is how many pixels from p along the row the caller may touch
// (ink or not); the fast loop may rewrite unchanged pixels up to that far.
void gfx_span_glyph(uint8_t *p, const uint16_t *rows, int32_t nrows, int32_t row_pitch,
                    int32_t first, int32_t ncols, int32_t pitch, uint16_t color, uint32_t weight,
                    int32_t room);

// The reference loops the faster ones must match.
void gfx_span_fill_plain(uint8_t *p, int32_t n, int32_t pitch, uint16_t color);
void gfx_span_blend_plain(uint8_t *p, int32_t n, int32_t pitch, uint16_t color, uint32_t weight);
void gfx_span_copy_plain(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src);
void gfx_span_blend_copy_plain(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src,
                               uint32_t weight);
void gfx_span_glyph_plain(uint8_t *p, const uint16_t *rows, int32_t nrows, int32_t row_pitch,
                          int32_t first, int32_t ncols, int32_t pitch, uint16_t color,
                          uint32_t weight, int32_t room);

// The sets of loops for pixels adjacent in memory, by the vectors they use:
// none (the plain loops above), the compiler's 16-byte vectors (SSE2 on
// x86-64, NEON on ARM), and 32-byte AVX2 vectors (x86-64 only).
enum gfx_span_isa : int32_t {
    GFX_SPAN_PLAIN = 0,
    GFX_SPAN_VECTOR16 = 1,
    GFX_SPAN_AVX2 = 2,
};
constexpr int32_t GFX_SPAN_ISAS = 3;

// Whether this build and this processor can run the set.
bool gfx_span_isa_available(gfx_span_isa isa);
// The set every primitive uses from now on; false (and no change) when it
// is not available. Start-up leaves the fastest available one in use; tests
// and the benchmarks choose others.
bool gfx_span_use(gfx_span_isa isa);
gfx_span_isa gfx_span_in_use();
// "plain", "vector16", "avx2".
const char *gfx_span_isa_name(gfx_span_isa isa);
