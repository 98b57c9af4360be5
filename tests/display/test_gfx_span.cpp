// The fast span loops against the plain reference loops, pixel for pixel,
// over every pitch the renderer meets (adjacent pixels either way, pixels a
// row apart either way), every 16-byte alignment of the first pixel and
// lengths either side of the vector widths; and the glyph ink loop over
// random rows, visible column ranges and the room it may touch.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "display/gfx_span.h"

namespace {

constexpr int32_t MAX_SPAN = 100; // past the 32-pixel blocks with any head
constexpr int32_t STRIDE = 3;     // pixels between neighbours for the wide pitches

// Buffers big enough for MAX_SPAN pixels at STRIDE apart, with room either side.
constexpr int32_t BUFFER = (MAX_SPAN + 2) * STRIDE * 2;

struct span_case {
    int32_t pitch; // bytes
    int32_t start; // pixel index of the first pixel in the buffer
};

// Adjacent pixels from each of the eight 2-byte offsets in a 16-byte vector,
// in both directions, and pixels a row apart.
std::vector<span_case> cases() {
    std::vector<span_case> v;
    for (int32_t offset = 0; offset < 8; offset++) {
        v.push_back({2, 8 + offset});
        v.push_back({-2, BUFFER - 9 - offset});
    }
    v.push_back({2 * STRIDE, 3});
    v.push_back({-2 * STRIDE, BUFFER - 4});
    return v;
}

std::vector<uint16_t> random_pixels(std::mt19937 &rng, size_t n) {
    std::vector<uint16_t> v(n);
    for (auto &p : v) {
        p = uint16_t(rng());
    }
    return v;
}

// A 16-byte aligned view of the buffer, so that the offsets above are the
// alignments the fast loops meet.
uint8_t *at(std::vector<uint16_t> &buf, int32_t index) {
    uintptr_t base = reinterpret_cast<uintptr_t>(buf.data());
    int32_t skew = int32_t((16 - base % 16) % 16) / 2;
    return reinterpret_cast<uint8_t *>(buf.data() + skew + index);
}

TEST(gfx_span, fast_loops_match_the_plain_loops) {
    std::mt19937 rng(3);
    for (const span_case &c : cases()) {
        for (int32_t n = 0; n <= MAX_SPAN; n++) {
            std::vector<uint16_t> screen = random_pixels(rng, BUFFER + 8);
            std::vector<uint16_t> src = random_pixels(rng, MAX_SPAN);
            uint16_t color = uint16_t(rng());
            uint32_t weight = 1 + rng() % 255;
            SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << " start " << c.start
                                              << " n " << n << " weight " << weight);

            auto fast = screen, plain = screen;
            gfx_span_fill(at(fast, c.start), n, c.pitch, color);
            gfx_span_fill_plain(at(plain, c.start), n, c.pitch, color);
            ASSERT_EQ(fast, plain) << "fill";

            fast = screen, plain = screen;
            gfx_span_blend(at(fast, c.start), n, c.pitch, color, weight);
            gfx_span_blend_plain(at(plain, c.start), n, c.pitch, color, weight);
            ASSERT_EQ(fast, plain) << "blend";

            fast = screen, plain = screen;
            gfx_span_copy(at(fast, c.start), n, c.pitch, src.data());
            gfx_span_copy_plain(at(plain, c.start), n, c.pitch, src.data());
            ASSERT_EQ(fast, plain) << "copy";

            fast = screen, plain = screen;
            gfx_span_blend_copy(at(fast, c.start), n, c.pitch, src.data(), weight);
            gfx_span_blend_copy_plain(at(plain, c.start), n, c.pitch, src.data(), weight);
            ASSERT_EQ(fast, plain) << "blend copy";
        }
    }
}

