// The renderer's primitives on hand-built frame buffers: colours and
// blending, rectangle arithmetic, clipping against context and draw area,
// runs, lines, outlines, fills and image copies in every memory layout.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "display/font.h"
#include "display/gfx.h"
#include "display/layout.h"
#include "test_gfx_canvas.h"

namespace {

// Doubles as the default background, and canvas_ink reports only pixels that differ from the
// background, so the tests draw in other colours to be seen.
constexpr uint16_t BLACK = 0x0000;

// Runs each TEST_P once per memory layout. A test calls open first; the context then holds a
// pointer to cv.disp, so later changes to its draw area or frame buffer take effect on the next
// draw without a new context.
struct gfx_fixture : ::testing::TestWithParam<canvas_layout> {
    canvas cv;
    gfx_context *gc = nullptr;

    // Overwrites gc without freeing it, so a test that opens more than once has to free the
    // previous context first.
    void open(int32_t width, int32_t height, uint16_t background = BLACK) {
        canvas_init(&cv, width, height, GetParam(), background);
        ASSERT_EQ(gfx_create(&cv.disp, &gc), 0u);
    }
    void TearDown() override {
        gfx_free(gc);
    }
};

// Uses the same "x,y" text as canvas_ink, so expected pixel lists can be compared with its result
// directly.
std::string at(int32_t x, int32_t y) {
    return std::to_string(x) + "," + std::to_string(y);
}

// The top byte of the ARGB value becomes the weight as it stands, and each channel loses its low
// bits: 0xCC is 204, which gives 204 >> 3 = 25 for red and blue and 204 >> 2 = 51 for green,
// together 0xCE79.
TEST(gfx_color, converts_argb_to_weight_and_rgb565) {
    struct {
        uint32_t argb;
        uint16_t weight;
        uint16_t rgb;
    } cases[] = {
        {0x00FFFFFF, 0, 0xFFFF}, {0xAFFFFFFF, 175, 0xFFFF}, {0x00CCCCCC, 0, 0xCE79},
        {0x00FF0000, 0, 0xF800}, {0xFF00FF00, 255, 0x07E0}, {0x010000FF, 1, 0x001F},
        {0x00070307, 0, 0x0000}, // low bits are truncated, not rounded
    };
    // The setters are run on a zeroed context with no display behind it, so they may touch nothing
    // but the colour fields.
    gfx_context gc = {};
    for (const auto &c : cases) {
        gfx_set_color(&gc, c.argb);
        gfx_set_fill_color(&gc, c.argb);
        EXPECT_EQ(gc.fg_alpha, c.weight) << std::hex << c.argb;
        EXPECT_EQ(gc.fg_color, c.rgb) << std::hex << c.argb;
        EXPECT_EQ(gc.fill_alpha, c.weight) << std::hex << c.argb;
        EXPECT_EQ(gc.fill_color, c.rgb) << std::hex << c.argb;
    }
}

// Weights are out of 256, so even 255 does not reach the full colour: white over black gives 31 *
// 255 / 256 = 30 and 63 * 255 / 256 = 62, which packs to 0xF7DE.
TEST(gfx_color, blend_is_the_floor_of_the_weighted_mean_per_channel) {
    EXPECT_EQ(blend565(0xFFFF, 0x0000, 255), 0xF7DE);
    EXPECT_EQ(blend565(0xFFFF, 0x0000, 128), 0x7BEF);
    EXPECT_EQ(blend565(0xFFFF, 0x0000, 175), 0xAD75);
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; i++) {
        uint16_t c = uint16_t(rng()), p = uint16_t(rng());
        // Draws weights from 1 to 255. Zero is left out because it means an opaque draw, which
        // stores the colour unblended.
        uint32_t w = 1 + rng() % 255;
        // Works out one channel separately and shifts it back into place, so a carry or borrow
        // between neighbouring channels in blend565 would show as a difference.
        auto mix = [&](int shift, int bits) {
            uint32_t mask = (1u << bits) - 1;
            uint32_t cc = (c >> shift) & mask, pc = (p >> shift) & mask;
            return ((cc * w + pc * (256 - w)) / 256) << shift;
        };
        uint16_t want = uint16_t(mix(11, 5) | mix(5, 6) | mix(0, 5));
        ASSERT_EQ(blend565(c, p, w), want) << c << " " << p << " " << w;
    }
}

