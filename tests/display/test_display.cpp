// The display record on the headless game API: geometry and keys taken at
// open, the draw bracket's rules, suspension, and the key mapping.
#include <gtest/gtest.h>

#include "display/gfx.h"
#include "platform/seam.h"

namespace {

// Each test gets a fresh display opened on the headless backend. A non-null frame_buffer is the
// mark of an open draw bracket, and TearDown relies on it.
struct display_fixture : ::testing::Test {
    display *d = nullptr;

    void SetUp() override {
        // The backend is chosen before the open, because display_open takes the geometry and keys
        // from the backend in force at that moment.
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        ASSERT_EQ(display_open(nullptr, &d), 0u);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        // A test may end with its bracket still open, as the suspension test does, so the bracket
        // is ended here before the record is closed.
        if (d->frame_buffer) {
            display_end_draw(d);
        }
        display_close(d);
    }
};

TEST_F(display_fixture, open_copies_geometry_and_keys) {
    EXPECT_EQ(d->cxWidth, 240u);
    EXPECT_EQ(d->cyHeight, 320u);
    EXPECT_EQ(d->cbxPitch, 2);
    // Pitches are in bytes: 240 pixels of 2 bytes make a row of 480.
    EXPECT_EQ(d->cbyPitch, 480);
    EXPECT_EQ(d->cBPP, 16);
    EXPECT_EQ(d->frame_buffer, nullptr);
    GXKeyList keys = GXGetDefaultKeys(GX_NORMALKEYS);
    EXPECT_EQ(d->keys.vkStart, keys.vkStart);
    EXPECT_EQ(d->keys.vkUp, keys.vkUp);

    uint32_t w = 0, h = 0;
    int32_t bpp = 0;
    display_get_size(d, &w, &h, &bpp);
    EXPECT_EQ(w, 240u);
    EXPECT_EQ(h, 320u);
    EXPECT_EQ(bpp, 16);
    display_get_size(d, nullptr, &h, nullptr); // any output may be left out
}

TEST_F(display_fixture, brackets_do_not_nest) {
    ASSERT_EQ(display_begin_draw(d, nullptr), 0u);
    uint16_t *fb = d->frame_buffer;
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(d->draw_area.x, 0);
    EXPECT_EQ(d->draw_area.y, 0);
    EXPECT_EQ(d->draw_area.width, 240);
    EXPECT_EQ(d->draw_area.height, 320);

    rect area = {5, 6, 7, 8};
    // The refused open must leave both the pointer and the area of the running bracket alone,
    // since drawing code goes on using them.
    EXPECT_EQ(display_begin_draw(d, &area), 183u);
    EXPECT_EQ(d->frame_buffer, fb);
    EXPECT_EQ(d->draw_area.width, 240); // the first bracket's area stays

    EXPECT_EQ(display_end_draw(d), 0u);
    EXPECT_EQ(d->frame_buffer, nullptr);
    EXPECT_EQ(display_end_draw(d), 1168u);

    // Neither the refused open nor the refused end may leave anything behind: the same area that
    // was turned down above is now accepted.
    ASSERT_EQ(display_begin_draw(d, &area), 0u);
    EXPECT_EQ(d->draw_area.x, 5);
    EXPECT_EQ(d->draw_area.y, 6);
    EXPECT_EQ(d->draw_area.width, 7);
    EXPECT_EQ(d->draw_area.height, 8);
    EXPECT_EQ(display_end_draw(d), 0u);
    EXPECT_EQ(d->draw_area.width, 7); // kept after the bracket
}

TEST_F(display_fixture, suspended_display_refuses_a_bracket) {
    rect area = {1, 2, 3, 4};
    // This bracket leaves a width of 3 behind. A null area would set 240, so the later check can
    // tell whether the refused open touched draw_area.
    ASSERT_EQ(display_begin_draw(d, &area), 0u);
    ASSERT_EQ(display_end_draw(d), 0u);
    EXPECT_EQ(display_suspend(d), 0u);
    EXPECT_NE(display_begin_draw(d, nullptr), 0u);
    EXPECT_EQ(d->frame_buffer, nullptr);
    EXPECT_EQ(d->draw_area.width, 3); // unchanged by the failed open
    EXPECT_EQ(display_resume(d), 0u);
    // Left open on purpose; TearDown ends it.
    EXPECT_EQ(display_begin_draw(d, nullptr), 0u);
}

TEST_F(display_fixture, drawing_inside_a_bracket_reaches_the_screen) {
    gfx_context *gc = nullptr;
    ASSERT_EQ(gfx_create(d, &gc), 0u);
    rect area = {0, 0, 240, 100};
    ASSERT_EQ(display_begin_draw(d, &area), 0u);
    gfx_set_fill_color(gc, 0x00FF0000);
    gfx_fill_rect(gc, 0, 0, 240, 320); // cut to the draw area
    ASSERT_EQ(display_end_draw(d), 0u);
    gfx_free(gc);

    int w = 0, h = 0;
    const uint16_t *frame = platform_last_frame(&w, &h);
    ASSERT_NE(frame, nullptr);
    // The area covers rows 0 to 99, so this is its last pixel, index 23999. The next index, 24000,
    // starts row 100 and must have stayed black although the fill asked for 320 rows.
    EXPECT_EQ(frame[99 * 240 + 239], 0xF800);
    EXPECT_EQ(frame[100 * 240], 0x0000);
}

TEST(display_keys, first_matching_member_decides) {
    // The mapping needs nothing but the key codes, so a zeroed record that was never opened will
    // do.
    display d = {};
    d.keys.vkUp = 0x26;
    d.keys.vkDown = 0x28;
    d.keys.vkLeft = 0x25;
    d.keys.vkRight = 0x27;
    d.keys.vkA = 0x26; // same code as up: up wins
    d.keys.vkB = 'B';
    d.keys.vkC = 'C';
    d.keys.vkStart = 0x1B;
    // 0x41 is the letter A, but vkA holds 0x26 here, so it maps to nothing. 0x1001B is cut to
    // 0x001B and gives start.
    const std::pair<uint32_t, logical_key> cases[] = {
        {0x26, KEY_UP},
        {0x28, KEY_DOWN},
        {0x25, KEY_LEFT},
        {0x27, KEY_RIGHT},
        {'B', KEY_B},
        {'C', KEY_C},
        {0x1B, KEY_START},
        {0x41, KEY_NONE},
        {0x1001B, KEY_START}, // only the low
                              // 16 bits count
        {0, KEY_NONE},
    };
    for (auto [code, want] : cases) {
        // Starts at something other than KEY_NONE, so the cases that want KEY_NONE prove that the
        // output is written even without a match.
        logical_key got = KEY_C;
        display_map_key(&d, code, &got);
        EXPECT_EQ(got, want) << std::hex << code;
    }
    // As a short this is -63. Widened with its sign it would be 0xFFFFFFC1 and miss the code, so
    // the comparison has to be made on 16 bits.
    d.keys.vkA = short(0xFFC1); // a negative short still matches its 16-bit code
    logical_key got = KEY_NONE;
    display_map_key(&d, 0xFFC1, &got);
    EXPECT_EQ(got, KEY_A);
}

// No bracket is opened: the buffer and area are set by hand. With -2 bytes per pixel and -8 per
// row, pixel (x, y) lies at word 11 - x - 4 * y.
TEST(display_geometry, negative_pitches_keep_pixel_zero_at_the_frame_buffer) {
    uint16_t mem[4 * 3] = {};
    display d = {};
    d.cxWidth = 4;
    d.cyHeight = 3;
    d.cbxPitch = -2;
    d.cbyPitch = -8;
    d.frame_buffer = &mem[11]; // pixel (0, 0) is the last word in memory
    d.draw_area = rect{0, 0, 4, 3};
    gfx_context *gc = nullptr;
    ASSERT_EQ(gfx_create(&d, &gc), 0u);
    gfx_set_color(gc, 0x00FFFFFF);
    // A line whose two ends are the same point lights exactly that pixel.
    gfx_line(gc, 0, 0, 0, 0);
    gfx_line(gc, 3, 2, 3, 2);
    gfx_line(gc, 1, 1, 1, 1);
    gfx_free(gc);
    EXPECT_EQ(mem[11], 0xFFFF); // (0, 0)
    EXPECT_EQ(mem[0], 0xFFFF);  // (3, 2): 11 - 3 - 2 * 4
    EXPECT_EQ(mem[6], 0xFFFF);  // (1, 1): 11 - 1 - 4
    // Counting the lit words shows that the three lines wrote nowhere else.
    int lit = 0;
    for (uint16_t p : mem) {
        lit += p != 0;
    }
    EXPECT_EQ(lit, 3);
}

} // namespace
