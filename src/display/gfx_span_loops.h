// Inside the renderer only: one set of span loops for pixels adjacent in
// memory (a pitch of 2 bytes), as each file of vector code provides it, and
// the sets this build has. gfx_span.cpp picks one and handles every other
// pitch with the plain loops.
#pragma once

#include <cstddef>
#include <cstdint>

struct gfx_span_loops {
    // n >= 1 pixels from px upwards in memory.
    void (*fill)(uint16_t *px, int32_t n, uint16_t color);
    void (*blend)(uint16_t *px, int32_t n, uint16_t color, uint32_t weight);
    void (*copy)(uint16_t *px, int32_t n, const uint16_t *src);
    void (*blend_copy)(uint16_t *px, int32_t n, const uint16_t *src, uint32_t weight);
    // Opaque ink of a glyph, rows row_pitch bytes apart, columns first to
    // first + ncols - 1 of 16 (1 <= ncols, first + ncols <= 16); false, with
    // nothing written, when room (the pixels from px the caller may touch
    // along a row) is less than the loop's window.
    bool (*glyph)(uint16_t *px, const uint16_t *rows, int32_t nrows, ptrdiff_t row_pitch,
                  int32_t first, int32_t ncols, uint16_t color, int32_t room);
};

// The compiler's 16-byte vectors (gfx_span_vector16.cpp).
extern const gfx_span_loops GFX_SPAN_VECTOR16_LOOPS;
#if defined(__x86_64__)
// AVX2's 32-byte vectors (gfx_span_avx2.cpp, the only file built for AVX2):
// called only where the processor has AVX2.
extern const gfx_span_loops GFX_SPAN_AVX2_LOOPS;
#endif