TEST(gfx_span, blend_agrees_for_every_weight_and_extreme_colours) {
    std::mt19937 rng(4);
    const uint16_t colors[] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0xAAAA, 0x5555};
    for (uint32_t weight = 1; weight <= 255; weight++) {
        for (uint16_t color : colors) {
            std::vector<uint16_t> screen = random_pixels(rng, 40);
            screen[0] = 0x0000;
            screen[1] = 0xFFFF;
            std::vector<uint16_t> src(colors, colors + 7);
            src.resize(40, 0xFFFF);
            auto fast = screen, plain = screen;
            gfx_span_blend(at(fast, 0), 40, 2, color, weight);
            gfx_span_blend_plain(at(plain, 0), 40, 2, color, weight);
            ASSERT_EQ(fast, plain) << "weight " << weight << " colour " << color;
            fast = screen, plain = screen;
            gfx_span_blend_copy(at(fast, 0), 40, 2, src.data(), weight);
            gfx_span_blend_copy_plain(at(plain, 0), 40, 2, src.data(), weight);
            ASSERT_EQ(fast, plain) << "copy, weight " << weight;
        }
    }
}

// The glyph loop on a block of rows, each ROW_PIXELS apart; the block ends
// exactly where the last row's room ends, so that a fast loop reading past
// its room runs off the buffer (and AddressSanitizer says so).
TEST(gfx_span, glyph_ink_matches_the_plain_loop) {
    std::mt19937 rng(5);
    constexpr int32_t ROW_PIXELS = 40;
    for (int trial = 0; trial < 4000; trial++) {
        int32_t nrows = int32_t(rng() % 17);
        int32_t first = int32_t(rng() % 16);
        int32_t ncols = 1 + int32_t(rng() % uint32_t(16 - first));
        int32_t room = ncols + int32_t(rng() % 20);
        int32_t offset = int32_t(rng() % 8);
        uint32_t weight = rng() % 3 == 0 ? 1 + rng() % 255 : 0;
        bool reversed = rng() % 4 == 0; // rows bottom-up in memory
        uint16_t color = uint16_t(rng());
        std::vector<uint16_t> rows = random_pixels(rng, size_t(nrows));
        for (uint16_t &r : rows) {
            if (rng() % 4 == 0) {
                r = 0;
            }
        }
        int32_t span_rows = nrows > 0 ? nrows : 1;
        size_t size = size_t(offset) + size_t(span_rows - 1) * ROW_PIXELS + size_t(room);
        std::vector<uint16_t> screen = random_pixels(rng, size);
        SCOPED_TRACE(::testing::Message()
                     << "rows " << nrows << " first " << first << " cols " << ncols << " room "
                     << room << " weight " << weight << (reversed ? " reversed" : ""));

        int32_t start = reversed ? offset + (span_rows - 1) * ROW_PIXELS : offset;
        int32_t row_pitch = (reversed ? -ROW_PIXELS : ROW_PIXELS) * 2;
        auto fast = screen, plain = screen;
        gfx_span_glyph(reinterpret_cast<uint8_t *>(fast.data() + start), rows.data(), nrows,
                       row_pitch, first, ncols, 2, color, weight, room);
        gfx_span_glyph_plain(reinterpret_cast<uint8_t *>(plain.data() + start), rows.data(), nrows,
                             row_pitch, first, ncols, 2, color, weight, room);
        ASSERT_EQ(fast, plain);
    }
}

TEST(gfx_span, glyph_ink_on_pixels_not_adjacent_in_memory) {
    std::mt19937 rng(6);
    const uint16_t rows[] = {0x8001, 0xFFFF, 0x0000, 0x5A5A, 0x1234};
    for (int32_t pitch : {-2, 2 * STRIDE, -2 * STRIDE}) {
        for (uint32_t weight : {0u, 100u}) {
            std::vector<uint16_t> screen = random_pixels(rng, 16 * STRIDE * 2 * 5 + 64);
            int32_t start = pitch < 0 ? 16 * STRIDE : 0;
            auto fast = screen, plain = screen;
            gfx_span_glyph(reinterpret_cast<uint8_t *>(fast.data() + start), rows, 5,
                           16 * STRIDE * 2, 2, 12, pitch, 0x07E0, weight, 12);
            gfx_span_glyph_plain(reinterpret_cast<uint8_t *>(plain.data() + start), rows, 5,
                                 16 * STRIDE * 2, 2, 12, pitch, 0x07E0, weight, 12);
            ASSERT_EQ(fast, plain) << "pitch " << pitch << " weight " << weight;
            ASSERT_NE(fast, screen);
        }
    }
}

} // namespace
