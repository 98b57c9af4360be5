// Every set of vector loops this processor runs (16-byte vectors, AVX2)
// against the plain reference loops, pixel for pixel, over every pitch the
// renderer meets (adjacent pixels either way, pixels a row apart either way),
// every 32-byte alignment of the first pixel and lengths either side of the
// vector widths; and the glyph ink loop over random rows, visible column
// ranges and the room it may touch.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "display/gfx_span.h"

namespace {

constexpr int32_t MAX_SPAN = 160; // past the 64-pixel blocks of AVX2 with any head
constexpr int32_t STRIDE = 3;     // pixels between neighbours for the wide pitches

// Buffers big enough for MAX_SPAN pixels at STRIDE apart, with room either side.
constexpr int32_t BUFFER = (MAX_SPAN + 2) * STRIDE * 2;

struct span_case {
    int32_t pitch; // bytes
    int32_t start; // pixel index of the first pixel in the buffer
};

// Adjacent pixels from each of the sixteen 2-byte offsets in a 32-byte
// vector, in both directions, and pixels a row apart.
std::vector<span_case> cases() {
    std::vector<span_case> v;
    for (int32_t offset = 0; offset < 16; offset++) {
        v.push_back({2, 16 + offset});
        v.push_back({-2, BUFFER - 17 - offset});
    }
    v.push_back({2 * STRIDE, 3});
    v.push_back({-2 * STRIDE, BUFFER - 4});
    return v;
}

// Buffers start on a 32-byte boundary, so that the same index has the same
// alignment in every copy compared.
template <typename T> struct aligned32 {
    using value_type = T;
    aligned32() = default;
    template <typename U> aligned32(const aligned32<U> &) {}
    T *allocate(size_t n) {
        return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(32)));
    }
    void deallocate(T *p, size_t) {
        ::operator delete(p, std::align_val_t(32));
    }
    bool operator==(const aligned32 &) const {
        return true;
    }
};
using pixels = std::vector<uint16_t, aligned32<uint16_t>>;

pixels random_pixels(std::mt19937 &rng, size_t n) {
    pixels v(n);
    for (auto &p : v) {
        p = uint16_t(rng());
    }
    return v;
}

// Pixel index of the buffer, whose alignment the offsets above choose.
uint8_t *at(pixels &buf, int32_t index) {
    return reinterpret_cast<uint8_t *>(buf.data() + index);
}

// Each set of vector loops in turn; the one start-up chose is back after.
class gfx_span_set : public ::testing::TestWithParam<gfx_span_isa> {
  protected:
    gfx_span_isa before = gfx_span_in_use();

    void SetUp() override {
        if (!gfx_span_isa_available(GetParam()))
            GTEST_SKIP() << gfx_span_isa_name(GetParam()) << " is not available here";
        ASSERT_TRUE(gfx_span_use(GetParam()));
    }
    void TearDown() override {
        gfx_span_use(before);
    }
};

TEST_P(gfx_span_set, fast_loops_match_the_plain_loops) {
    std::mt19937 rng(3);
    for (const span_case &c : cases()) {
        for (int32_t n = 0; n <= MAX_SPAN; n++) {
            pixels screen = random_pixels(rng, BUFFER + 8);
            pixels src = random_pixels(rng, MAX_SPAN);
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

TEST_P(gfx_span_set, blend_agrees_for_every_weight_and_extreme_colours) {
    std::mt19937 rng(4);
    const uint16_t colors[] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0xAAAA, 0x5555};
    for (uint32_t weight = 1; weight <= 255; weight++) {
        for (uint16_t color : colors) {
            pixels screen = random_pixels(rng, 40);
            screen[0] = 0x0000;
            screen[1] = 0xFFFF;
            pixels src(colors, colors + 7);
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
TEST_P(gfx_span_set, glyph_ink_matches_the_plain_loop) {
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
        pixels rows = random_pixels(rng, size_t(nrows));
        for (uint16_t &r : rows) {
            if (rng() % 4 == 0) {
                r = 0;
            }
        }
        int32_t span_rows = nrows > 0 ? nrows : 1;
        size_t size = size_t(offset) + size_t(span_rows - 1) * ROW_PIXELS + size_t(room);
        pixels screen = random_pixels(rng, size);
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

TEST_P(gfx_span_set, glyph_ink_on_pixels_not_adjacent_in_memory) {
    std::mt19937 rng(6);
    const uint16_t rows[] = {0x8001, 0xFFFF, 0x0000, 0x5A5A, 0x1234};
    for (int32_t pitch : {-2, 2 * STRIDE, -2 * STRIDE}) {
        for (uint32_t weight : {0u, 100u}) {
            pixels screen = random_pixels(rng, 16 * STRIDE * 2 * 5 + 64);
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

// The fastest set this processor has is the one in use from the start: on
// a processor with AVX2, the AVX2 loops.
TEST(gfx_span, the_fastest_set_there_is_runs_from_the_start) {
    gfx_span_isa expected =
        gfx_span_isa_available(GFX_SPAN_AVX2) ? GFX_SPAN_AVX2 : GFX_SPAN_VECTOR16;
    EXPECT_EQ(gfx_span_in_use(), expected) << gfx_span_isa_name(gfx_span_in_use());
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(gfx_span_isa_available(GFX_SPAN_AVX2), __builtin_cpu_supports("avx2") != 0);
#endif
    EXPECT_TRUE(gfx_span_isa_available(GFX_SPAN_PLAIN));
    EXPECT_FALSE(gfx_span_use(static_cast<gfx_span_isa>(GFX_SPAN_ISAS)));
    EXPECT_EQ(gfx_span_in_use(), expected);
}

INSTANTIATE_TEST_SUITE_P(sets, gfx_span_set, ::testing::Values(GFX_SPAN_VECTOR16, GFX_SPAN_AVX2),
                         [](const ::testing::TestParamInfo<gfx_span_isa> &set) {
                             return std::string(gfx_span_isa_name(set.param));
                         });

} // namespace