// The result runs from the larger of the two starts to the smaller of the two ends. For columns 0
// to 10 and 20 to 25 that is 20 to 10, a width of -10, and the call still returns 0 because the
// heights overlap. Callers must therefore check the size themselves and not rely on the return
// value.
TEST(gfx_rect, intersect_fails_only_when_empty_in_both_dimensions) {
    rect out = {7, 7, 7, 7};
    EXPECT_EQ(rect_intersect({0, 0, 10, 10}, {20, 20, 5, 5}, &out), 160u);
    EXPECT_EQ(out.x, 7); // untouched on failure
    EXPECT_EQ(rect_intersect({0, 0, 10, 10}, {20, 0, 5, 5}, &out), 0u);
    EXPECT_EQ(out.x, 20);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.width, -10);
    EXPECT_EQ(out.height, 5);
    EXPECT_EQ(rect_intersect({0, 0, 10, 10}, {5, -5, 20, 8}, &out), 0u);
    EXPECT_EQ(out.x, 5);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.width, 5);
    EXPECT_EQ(out.height, 3);
    // The output pointer may be null when only the return code is wanted.
    EXPECT_EQ(rect_intersect({0, 0, 10, 10}, {5, 5, 1, 1}, nullptr), 0u);

    rect_union({0, 0, 10, 10}, {20, 30, 5, 5}, &out);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.width, 25);
    EXPECT_EQ(out.height, 35);
    // The union spans the smallest start to the largest end: columns -3 to 6 give width 9 and rows
    // 2 to 6 give height 4, even though the inputs do not touch.
    rect_union({5, 5, 1, 1}, {-3, 2, 2, 2}, &out);
    EXPECT_EQ(out.x, -3);
    EXPECT_EQ(out.y, 2);
    EXPECT_EQ(out.width, 9);
    EXPECT_EQ(out.height, 4);
}

TEST(gfx_context_setup, new_context_covers_the_display_in_opaque_black) {
    canvas cv;
    canvas_init(&cv, 240, 320, CANVAS_PLAIN, 0);
    gfx_context *gc = nullptr;
    ASSERT_EQ(gfx_create(&cv.disp, &gc), 0u);
    EXPECT_EQ(gc->disp, &cv.disp);
    EXPECT_EQ(gc->clip.x, 0);
    EXPECT_EQ(gc->clip.y, 0);
    EXPECT_EQ(gc->clip.width, 240);
    EXPECT_EQ(gc->clip.height, 320);
    // Weight 0 means opaque, so a new context draws solid black and not something invisible.
    EXPECT_EQ(gc->fg_alpha, 0);
    EXPECT_EQ(gc->fg_color, 0);
    EXPECT_EQ(gc->fill_alpha, 0);
    EXPECT_EQ(gc->fill_color, 0);
    EXPECT_EQ(gc->fnt, nullptr);
    EXPECT_EQ(gc->default_glyph, &empty_glyph);
    rect r = {1, 2, 3, 4};
    gfx_set_clip(gc, &r);
    EXPECT_EQ(gc->clip.width, 3);
    // A null clip puts back the whole display, not an empty rectangle.
    gfx_set_clip(gc, nullptr);
    EXPECT_EQ(gc->clip.width, 240);
    EXPECT_EQ(gc->clip.height, 320);
    gfx_free(gc);
}

// The exact value catches double plotting: white at weight 175 over black gives red 31 * 175 / 256
// = 21, while a second pass over the same pixel would raise it to 27.
TEST_P(gfx_fixture, translucent_fill_blends_each_pixel_once_inside_its_rectangle) {
    open(40, 30);
    gfx_set_fill_color(gc, 0xAFFFFFFF);
    gfx_fill_rect(gc, 3, 4, 10, 7);
    for (int32_t y = 0; y < 30; y++) {
        for (int32_t x = 0; x < 40; x++) {
            bool inside = x >= 3 && x < 13 && y >= 4 && y < 11;
            ASSERT_EQ(canvas_at(cv, x, y), inside ? 0xAD75 : BLACK) << at(x, y);
        }
    }
}

