// The span loops for adjacent pixels on vectors of L 16-bit lanes, written
// once and built once per instruction set: with 8 lanes in the compiler's
// 16-byte vectors (gfx_span_vector16.cpp) and with 16 lanes for AVX2
// (gfx_span_avx2.cpp). Included only by those two files.
//
// Everything here has internal linkage on purpose: a function built for
// AVX2 must never be the copy that code for any processor links to, as the
// one out-of-line copy of a shared inline function could be.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "display/gfx_span_loops.h"

namespace {

template <int L> struct lanes;
template <> struct lanes<8> {
    using type = uint16_t __attribute__((vector_size(16)));
    using wide = uint32_t __attribute__((vector_size(32)));
};
template <> struct lanes<16> {
    using type = uint16_t __attribute__((vector_size(32)));
    using wide = uint32_t __attribute__((vector_size(64)));
};
template <int L> using vec = typename lanes<L>::type;

// Loads and stores go through memcpy: the frame buffer is only 2-byte
// aligned, and the compiler turns a vector-sized memcpy into one unaligned
// move.
template <int L> inline vec<L> load(const uint16_t *px) {
    vec<L> v;
    std::memcpy(&v, px, sizeof v);
    return v;
}

template <int L> inline void store(uint16_t *px, vec<L> v) {
    std::memcpy(px, &v, sizeof v);
}

template <int L> inline vec<L> splat(uint16_t value) {
    return vec<L>{} + value;
}

// The high 16 bits of each lane's 32-bit product.
template <int L> inline vec<L> mulhi(vec<L> a, vec<L> b) {
#if defined(__AVX2__)
    if constexpr (L == 16)
        return reinterpret_cast<vec<L>>(
            _mm256_mulhi_epu16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
#endif
#if defined(__SSE2__)
    if constexpr (L == 8)
        return reinterpret_cast<vec<L>>(
            _mm_mulhi_epu16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#endif
    using wide = typename lanes<L>::wide;
    wide product = __builtin_convertvector(a, wide) * __builtin_convertvector(b, wide);
    return __builtin_convertvector(product >> 16, vec<L>);
}

// A colour's channels weighted once for a whole span, in the forms blend
// wants: red in place times 8, green and blue as small numbers, and the
// screen's weight 256 - w as it is and, for red, times 256.
template <int L> struct weighted { vec<L> r8, g, b, inv, inv256; };

template <int L> inline weighted<L> weigh(uint16_t color, uint32_t weight) {
    return weighted<L>{splat<L>(static_cast<uint16_t>(((color >> 11) * weight) << 3)),
                       splat<L>(static_cast<uint16_t>(((color >> 5) & 0x3F) * weight)),
                       splat<L>(static_cast<uint16_t>((color & 0x1F) * weight)),
                       splat<L>(static_cast<uint16_t>(256 - weight)),
                       splat<L>(static_cast<uint16_t>((256 - weight) << 8))};
}

// blend565 on L pixels. Each channel's weighted sum c * w + p * (256 - w)
// is at most 63 x 256 and fits 16 bits; floor(sum / 256) put back in place
// equals blend565's masked in-place result. Red stays in place: its high
// product with (256 - w) x 256 is p * (256 - w) x 8 exactly, and its sum,
// below 2^13 before the factor 8, still fits. Vector units have fewer
// shifters than multipliers and logic units, so red costs no shift at all.
template <int L> inline vec<L> blend(vec<L> p, const weighted<L> &c) {
    vec<L> r = (mulhi<L>(p & 0xF800, c.inv256) + c.r8) & 0xF800;
    vec<L> g = ((((p >> 5) & 0x3F) * c.inv + c.g) >> 3) & 0x07E0;
    vec<L> b = ((p & 0x1F) * c.inv + c.b) >> 8;
    return r | g | b;
}

// Pixels up to a vector boundary one by one, so that the stores of the long
// middle never straddle a cache line.
template <int L> inline bool unaligned(const uint16_t *px) {
    return (reinterpret_cast<uintptr_t>(px) & (sizeof(vec<L>) - 1)) != 0;
}

template <int L> void fill_adjacent(uint16_t *px, int32_t n, uint16_t color) {
    while (n > 0 && unaligned<L>(px)) {
        *px++ = color;
        n--;
    }
    vec<L> v = splat<L>(color);
    for (; n >= 4 * L; n -= 4 * L, px += 4 * L) {
        store<L>(px, v);
        store<L>(px + L, v);
        store<L>(px + 2 * L, v);
        store<L>(px + 3 * L, v);
    }
    for (; n >= L; n -= L, px += L)
        store<L>(px, v);
    for (; n > 0; n--)
        *px++ = color;
}

// A loop of its own rather than memcpy: for a screenful the C library
// switches to a string-move instruction that some processors run slower
// than plain vector moves. The stores are aligned as in the fill.
template <int L> void copy_adjacent(uint16_t *px, int32_t n, const uint16_t *src) {
    while (n > 0 && unaligned<L>(px)) {
        *px++ = *src++;
        n--;
    }
    for (; n >= 4 * L; n -= 4 * L, px += 4 * L, src += 4 * L) {
        vec<L> a = load<L>(src), b = load<L>(src + L);
        vec<L> c = load<L>(src + 2 * L), d = load<L>(src + 3 * L);
        store<L>(px, a);
        store<L>(px + L, b);
        store<L>(px + 2 * L, c);
        store<L>(px + 3 * L, d);
    }
    for (; n >= L; n -= L, px += L, src += L)
        store<L>(px, load<L>(src));
    for (; n > 0; n--)
        *px++ = *src++;
}

template <int L> void blend_adjacent(uint16_t *px, int32_t n, uint16_t color, uint32_t weight) {
    weighted<L> c = weigh<L>(color, weight);
    if (n < L) {
        // A short span in a vector of its own.
        vec<L> few = {};
        std::memcpy(&few, px, size_t(n) * sizeof(uint16_t));
        few = blend<L>(few, c);
        std::memcpy(px, &few, size_t(n) * sizeof(uint16_t));
        return;
    }
    // The last L pixels are blended first, from the screen as it was, and
    // stored last: where they overlap the vectors before them they write
    // what those wrote, so no pixel is blended twice and no tail is left to
    // do one by one.
    uint16_t *last = px + (n - L);
    vec<L> tail = blend<L>(load<L>(last), c);
    for (; n >= 2 * L; n -= 2 * L, px += 2 * L) {
        vec<L> a = load<L>(px), b = load<L>(px + L);
        store<L>(px, blend<L>(a, c));
        store<L>(px + L, blend<L>(b, c));
    }
    for (; n >= L; n -= L, px += L)
        store<L>(px, blend<L>(load<L>(px), c));
    store<L>(last, tail);
}

template <int L>
void blend_copy_adjacent(uint16_t *px, int32_t n, const uint16_t *src, uint32_t weight) {
    weighted<L> c = weigh<L>(0, weight);
    vec<L> w = splat<L>(static_cast<uint16_t>(weight));
    auto one = [&](vec<L> p, vec<L> s) {
        c.r8 = ((s >> 11) * w) << 3;
        c.g = ((s >> 5) & 0x3F) * w;
        c.b = (s & 0x1F) * w;
        return blend<L>(p, c);
    };
    for (; n >= L; n -= L, px += L, src += L)
        store<L>(px, one(load<L>(px), load<L>(src)));
    if (n > 0) {
        vec<L> tail = {}, s = {};
        std::memcpy(&tail, px, size_t(n) * sizeof(uint16_t));
        std::memcpy(&s, src, size_t(n) * sizeof(uint16_t));
        tail = one(tail, s);
        std::memcpy(px, &tail, size_t(n) * sizeof(uint16_t));
    }
}

// Ink lanes of a glyph row: where the row's bits hold the lane's bit.
template <int L> inline vec<L> ink_mask(uint16_t bits, vec<L> lane_bits) {
    return reinterpret_cast<vec<L>>((splat<L>(bits) & lane_bits) == lane_bits);
}

// One row's window of pixels, the ink stored and the screen kept elsewhere.
template <int L> inline void ink(uint16_t *px, uint16_t bits, vec<L> lane_bits, vec<L> color) {
    vec<L> m = ink_mask<L>(bits, lane_bits);
    store<L>(px, (load<L>(px) & ~m) | (color & m));
}

// Opaque ink: each row one read and one write of the window (eight pixels
// for a glyph that narrow, else sixteen: two 8-lane vectors, or one of 16),
// ink where the row's bits say and the screen elsewhere, with no branch on
// the bits. The window may reach past the glyph, never past room.
template <int L>
bool glyph_adjacent(uint16_t *px, const uint16_t *rows, int32_t nrows, ptrdiff_t row_pitch,
                    int32_t first, int32_t ncols, uint16_t color, int32_t room) {
    int32_t window = ncols <= 8 ? 8 : 16;
    if (room < window)
        return false;
    const vec<8> left = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100};
    const vec<8> right = {0x0080, 0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001};
    // Columns past ncols are never ink, whatever the row word holds there.
    const uint16_t columns = static_cast<uint16_t>(0xFFFF0000u >> ncols);
    auto *p = reinterpret_cast<uint8_t *>(px);
    if (window == 8) {
        const vec<8> c8 = splat<8>(color);
        for (int32_t r = 0; r < nrows; r++, p += row_pitch)
            ink<8>(reinterpret_cast<uint16_t *>(p),
                   static_cast<uint16_t>(rows[r] << first) & columns, left, c8);
        return true;
    }
    if constexpr (L >= 16) {
        const vec<16> all = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100,
                             0x0080, 0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001};
        const vec<16> c16 = splat<16>(color);
        for (int32_t r = 0; r < nrows; r++, p += row_pitch)
            ink<16>(reinterpret_cast<uint16_t *>(p),
                    static_cast<uint16_t>(rows[r] << first) & columns, all, c16);
    } else {
        const vec<8> c8 = splat<8>(color);
        for (int32_t r = 0; r < nrows; r++, p += row_pitch) {
            uint16_t bits = static_cast<uint16_t>(rows[r] << first) & columns;
            auto *row = reinterpret_cast<uint16_t *>(p);
            ink<8>(row, bits, left, c8);
            ink<8>(row + 8, bits, right, c8);
        }
    }
    return true;
}

// The set of loops on L lanes.
template <int L> constexpr gfx_span_loops loops_of() {
    return gfx_span_loops{fill_adjacent<L>, blend_adjacent<L>, copy_adjacent<L>,
                          blend_copy_adjacent<L>, glyph_adjacent<L>};
}

} // namespace
