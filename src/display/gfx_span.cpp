// The span loops every primitive ends in: one row or column of pixels filled,
// blended or copied, and the ink of one glyph, stepping the frame buffer by
// a pitch with no multiplication per pixel. The plain loops are the
// reference; the fast ones treat pixels that are adjacent in memory (pitch 2
// or -2) eight at a time in the compiler's 16-byte vectors, which become
// SSE2 on x86-64 and NEON on ARM, and fall back to the plain loops for any
// other pitch.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/font.h"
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

// --- Fast loops -------------------------------------------------------------------

namespace {

// Eight pixels in one vector register. Loads and stores go through memcpy:
// the frame buffer is only 2-byte aligned, and the compiler turns a 16-byte
// memcpy into a single unaligned move.
using v8u16 = uint16_t __attribute__((vector_size(16)));
constexpr int32_t LANES = 8;

inline v8u16 load8(const uint16_t *px) {
    v8u16 v;
    std::memcpy(&v, px, sizeof v);
    return v;
}

inline void store8(uint16_t *px, v8u16 v) {
    std::memcpy(px, &v, sizeof v);
}

inline v8u16 splat(uint16_t value) {
    return v8u16{} + value;
}

// Start of a span of adjacent pixels in memory order: for a pitch of -2 the
// span runs down from p, and a fill or a blend with one colour does not care
// about direction.
uint16_t *lowest_pixel(uint8_t *p, int32_t n, int32_t pitch) {
    uint16_t *px = reinterpret_cast<uint16_t *>(p);
    return pitch > 0 ? px : px - (n - 1);
}

// The high 16 bits of each lane's 32-bit product.
inline v8u16 mulhi8(v8u16 a, v8u16 b) {
#if defined(__SSE2__)
    return reinterpret_cast<v8u16>(
        _mm_mulhi_epu16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    using v8u32 = uint32_t __attribute__((vector_size(32)));
    v8u32 wide = __builtin_convertvector(a, v8u32) * __builtin_convertvector(b, v8u32);
    return __builtin_convertvector(wide >> 16, v8u16);
#endif
}

// A colour's channels weighted once for a whole span, in the forms blend8
// wants: red in place times 8, green and blue as small numbers, and the
// screen's weight 256 - w as it is and, for red, times 256.
struct weighted {
    v8u16 r8, g, b, inv, inv256;
};

weighted weigh(uint16_t color, uint32_t weight) {
    return weighted{splat(static_cast<uint16_t>(((color >> 11) * weight) << 3)),
                    splat(static_cast<uint16_t>(((color >> 5) & 0x3F) * weight)),
                    splat(static_cast<uint16_t>((color & 0x1F) * weight)),
                    splat(static_cast<uint16_t>(256 - weight)),
                    splat(static_cast<uint16_t>((256 - weight) << 8))};
}

// blend565 on eight pixels. Each channel's weighted sum c * w + p * (256 - w)
// is at most 63 x 256 and fits 16 bits; floor(sum / 256) put back in place
// equals blend565's masked in-place result. Red stays in place: its high
// product with (256 - w) x 256 is p * (256 - w) x 8 exactly, and its sum,
// below 2^13 before the factor 8, still fits. Vector units have fewer
// shifters than multipliers and logic units, so red costs no shift at all.
inline v8u16 blend8(v8u16 p, const weighted &c) {
    v8u16 r = (mulhi8(p & 0xF800, c.inv256) + c.r8) & 0xF800;
    v8u16 g = ((((p >> 5) & 0x3F) * c.inv + c.g) >> 3) & 0x07E0;
    v8u16 b = ((p & 0x1F) * c.inv + c.b) >> 8;
    return r | g | b;
}

void fill_adjacent(uint16_t *px, int32_t n, uint16_t color) {
    // Pixels up to a 16-byte boundary one by one, so that the stores of the
    // long middle never straddle a cache line.
    while (n > 0 && (reinterpret_cast<uintptr_t>(px) & 15) != 0) {
        *px++ = color;
        n--;
    }
    v8u16 v = splat(color);
    for (; n >= 4 * LANES; n -= 4 * LANES, px += 4 * LANES) {
        store8(px, v);
        store8(px + LANES, v);
        store8(px + 2 * LANES, v);
        store8(px + 3 * LANES, v);
    }
    for (; n >= LANES; n -= LANES, px += LANES) {
        store8(px, v);
    }
    for (; n > 0; n--) {
        *px++ = color;
    }
}

// A loop of its own rather than memcpy: for a screenful the C library
// switches to a string-move instruction that some processors run slower
// than plain vector moves. The stores are aligned as in the fill.
void copy_adjacent(uint16_t *px, int32_t n, const uint16_t *src) {
    while (n > 0 && (reinterpret_cast<uintptr_t>(px) & 15) != 0) {
        *px++ = *src++;
        n--;
    }
    for (; n >= 4 * LANES; n -= 4 * LANES, px += 4 * LANES, src += 4 * LANES) {
        v8u16 a = load8(src), b = load8(src + LANES);
        v8u16 c = load8(src + 2 * LANES), d = load8(src + 3 * LANES);
        store8(px, a);
        store8(px + LANES, b);
        store8(px + 2 * LANES, c);
        store8(px + 3 * LANES, d);
    }
    for (; n >= LANES; n -= LANES, px += LANES, src += LANES) {
        store8(px, load8(src));
    }
    for (; n > 0; n--) {
        *px++ = *src++;
    }
}

void blend_adjacent(uint16_t *px, int32_t n, uint16_t color, uint32_t weight) {
    weighted c = weigh(color, weight);
    if (n < LANES) {
        // A short span in a vector of its own.
        v8u16 few = {};
        std::memcpy(&few, px, size_t(n) * sizeof(uint16_t));
        few = blend8(few, c);
        std::memcpy(px, &few, size_t(n) * sizeof(uint16_t));
        return;
    }
    // The last eight pixels are blended first, from the screen as it was,
    // and stored last: where they overlap the vectors before them they
    // write what those wrote, so no pixel is blended twice and no tail is
    // left to do one by one.
    uint16_t *last = px + (n - LANES);
    v8u16 tail = blend8(load8(last), c);
    for (; n >= LANES; n -= LANES, px += LANES) {
        store8(px, blend8(load8(px), c));
    }
    store8(last, tail);
}

void blend_copy_adjacent(uint16_t *px, int32_t n, const uint16_t *src, uint32_t weight) {
    weighted c = weigh(0, weight);
    v8u16 w = splat(static_cast<uint16_t>(weight));
    auto one = [&](v8u16 p, v8u16 s) {
        c.r8 = ((s >> 11) * w) << 3;
        c.g = ((s >> 5) & 0x3F) * w;
        c.b = (s & 0x1F) * w;
        return blend8(p, c);
    };
    for (; n >= LANES; n -= LANES, px += LANES, src += LANES) {
        store8(px, one(load8(px), load8(src)));
    }
    if (n > 0) {
        v8u16 tail = {}, s = {};
        std::memcpy(&tail, px, size_t(n) * sizeof(uint16_t));
        std::memcpy(&s, src, size_t(n) * sizeof(uint16_t));
        tail = one(tail, s);
        std::memcpy(px, &tail, size_t(n) * sizeof(uint16_t));
    }
}

// Ink lanes of a glyph row: bit 15 of bits is the first pixel.
inline v8u16 ink_mask(uint16_t bits, v8u16 lane_bits) {
    return reinterpret_cast<v8u16>((splat(bits) & lane_bits) == lane_bits);
}

} // namespace

void gfx_span_fill(uint8_t *p, int32_t n, int32_t pitch, uint16_t color) {
    if (n <= 0) {
        return;
    }
    if (pitch == 2 || pitch == -2) {
        fill_adjacent(lowest_pixel(p, n, pitch), n, color);
        return;
    }
    gfx_span_fill_plain(p, n, pitch, color);
}

void gfx_span_blend(uint8_t *p, int32_t n, int32_t pitch, uint16_t color, uint32_t weight) {
    if (n <= 0) {
        return;
    }
    if (pitch == 2 || pitch == -2) {
        blend_adjacent(lowest_pixel(p, n, pitch), n, color, weight);
        return;
    }
    gfx_span_blend_plain(p, n, pitch, color, weight);
}

void gfx_span_copy(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src) {
    if (n <= 0) {
        return;
    }
    if (pitch == 2) {
        copy_adjacent(reinterpret_cast<uint16_t *>(p), n, src);
        return;
    }
    gfx_span_copy_plain(p, n, pitch, src);
}

void gfx_span_blend_copy(uint8_t *p, int32_t n, int32_t pitch, const uint16_t *src,
                         uint32_t weight) {
    if (n <= 0) {
        return;
    }
    if (pitch == 2) {
        blend_copy_adjacent(reinterpret_cast<uint16_t *>(p), n, src, weight);
        return;
    }
    gfx_span_blend_copy_plain(p, n, pitch, src, weight);
}

void gfx_span_glyph(uint8_t *p, const uint16_t *rows, int32_t nrows, int32_t row_pitch,
                    int32_t first, int32_t ncols, int32_t pitch, uint16_t color, uint32_t weight,
                    int32_t room) {
    // Opaque ink on adjacent pixels: each row is one read and one write of
    // eight or sixteen pixels, ink where the row's bits say and the screen
    // elsewhere, with no branch on the bits. The window may reach past the
    // glyph, never past room, the pixels the caller may touch.
    int32_t window = ncols <= LANES ? LANES : 2 * LANES;
    if (weight != 0 || pitch != 2 || ncols <= 0 || first < 0 || first + ncols > 2 * LANES ||
        room < window) {
        gfx_span_glyph_plain(p, rows, nrows, row_pitch, first, ncols, pitch, color, weight, room);
        return;
    }
    const v8u16 left_bits = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100};
    const v8u16 right_bits = {0x0080, 0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001};
    // Columns past ncols are never ink, whatever the row word holds there.
    const uint16_t columns = static_cast<uint16_t>(0xFFFF0000u >> ncols);
    const v8u16 ink_color = splat(color);
    for (int32_t r = 0; r < nrows; r++, p += row_pitch) {
        uint16_t bits = static_cast<uint16_t>(rows[r] << first) & columns;
        uint16_t *px = reinterpret_cast<uint16_t *>(p);
        v8u16 m = ink_mask(bits, left_bits);
        store8(px, (load8(px) & ~m) | (ink_color & m));
        if (window > LANES) {
            m = ink_mask(bits, right_bits);
            store8(px + LANES, (load8(px + LANES) & ~m) | (ink_color & m));
        }
    }
}
