// The fast span loops against the plain reference loops, pixel for pixel,
// over every pitch the renderer meets: adjacent pixels either way, and
// pixels a row apart either way.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "display/gfx_span.h"

namespace {

constexpr int32_t MAX_SPAN = 70;
constexpr int32_t STRIDE = 3; // pixels between neighbours for the wide pitches

struct span_case {
    int32_t pitch; // bytes
    int32_t start; // pixel index of the first pixel in the buffer
};

// Buffers big enough for MAX_SPAN pixels at STRIDE apart, with room either side.
constexpr int32_t BUFFER = (MAX_SPAN + 2) * STRIDE * 2;

std::vector<span_case> cases() {
    return {{2, 5}, {-2, BUFFER - 5}, {2 * STRIDE, 3}, {-2 * STRIDE, BUFFER - 4}};
}

std::vector<uint16_t> random_pixels(std::mt19937 &rng, size_t n) {
    std::vector<uint16_t> v(n);
    for (auto &p : v) {
        p = uint16_t(rng());
    }
    return v;
}

uint8_t *at(std::vector<uint16_t> &buf, int32_t index) {
    return reinterpret_cast<uint8_t *>(buf.data() + index);
}

TEST(gfx_span, fast_loops_match_the_plain_loops) {
    std::mt19937 rng(3);
    for (const span_case &c : cases()) {
        for (int32_t n = 0; n <= MAX_SPAN; n++) {
            std::vector<uint16_t> screen = random_pixels(rng, BUFFER);
            std::vector<uint16_t> src = random_pixels(rng, MAX_SPAN);
            uint16_t color = uint16_t(rng());
            uint32_t weight = 1 + rng() % 255;
            SCOPED_TRACE(::testing::Message()
                         << "pitch " << c.pitch << " n " << n << " weight " << weight);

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
            auto fast = screen, plain = screen;
            gfx_span_blend(at(fast, 0), 40, 2, color, weight);
            gfx_span_blend_plain(at(plain, 0), 40, 2, color, weight);
            ASSERT_EQ(fast, plain) << "weight " << weight << " colour " << color;
        }
    }
}

} // namespace