// The clip allows columns 5..34 and rows 0..19, the draw area columns 0..19 and rows 8..29, which
// leaves columns 5..19 and rows 8..19. Each of the two supplies some of the edges, so ignoring
// either one fails.
TEST_P(gfx_fixture, fill_is_cut_by_context_clip_and_draw_area) {
    open(40, 30);
    gfx_set_fill_color(gc, 0x00FF0000);
    rect clip = {5, 0, 30, 20};
    gfx_set_clip(gc, &clip);
    cv.disp.draw_area = rect{0, 8, 20, 22};
    gfx_fill_rect(gc, -10, -10, 100, 100);
    for (int32_t y = 0; y < 30; y++) {
        for (int32_t x = 0; x < 40; x++) {
            bool inside = x >= 5 && x < 20 && y >= 8 && y < 20;
            ASSERT_EQ(canvas_at(cv, x, y), inside ? 0xF800 : BLACK) << at(x, y);
        }
    }
}

// Rectangles as wide as the canvas lie in memory as one run of rows in some
// layouts, and are filled as one span there; pixel by pixel the result is
// the same as anywhere else.
TEST_P(gfx_fixture, fills_as_wide_as_the_screen_cover_exactly_their_rows) {
    struct {
        int32_t x, y, width, height;
        uint32_t color;
    } cases[] = {
        {0, 0, 24, 16, 0x00FFFFFF}, // the whole screen, opaque
        {0, 0, 24, 16, 0xAFFFFFFF}, // the whole screen, translucent
        {0, 5, 24, 3, 0x00CCCCCC},  // a band of rows
        {-4, 9, 40, 7, 0x80FF0000}, // a band cut to the screen, translucent
        {0, 15, 24, 1, 0x0000FF00}, // the last row
        {1, 2, 23, 10, 0x00123456}, // one column short of the width
    };
    std::mt19937 rng(9);
    for (const auto &c : cases) {
        open(24, 16);
        std::vector<uint16_t> before(24 * 16);
        for (int32_t y = 0; y < 16; y++) {
            for (int32_t x = 0; x < 24; x++) {
                // Random old pixels, stored both on the canvas and in logical order in the copy,
                // make every blend depend on its own position. A flat background would hide a
                // pixel blended with its neighbour's old value.
                before[y * 24 + x] = canvas_at(cv, x, y) = uint16_t(rng());
            }
        }
        gfx_set_fill_color(gc, c.color);
        gfx_fill_rect(gc, c.x, c.y, c.width, c.height);
        uint32_t weight = c.color >> 24;
        for (int32_t y = 0; y < 16; y++) {
            for (int32_t x = 0; x < 24; x++) {
                bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                uint16_t old = before[y * 24 + x];
                // Pixels outside must keep their old value, weight 0 replaces it, and other
                // weights blend with it.
                uint16_t want = !inside       ? old
                                : weight == 0 ? gc->fill_color
                                              : blend565(gc->fill_color, old, weight);
                ASSERT_EQ(canvas_at(cv, x, y), want) << at(x, y) << " colour " << c.color;
            }
        }
        gfx_free(gc);
        // Cleared so that TearDown does not free the last case's context a second time.
        gc = nullptr;
    }
}

TEST_P(gfx_fixture, empty_effective_clip_draws_nothing) {
    open(240, 320);
    gfx_set_fill_color(gc, 0x00FFFFFF);
    gfx_set_color(gc, 0x00FFFFFF);
    // Intersection empty in one dimension only: a rect with width -10.
    rect clip = {20, 0, 5, 5};
    // Cutting this draw area with the clip gives x 20, width -10, height 5, which rect_intersect
    // reports as success. The draw calls have to stop on the negative width by themselves.
    cv.disp.draw_area = rect{0, 0, 10, 10};
    gfx_set_clip(gc, &clip);
    gfx_fill_rect(gc, 0, 0, 240, 320);
    gfx_line(gc, 0, 0, 239, 319);
    gfx_frame_rect(gc, 0, 0, 30, 30);
    // The status band inside a bracket opened on the top of the screen.
    gfx_set_clip(gc, &STATUS_RECT);
    cv.disp.draw_area = rect{0, 0, 240, 100};
    gfx_fill_rect(gc, 0, 0, 240, 320);
    gfx_line(gc, 0, 306, 239, 306);
    // Zero and negative sizes.
    gfx_set_clip(gc, nullptr);
    cv.disp.draw_area = SCREEN_RECT;
    gfx_fill_rect(gc, 10, 10, 0, 5);
    gfx_fill_rect(gc, 10, 10, 5, -1);
    gfx_hline(gc, 10, 10, 0, SCREEN_RECT);
    gfx_vline(gc, 10, 10, -3, SCREEN_RECT);
    // One check serves every call above, since nothing clears the canvas in between and a stray
    // pixel from an earlier call would still be there.
    EXPECT_TRUE(canvas_ink(cv, BLACK).empty());
}

TEST_P(gfx_fixture, nothing_is_drawn_outside_a_bracket) {
    open(20, 20);
    uint16_t *frame_buffer = cv.disp.frame_buffer;
    // A null frame buffer stands for a closed bracket, so each draw call must return before it
    // computes a pixel address.
    cv.disp.frame_buffer = nullptr;
    gfx_set_fill_color(gc, 0x00FFFFFF);
    gfx_set_color(gc, 0x00FFFFFF);
    gfx_fill_rect(gc, 0, 0, 20, 20);
    gfx_line(gc, 0, 0, 19, 7);
    gfx_hline(gc, 0, 0, 20, SCREEN_RECT);
    // Restored before the check because canvas_at finds its pixels through this pointer.
    cv.disp.frame_buffer = frame_buffer;
    EXPECT_TRUE(canvas_ink(cv, BLACK).empty());
}

TEST_P(gfx_fixture, runs_cover_their_clipped_range) {
    open(30, 20);
    gfx_set_color(gc, 0x00FFFFFF);
    // Covers columns 2..11 and rows 3..7. The runs take this rectangle as an argument, while the
    // context clip stays at the whole display.
    rect clip = {2, 3, 10, 5};
    gfx_hline(gc, -5, 4, 9, clip);   // columns 2..3
    gfx_hline(gc, 0, 2, 30, clip);   // row above the clip
    gfx_vline(gc, 11, 0, 100, clip); // rows 3..7
    gfx_vline(gc, 12, 0, 100, clip); // column right of the clip
    std::vector<std::string> want = {at(2, 4),  at(3, 4),  at(11, 3), at(11, 4),
                                     at(11, 5), at(11, 6), at(11, 7)};
    // Both lists are sorted as text, where "11,3" comes before "2,4", because canvas_ink returns
    // row order and the expected list is written run by run.
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = canvas_ink(cv, BLACK);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

// Wipes the canvas first, so the result holds this line alone, in row order. The context's colour
// and clip stay as the caller set them.
std::vector<std::string> line_pixels(canvas &cv, gfx_context *gc, int32_t x0, int32_t y0,
                                     int32_t x1, int32_t y1) {
    std::fill(cv.mem.begin(), cv.mem.end(), BLACK);
    gfx_line(gc, x0, y0, x1, y1);
    return canvas_ink(cv, BLACK);
}

TEST_P(gfx_fixture, lines_round_halves_away_from_their_start) {
    open(250, 12);
    gfx_set_color(gc, 0x00FFFFFF);
    using pixels = std::vector<std::string>;
    EXPECT_EQ(line_pixels(cv, gc, 0, 0, 4, 2),
              (pixels{at(0, 0), at(1, 1), at(2, 1), at(3, 2), at(4, 2)}));
    EXPECT_EQ(line_pixels(cv, gc, 0, 0, 5, 2),
              (pixels{at(0, 0), at(1, 0), at(2, 1), at(3, 1), at(4, 2), at(5, 2)}));
    EXPECT_EQ(line_pixels(cv, gc, 0, 0, 2, 1), (pixels{at(0, 0), at(1, 1), at(2, 1)}));
    // The same end points as the line before, in reverse, give a different middle pixel. The half
    // step rounds away from the start, so y goes from 1 to 0 at x = 1, where the forward line goes
    // from 0 to 1. Swapping the ends to simplify the drawing would break this.
    EXPECT_EQ(line_pixels(cv, gc, 2, 1, 0, 0), (pixels{at(0, 0), at(1, 0), at(2, 1)}));
    EXPECT_EQ(line_pixels(cv, gc, 3, 3, 3, 3), (pixels{at(3, 3)}));
    EXPECT_EQ(line_pixels(cv, gc, 0, 0, 3, 3), (pixels{at(0, 0), at(1, 1), at(2, 2), at(3, 3)}));

    // The canvas is 250 wide, so the end point at x = 240 exists in memory and it is the clip that
    // must drop it, leaving 240 of the 241 pixels.
    rect clip = {0, 0, 240, 12};
    gfx_set_clip(gc, &clip);
    pixels row = line_pixels(cv, gc, 0, 0, 240, 0);
    ASSERT_EQ(row.size(), 240u);
    EXPECT_EQ(row.front(), at(0, 0));
    EXPECT_EQ(row.back(), at(239, 0));
}

// The pixels of the whole line from the rounding rule, kept where they fall
// inside the clip.
std::vector<std::string> reference_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                        const rect &c) {
    int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    int32_t sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    bool x_major = dx >= dy;
    int32_t D = x_major ? dx : dy, d = x_major ? dy : dx;
    // Ordered by y and then x, which is the row order canvas_ink returns.
    std::set<std::pair<int32_t, int32_t>> pts;
    for (int32_t i = 0; i <= D; i++) {
        // Rounds i * d / D to the nearest integer with halves going up. For a line of 4 by 2, i =
        // 1 gives (4 + 4) / 8 = 1 and i = 2 gives (8 + 4) / 8 = 1. A single point has D = 0 and
        // would divide by zero without the test.
        int32_t j = D == 0 ? 0 : (2 * i * d + D) / (2 * D);
        int32_t x = x0 + sx * (x_major ? i : j);
        int32_t y = y0 + sy * (x_major ? j : i);
        // The clip is applied after rounding on the full line. Moving the end points to the clip
        // edge first would change the slope and shift pixels near the steps.
        if (x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height) {
            pts.insert({y, x});
        }
    }
    std::vector<std::string> out;
    for (auto [y, x] : pts) {
        out.push_back(at(x, y));
    }
    return out;
}

TEST_P(gfx_fixture, clipped_lines_keep_exactly_the_pixels_of_the_whole_line) {
    open(64, 48);
    gfx_set_color(gc, 0x80FFFFFF); // translucent: a pixel plotted twice would show
    std::mt19937 rng(7);
    for (int n = 0; n < 3000; n++) {
        int32_t x0 = int32_t(rng() % 100) - 18, y0 = int32_t(rng() % 80) - 16;
        int32_t x1 = int32_t(rng() % 100) - 18, y1 = int32_t(rng() % 80) - 16;
        // Sizes may be 0 and origins negative, so empty and partly off-screen clips are among the
        // trials.
        rect clip = {int32_t(rng() % 50) - 5, int32_t(rng() % 40) - 5, int32_t(rng() % 60),
                     int32_t(rng() % 50)};
        gfx_set_clip(gc, &clip);
        rect c;
        rect screen = {0, 0, 64, 48};
        std::vector<std::string> want;
        // On failure c is not written and the expected list stays empty. On success c may still
        // have a size of zero or less, and then reference_line keeps no pixel.
        if (rect_intersect(clip, screen, &c) == 0) {
            want = reference_line(x0, y0, x1, y1, c);
        }
        std::vector<std::string> got = line_pixels(cv, gc, x0, y0, x1, y1);
        ASSERT_EQ(got, want) << "line " << x0 << "," << y0 << " -> " << x1 << "," << y1 << " clip "
                             << clip.x << "," << clip.y << " " << clip.width << "x" << clip.height;
        for (const auto &p : got) {
            int32_t x = std::stoi(p), y = std::stoi(p.substr(p.find(',') + 1));
            // One blend of white at weight 128 over black gives 0x7BEF; a second would lift red
            // from 15 to 23. The coordinate list alone could not tell the two apart.
            ASSERT_EQ(canvas_at(cv, x, y), blend565(0xFFFF, BLACK, 128)) << p;
        }
    }
}

TEST_P(gfx_fixture, outlines_plot_each_pixel_once) {
    open(30, 30);
    gfx_set_color(gc, 0x80FFFFFF);
    gfx_frame_rect(gc, 10, 10, 0, 0);
    EXPECT_TRUE(canvas_ink(cv, BLACK).empty());

    // The far edges lie at x + width and y + height inclusive, so a 1 by 1 outline covers 2 by 2
    // pixels.
    gfx_frame_rect(gc, 10, 10, 1, 1);
    std::vector<std::string> want = {at(10, 10), at(11, 10), at(10, 11), at(11, 11)};
    EXPECT_EQ(canvas_ink(cv, BLACK), want);

    std::fill(cv.mem.begin(), cv.mem.end(), BLACK);
    gfx_frame_rect(gc, 2, 3, 6, 4); // columns 2..8, rows 3..7
    for (int32_t y = 0; y < 30; y++) {
        for (int32_t x = 0; x < 30; x++) {
            // The corners belong to both a horizontal and a vertical edge. At weight 128 a corner
            // drawn by both would come out brighter than 0x7BEF.
            bool edge = (x >= 2 && x <= 8 && (y == 3 || y == 7)) ||
                        (y >= 3 && y <= 7 && (x == 2 || x == 8));
            ASSERT_EQ(canvas_at(cv, x, y), edge ? 0x7BEF : BLACK) << at(x, y);
        }
    }
}

// The caller owns the image and releases it with image_free. The allocation is checked with EXPECT
// because the ASSERT macros need a function that returns void.
image *make_image(int32_t width, int32_t height) {
    image *img = nullptr;
    EXPECT_EQ(image_alloc(width, height, &img), 0u);
    for (int32_t i = 0; i < width * height; i++) {
        img->pixels[i] = uint16_t(0x1000 + i); // never 0: every copied pixel shows
    }
    return img;
}

// The new context still has fill weight 0, so the image pixels are expected unchanged. Each case
// gives the image position and then the part of the image that stays on the 240 by 320 screen: at
// x = -10, columns 10..239 remain, which is 230.
TEST_P(gfx_fixture, image_copies_are_cut_at_the_clip) {
    open(240, 320);
    image *img = make_image(240, 280);
    struct {
        int32_t x, y;
        int32_t first_col, first_row, cols, rows;
    } cases[] = {
        {0, 40, 0, 0, 240, 280},   // all rows
        {0, 300, 0, 0, 240, 20},   // only the first 20 rows
        {-10, 0, 10, 0, 230, 280}, // the first 10 columns dropped
        {235, -279, 0, 279, 5, 1}, // one corner row
    };
    for (const auto &c : cases) {
        std::fill(cv.mem.begin(), cv.mem.end(), BLACK);
        gfx_draw_image(gc, c.x, c.y, img);
        int32_t drawn = 0;
        for (int32_t y = 0; y < 320; y++) {
            for (int32_t x = 0; x < 240; x++) {
                // Turns a screen position into an image position, so a copy that clips correctly
                // but starts reading at the wrong source pixel still fails.
                int32_t sx = x - c.x, sy = y - c.y;
                bool visible = sx >= c.first_col && sx < c.first_col + c.cols &&
                               sy >= c.first_row && sy < c.first_row + c.rows;
                uint16_t want = visible ? img->pixels[sy * 240 + sx] : BLACK;
                ASSERT_EQ(canvas_at(cv, x, y), want)
                    << at(x, y) << " image at " << c.x << "," << c.y;
                drawn += visible;
            }
        }
        // Checks the table itself: a case that listed image pixels lying off the screen would
        // count fewer here than its columns times rows.
        EXPECT_EQ(drawn, c.cols * c.rows);
    }
    image_free(img);
}

TEST_P(gfx_fixture, image_copy_blends_with_the_fill_weight) {
    open(16, 16, 0x1234);
    image *img = make_image(5, 3);
    gfx_set_fill_color(gc, 0x40000000); // weight 64; the fill colour plays no part
    // Leaves 3 of the 5 image columns, screen columns 1..3. The source must still advance by the
    // full 5 pixels per row, or the second row would start with the two columns cut from the
    // first.
    rect clip = {0, 0, 4, 16};
    gfx_set_clip(gc, &clip);
    gfx_draw_image(gc, 1, 2, img);
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 16; x++) {
            bool visible = x >= 1 && x < 4 && y >= 2 && y < 5;
            uint16_t want =
                visible ? blend565(img->pixels[(y - 2) * 5 + (x - 1)], 0x1234, 64) : 0x1234;
            ASSERT_EQ(canvas_at(cv, x, y), want) << at(x, y);
        }
    }
    image_free(img);
}

// Runs every gfx_fixture test on the four layouts, with the layout's name in the test name, so a
// failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(layouts, gfx_fixture, ::testing::ValuesIn(ALL_CANVAS_LAYOUTS),
                         canvas_param_name);

TEST(gfx_image, copy_has_same_size_and_pixels) {
    image *img = make_image(7, 3);
    image *copy = nullptr;
    ASSERT_EQ(image_copy(img, &copy), 0u);
    ASSERT_EQ(copy->width, 7);
    ASSERT_EQ(copy->height, 3);
    EXPECT_TRUE(std::equal(img->pixels, img->pixels + 21, copy->pixels));
    // The copy owns its own pixels, so both images are freed.
    image_free(copy);
    image_free(img);

    image *empty = nullptr;
    // A size of zero is a valid request that yields an image, which has to be freed like any
    // other.
    ASSERT_EQ(image_alloc(0, 0, &empty), 0u);
    EXPECT_EQ(empty->width, 0);
    image_free(empty);
}

} // namespace
