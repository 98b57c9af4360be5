// The three bitmap fonts: the fixed facts of their tables that the screen
// layout relies on, glyph look-up, measuring and drawing clipped UTF-8 text,
// and the replacement glyph that stands in for what a font lacks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/font.h"
#include "test_gfx_canvas.h"

namespace {

constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t BLACK = 0x0000;

struct font_facts {
    const font *f;
    const char *name;
    int32_t first, last, default_char;
    int8_t min_lbearing, max_advance, ascent, descent, ink_ascent, ink_descent;
    std::vector<std::pair<int32_t, int32_t>> missing; // ranges of the table without a glyph
    int32_t present;                                  // glyphs of the table
    std::vector<int32_t> extras;                      // code points past the table
};

// Latin-1 (less the C1 controls, and for helv DEL and the no-break space),
// all of Latin Extended-A but the long s in helv, and the euro sign; helv
// draws what it lacks as U+FFFD, 6x13 as its code 0.
const font_facts FACTS[] = {
    {&font_6x13, "6x13", 0, 0x17F, 0, 0, 6, 11, 2, 11, 2, {{128, 159}}, 224 + 128, {0x20AC}},
    {&font_helvR12,
     "helvR12",
     32,
     0x17F,
     0xFFFD,
     0,
     12,
     12,
     3,
     13,
     4,
     {{127, 160}, {0x17F, 0x17F}},
     190 + 127,
     {0x20AC, 0xFFFD}},
    {&font_helvB12,
     "helvB12",
     32,
     0x17F,
     0xFFFD,
     -2,
     13,
     12,
     3,
     13,
     5,
     {{127, 160}, {0x17F, 0x17F}},
     190 + 127,
     {0x20AC, 0xFFFD}},
};

// No ink outside the bitmap's own columns, and no more than a row word.
void expect_sound(const glyph &g, int32_t code) {
    ASSERT_GT(g.advance, 0) << code;
    ASSERT_NE(g.rows, nullptr) << code;
    EXPECT_LE(g.rbearing - g.lbearing, 16) << code;
    EXPECT_GE(g.ascent + g.descent, 0) << code;
    int width = g.rbearing - g.lbearing;
    uint16_t outside = width >= 16 ? 0 : uint16_t(0xFFFF >> width);
    for (int r = 0; r < g.ascent + g.descent; r++) {
        EXPECT_EQ(g.rows[r] & outside, 0) << code << " row " << r;
    }
}

TEST(font_tables, ranges_defaults_and_font_wide_values) {
    for (const font_facts &ff : FACTS) {
        SCOPED_TRACE(ff.name);
        const font *f = ff.f;
        EXPECT_STREQ(f->name, ff.name);
        EXPECT_EQ(f->first_char, ff.first);
        EXPECT_EQ(f->last_char, ff.last);
        EXPECT_EQ(f->default_char, ff.default_char);
        EXPECT_EQ(f->min_lbearing, ff.min_lbearing);
        EXPECT_EQ(f->max_advance, ff.max_advance);
        EXPECT_EQ(f->ascent, ff.ascent);
        EXPECT_EQ(f->descent, ff.descent);
        EXPECT_EQ(f->ink_ascent, ff.ink_ascent);
        EXPECT_EQ(f->ink_descent, ff.ink_descent);

        int32_t present = 0;
        int8_t min_lb = 127, max_adv = -128, line_asc = -128, line_desc = -128, ink_asc = -128,
               ink_desc = -128;
        auto count = [&](const glyph &g, int32_t code) {
            expect_sound(g, code);
            min_lb = std::min(min_lb, g.lbearing);
            max_adv = std::max(max_adv, g.advance);
            ink_asc = std::max(ink_asc, g.ascent);
            ink_desc = std::max(ink_desc, g.descent);
            if (code <= 255) {
                line_asc = std::max(line_asc, g.ascent);
                line_desc = std::max(line_desc, g.descent);
            }
        };
        for (int32_t code = f->first_char; code <= f->last_char; code++) {
            const glyph &g = f->glyphs[code - f->first_char];
            bool missing = false;
            for (auto [from, to] : ff.missing)
                missing = missing || (code >= from && code <= to);
            if (missing) {
                EXPECT_EQ(g.advance, 0) << code;
                EXPECT_EQ(g.rows, nullptr) << code;
                EXPECT_EQ(g.lbearing | g.rbearing | g.ascent | g.descent, 0) << code;
                EXPECT_EQ(font_glyph(f, uint32_t(code)), nullptr) << code;
                continue;
            }
            EXPECT_EQ(font_glyph(f, uint32_t(code)), &g) << code;
            present++;
            count(g, code);
        }
        ASSERT_EQ(f->extra_count, int32_t(ff.extras.size()));
        for (int32_t i = 0; i < f->extra_count; i++) {
            EXPECT_EQ(f->extras[i].code, ff.extras[size_t(i)]);
            EXPECT_EQ(font_glyph(f, uint32_t(f->extras[i].code)), &f->extras[i].g);
            count(f->extras[i].g, f->extras[i].code);
        }
        for (uint32_t lacking : {0x180u, 0x20ABu, 0x20ADu, 0x1F600u, 0xFFFFFFFFu})
            EXPECT_EQ(font_glyph(f, lacking),
                      f == &font_6x13 || lacking != 0xFFFD ? nullptr : font_glyph(f, 0xFFFD))
                << lacking;
        EXPECT_EQ(present, ff.present);
        EXPECT_EQ(min_lb, f->min_lbearing);
        EXPECT_EQ(max_adv, f->max_advance);
        EXPECT_EQ(line_asc, f->ascent);
        EXPECT_EQ(line_desc, f->descent);
        EXPECT_EQ(ink_asc, f->ink_ascent);
        EXPECT_EQ(ink_desc, f->ink_descent);
    }
}

TEST(font_tables, per_font_facts) {
    for (int32_t code = 0; code <= 0x17F; code++) {
        if (code >= 128 && code <= 159) {
            continue;
        }
        const glyph &g = font_6x13.glyphs[code];
        ASSERT_EQ(g.lbearing, 0) << code;
        ASSERT_EQ(g.rbearing, 6) << code;
        ASSERT_EQ(g.advance, 6) << code;
        ASSERT_EQ(g.ascent, 11) << code;
        ASSERT_EQ(g.descent, 2) << code;
    }
    struct {
        const font *f;
        int8_t min_advance, max_advance, min_lb, max_lb, max_width, digit, colon, space;
    } prop[] = {
        {&font_helvR12, 2, 12, 0, 1, 10, 7, 3, 4},
        {&font_helvB12, 3, 13, -1, 1, 11, 7, 4, 4},
    };
    for (const auto &p : prop) {
        SCOPED_TRACE(p.f->name);
        int8_t min_adv = 127, max_adv = -128, min_lb = 127, max_lb = -128, max_w = 0;
        for (int32_t code = 32; code <= 255; code++) {
            const glyph &g = p.f->glyphs[code - 32];
            if (g.advance == 0) {
                continue;
            }
            min_adv = std::min(min_adv, g.advance);
            max_adv = std::max(max_adv, g.advance);
            min_lb = std::min(min_lb, g.lbearing);
            max_lb = std::max(max_lb, g.lbearing);
            max_w = std::max(max_w, int8_t(g.rbearing - g.lbearing));
        }
        EXPECT_EQ(min_adv, p.min_advance);
        EXPECT_EQ(max_adv, p.max_advance);
        EXPECT_EQ(min_lb, p.min_lb);
        EXPECT_EQ(max_lb, p.max_lb);
        EXPECT_EQ(max_w, p.max_width);
        for (char c = '0'; c <= '9'; c++) {
            EXPECT_EQ(p.f->glyphs[c - 32].advance, p.digit) << c;
        }
        EXPECT_EQ(p.f->glyphs[':' - 32].advance, p.colon);
        EXPECT_EQ(p.f->glyphs[' ' - 32].advance, p.space);
    }
}

// The full metrics of one glyph, with its rows from top to bottom where they are pinned too.
struct telling {
    const font *f;
    int32_t code;
    int8_t lbearing, rbearing, advance, ascent, descent;
    std::vector<uint16_t> rows; // empty: only the count is fixed
};

TEST(font_tables, telling_entries) {
    std::vector<uint16_t> box(13, 0x7800);
    box.front() = box.back() = 0;
    const telling cases[] = {
        {&font_6x13, 0, 0, 6, 6, 11, 2, box},
        {&font_6x13,
         'A',
         0,
         6,
         6,
         11,
         2,
         {0, 0, 0x2000, 0x5000, 0x8800, 0x8800, 0x8800, 0xF800, 0x8800, 0x8800, 0x8800, 0, 0}},
        {&font_helvR12,
         'A',
         1,
         8,
         9,
         9,
         0,
         {0x1000, 0x2800, 0x2800, 0x4400, 0x4400, 0x7C00, 0x8200, 0x8200, 0x8200}},
        {&font_helvR12,
         'g',
         1,
         6,
         7,
         7,
         3,
         {0x6800, 0x9800, 0x8800, 0x8800, 0x8800, 0x9800, 0x6800, 0x0800, 0x8800, 0x7000}},
        {&font_helvR12, '"', 1, 4, 5, 9, -6, {}},
        {&font_helvB12,
         'j',
         -1,
         2,
         3,
         9,
         3,
         {0x6000, 0, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000,
          0xC000}},
        {&font_helvB12,
         'A',
         0,
         8,
         8,
         9,
         0,
         {0x1800, 0x3C00, 0x2400, 0x6600, 0x6600, 0x7E00, 0xC300, 0xC300, 0xC300}},
    };
    for (const telling &t : cases) {
        SCOPED_TRACE(::testing::Message() << t.f->name << " code " << t.code);
        const glyph &g = t.f->glyphs[t.code - t.f->first_char];
        EXPECT_EQ(g.lbearing, t.lbearing);
        EXPECT_EQ(g.rbearing, t.rbearing);
        EXPECT_EQ(g.advance, t.advance);
        EXPECT_EQ(g.ascent, t.ascent);
        EXPECT_EQ(g.descent, t.descent);
        if (!t.rows.empty()) {
            ASSERT_EQ(size_t(g.ascent + g.descent), t.rows.size());
            EXPECT_EQ(std::vector<uint16_t>(g.rows, g.rows + t.rows.size()), t.rows);
        }
    }
    // Code 127 of 6x13 is present too.
    EXPECT_EQ(font_6x13.glyphs[127].advance, 6);

    // From the ISO 10646-1 fonts: Latin Extended-A and the euro sign; the
    // hollow box of the proportional fonts.
    const telling wide[] = {
        {&font_helvR12,
         0x141, // Ł
         0,
         6,
         7,
         9,
         0,
         {0x4000, 0x4000, 0x5000, 0x6000, 0xC000, 0x4000, 0x4000, 0x4000, 0x7C00}},
        {&font_helvR12, 0x159, 1, 4, 4, 10, 0, {}}, // ř
        {&font_helvB12, 0x15E, 1, 8, 9, 9, 3, {}},  // Ş
        {&font_helvR12,
         0x20AC,
         0,
         8,
         9,
         9,
         0,
         {0x1E00, 0x2100, 0x4000, 0xF800, 0x4000, 0xF800, 0x4000, 0x2100, 0x1E00}},
        {&font_6x13, 0x20AC, 0, 6, 6, 11, 2, {}},
        {&font_helvR12,
         0xFFFD,
         1,
         7,
         8,
         9,
         0,
         {0xFC00, 0x8400, 0x8400, 0x8400, 0x8400, 0x8400, 0x8400, 0x8400, 0xFC00}},
    };
    for (const telling &t : wide) {
        SCOPED_TRACE(::testing::Message() << t.f->name << " U+" << std::hex << t.code);
        const glyph *g = font_glyph(t.f, uint32_t(t.code));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->lbearing, t.lbearing);
        EXPECT_EQ(g->rbearing, t.rbearing);
        EXPECT_EQ(g->advance, t.advance);
        EXPECT_EQ(g->ascent, t.ascent);
        EXPECT_EQ(g->descent, t.descent);
        if (!t.rows.empty()) {
            ASSERT_EQ(size_t(g->ascent + g->descent), t.rows.size());
            EXPECT_EQ(std::vector<uint16_t>(g->rows, g->rows + t.rows.size()), t.rows);
        }
    }
    EXPECT_EQ(glyph_bit[0], 0x8000);
    EXPECT_EQ(glyph_bit[15], 0x0001);
}

// Runs each text test on a canvas of the layout given as the parameter. Tests call open
// themselves, as size and font differ between them. The context is created on the display inside
// cv and is freed in TearDown, while cv still exists.
struct text_fixture : ::testing::TestWithParam<canvas_layout> {
    canvas cv;
    gfx_context *gc = nullptr;

    void open(int32_t width, int32_t height, const font *f) {
        canvas_init(&cv, width, height, GetParam(), WHITE);
        ASSERT_EQ(gfx_create(&cv.disp, &gc), 0u);
        gfx_set_font(gc, f);
    }
    void TearDown() override {
        gfx_free(gc);
    }
};

// Measures up to the terminating zero; a test that needs another length calls gfx_text_extents
// itself.
text_extents measure(const gfx_context *gc, const char *s) {
    text_extents e;
    gfx_text_extents(gc, s, int32_t(std::strlen(s)), &e);
    return e;
}

TEST(font_text, set_font_picks_the_default_glyph) {
    gfx_context gc = {};
    gc.default_glyph = &empty_glyph;
    gfx_set_font(&gc, &font_6x13);
    EXPECT_EQ(gc.fnt, &font_6x13);
    EXPECT_EQ(gc.default_glyph, &font_6x13.glyphs[0]);
    gfx_set_font(&gc, &font_helvR12);
    const glyph *box = font_glyph(&font_helvR12, 0xFFFD);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gc.default_glyph, box);

    const glyph *g = nullptr;
    gfx_get_glyph(&gc, 'A', &g);
    EXPECT_EQ(g, &font_helvR12.glyphs['A' - 32]);
    gfx_get_glyph(&gc, 0x141, &g);
    EXPECT_EQ(g, &font_helvR12.glyphs[0x141 - 32]);
    for (uint32_t lacking : {10u, 130u, 160u, 0x17Fu, 0x3A9u, 0x1F600u}) {
        gfx_get_glyph(&gc, lacking, &g);
        EXPECT_EQ(g, box) << lacking;
    }
    gfx_set_font(&gc, &font_6x13);
    gfx_get_glyph(&gc, 130, &g);
    EXPECT_EQ(g, &font_6x13.glyphs[0]);
    gfx_get_glyph(&gc, 0x1F600, &g);
    EXPECT_EQ(g, &font_6x13.glyphs[0]);
    gfx_set_font(&gc, nullptr);
    EXPECT_EQ(gc.default_glyph, &empty_glyph);
}

TEST(font_text, extents) {
    gfx_context gc = {};
    gc.default_glyph = &empty_glyph;
    text_extents e = measure(&gc, "no font");
    EXPECT_EQ(e.width | e.lbearing | e.rbearing | e.ascent | e.descent, 0);

    gfx_set_font(&gc, &font_6x13);
    e = measure(&gc, "Initializing...");
    EXPECT_EQ(e.lbearing, 0);
    EXPECT_EQ(e.rbearing, 90);
    EXPECT_EQ(e.width, 90);
    EXPECT_EQ(e.ascent, 11);
    EXPECT_EQ(e.descent, 2);
    gfx_text_extents(&gc, "abc", 0, &e);
    EXPECT_EQ(e.width | e.lbearing | e.rbearing | e.ascent | e.descent, 0);
    e = measure(&gc, "\x82");
    EXPECT_EQ(e.width, 6); // the solid box stands in

    gfx_set_font(&gc, &font_helvR12);
    EXPECT_EQ(measure(&gc, "Hello ").width, 33);
    e = measure(&gc, "\"\"");
    EXPECT_EQ(e.ascent, 9);
    EXPECT_EQ(e.descent, -6);
    text_extents a = measure(&gc, "A");
    e = measure(&gc, "A ");
    EXPECT_EQ(e.width, 9 + 4);
    // rbearing stops at the space's own bitmap, short of the pen.
    EXPECT_EQ(e.rbearing, a.width + font_helvR12.glyphs[0].rbearing);
    EXPECT_LT(e.rbearing, e.width);
    // What the font lacks takes the box's room, one box a character: a
    // control, a lone byte (read as Latin-1), a letter beyond the font.
    e = measure(&gc, "\n\x82");
    EXPECT_EQ(e.width, 2 * 8);
    EXPECT_EQ(measure(&gc, "\xCE\xA9").width, 8);         // Ω
    EXPECT_EQ(measure(&gc, "\xF0\x9F\x98\x80").width, 8); // an emoji
    // A letter of two or three bytes is one glyph.
    EXPECT_EQ(measure(&gc, "\xC5\x81").width, 7); // Ł
    EXPECT_EQ(measure(&gc, "\xE2\x82\xAC"
                           "1")
                  .width,
              16);                                                         // €1
    EXPECT_EQ(measure(&gc, "\xE9").width, measure(&gc, "\xC3\xA9").width); // é in Latin-1
    // A sequence cut by the length is read byte by byte, never past it.
    gfx_text_extents(&gc, "\xC5\x81", 1, &e);
    EXPECT_EQ(e.width, font_helvR12.glyphs[0xC5 - 32].advance);
    EXPECT_EQ(font_text_width(&font_helvR12, "Hello ", 6), 33);

    gfx_set_font(&gc, &font_helvB12);
    e = measure(&gc, "j");
    EXPECT_EQ(e.lbearing, -1);
    EXPECT_EQ(e.rbearing, 2);
    EXPECT_EQ(e.width, 3);
}

// The ink a string leaves, drawn over white in black.
std::vector<std::string> draw(text_fixture &t, int32_t x, int32_t y, const char *s,
                              int32_t length) {
    // The canvas is wiped first, so the result holds the ink of this call alone and calls can be
    // compared with each other.
    std::fill(t.cv.mem.begin(), t.cv.mem.end(), WHITE);
    gfx_draw_text(t.gc, x, y, s, length);
    return canvas_ink(t.cv, WHITE);
}

// The ink a glyph should leave with its pen at (x, y), cut to c.
std::vector<std::string> glyph_ink(const glyph &g, int32_t x, int32_t y, const rect &c) {
    // Works the ink out from the table alone, independently of the drawing code. Points are kept
    // as (y, x) so that sorting puts them in row order; as text, "10,6" would come before "9,6".
    std::vector<std::pair<int32_t, int32_t>> pts;
    for (int r = 0; r < g.ascent + g.descent; r++) {
        for (int k = 0; k < g.rbearing - g.lbearing; k++) {
            // The pen is on the baseline, and row 0 lies ascent rows above it. For the Helvetica A
            // at (5, 15), with bearing 1 and ascent 9, row 0 is at y 6 and column 0 at x 6; its
            // bit in column 3 gives the point "9,6".
            int32_t px = x + g.lbearing + k, py = y - g.ascent + r;
            if ((g.rows[r] & glyph_bit[k]) && px >= c.x && px < c.x + c.width && py >= c.y &&
                py < c.y + c.height) {
                pts.push_back({py, px});
            }
        }
    }
    std::sort(pts.begin(), pts.end());
    std::vector<std::string> out;
    for (auto [py, px] : pts) {
        out.push_back(std::to_string(px) + "," + std::to_string(py));
    }
    return out;
}

TEST_P(text_fixture, draws_the_ink_of_each_glyph_at_its_pen) {
    open(60, 30, &font_helvR12);
    rect all = {0, 0, 60, 30};
    EXPECT_EQ(draw(*this, 5, 15, "A", 1), glyph_ink(font_helvR12.glyphs['A' - 32], 5, 15, all));
    // Two glyphs: the second starts one advance later.
    std::vector<std::string> both = draw(*this, 5, 15, "Ag", 2);
    std::vector<std::string> want = glyph_ink(font_helvR12.glyphs['A' - 32], 5, 15, all);
    std::vector<std::string> g = glyph_ink(font_helvR12.glyphs['g' - 32], 14, 15, all);
    want.insert(want.end(), g.begin(), g.end());
    std::sort(want.begin(), want.end(), [](const std::string &a, const std::string &b) {
        auto key = [](const std::string &s) {
            return std::make_pair(std::stoi(s.substr(s.find(',') + 1)), std::stoi(s));
        };
        return key(a) < key(b);
    });
    EXPECT_EQ(both, want);
    // What the font lacks is a box, each taking its advance.
    const glyph &box = *font_glyph(&font_helvR12, 0xFFFD);
    want = glyph_ink(box, 5, 15, all);
    for (const std::vector<std::string> &more :
         {glyph_ink(box, 13, 15, all), glyph_ink(font_helvR12.glyphs['A' - 32], 21, 15, all)})
        want.insert(want.end(), more.begin(), more.end());
    std::sort(want.begin(), want.end());
    std::vector<std::string> boxes = draw(*this, 5, 15,
                                          "\n\x82"
                                          "A",
                                          3);
    std::sort(boxes.begin(), boxes.end());
    EXPECT_EQ(boxes, want);
    // Two bytes of UTF-8, one letter.
    std::vector<std::string> l = draw(*this, 5, 15, "\xC5\x81", 2);
    EXPECT_EQ(l, glyph_ink(font_helvR12.glyphs[0x141 - 32], 5, 15, all));
}

TEST_P(text_fixture, a_ring_above_the_line_is_drawn_where_the_clip_meets_it) {
    // Ů reaches a row above the line's ascent: a clip that ends just above
    // the line still gets the ring's bottom row.
    open(30, 30, &font_helvR12);
    const glyph &u = font_helvR12.glyphs[0x16E - 32];
    ASSERT_EQ(u.ascent, font_helvR12.ink_ascent);
    rect above = {0, 0, 30, 20 - font_helvR12.ascent};
    gfx_set_clip(gc, &above);
    std::vector<std::string> ink = draw(*this, 5, 20, "\xC5\xAE", 2);
    EXPECT_EQ(ink, glyph_ink(u, 5, 20, above));
    EXPECT_FALSE(ink.empty());
}

TEST_P(text_fixture, bold_j_reaches_left_of_its_pen) {
    open(20, 20, &font_helvB12);
    std::vector<std::string> ink = draw(*this, 5, 12, "j", 1);
    ASSERT_FALSE(ink.empty());
    std::set<int32_t> columns;
    for (const auto &p : ink) {
        columns.insert(std::stoi(p));
    }
    // Pen 5 with a left bearing of -1 and a right bearing of 2 gives columns 4 to 6.
    EXPECT_EQ(columns, (std::set<int32_t>{4, 5, 6}));
}

TEST_P(text_fixture, six_by_thirteen_shows_a_box_for_missing_codes) {
    open(30, 20, &font_6x13);
    rect all = {0, 0, 30, 20};
    std::vector<std::string> ink = draw(*this, 2, 13,
                                        "\x82"
                                        "A",
                                        2);
    std::vector<std::string> want = glyph_ink(font_6x13.glyphs[0], 2, 13, all);
    // The box advances 6 like any other glyph, so the A has its pen at 2 + 6 = 8.
    std::vector<std::string> a =
        glyph_ink(font_6x13.glyphs[static_cast<unsigned char>('A')], 8, 13, all);
    std::vector<std::string> merged = want;
    merged.insert(merged.end(), a.begin(), a.end());
    // Both lists are sorted as text, which is not row order but is the same for both, and that is
    // enough to compare them.
    std::sort(merged.begin(), merged.end());
    std::sort(ink.begin(), ink.end());
    EXPECT_EQ(ink, merged);
}

TEST_P(text_fixture, clipping_cuts_rows_and_columns_but_not_the_pen) {
    open(60, 40, &font_6x13);
    // Baseline so far above the clip that even the descent misses it.
    rect clip = {0, 20, 60, 20};
    gfx_set_clip(gc, &clip);
    // With baseline 17 the glyph rows run from 6 to 18, and the clip begins at row 20.
    EXPECT_TRUE(draw(*this, 0, 17, "AAAA", 4).empty());
    // Here the top row falls on 40, just past the clip's last row, 39.
    EXPECT_TRUE(draw(*this, 0, 40 + 11, "AAAA", 4).empty()); // wholly below
    // Straddling the top edge: only the rows below it remain.
    const glyph &a = font_6x13.glyphs[static_cast<unsigned char>('A')];
    // The rows run from 15 to 27, so the first five are cut and the eight from row 20 on remain.
    EXPECT_EQ(draw(*this, 0, 26, "A", 1), glyph_ink(a, 0, 26, clip));
    // Without this, two empty lists would pass as equal.
    EXPECT_FALSE(glyph_ink(a, 0, 26, clip).empty());
    // Cut at the right edge: the left columns stay, the next glyph still
    // starts a full advance later.
    rect narrow = {0, 0, 9, 40};
    // The clip covers columns 0 to 8. The first A fits whole, and the second, with its pen at 6,
    // keeps its first three columns.
    gfx_set_clip(gc, &narrow);
    std::vector<std::string> ink = draw(*this, 0, 15, "AA", 2);
    std::vector<std::string> want = glyph_ink(a, 0, 15, narrow);
    std::vector<std::string> second = glyph_ink(a, 6, 15, narrow);
    want.insert(want.end(), second.begin(), second.end());
    std::sort(want.begin(), want.end());
    std::sort(ink.begin(), ink.end());
    EXPECT_EQ(ink, want);
    // Makes sure that the second glyph really has ink left inside the clip, so the comparison
    // covers a cut glyph.
    EXPECT_FALSE(second.empty());
}

// A null string is drawn as the word NULL, and the length given still applies to it: 99 is held to
// the four letters there are, and 2 draws just "NU".
TEST_P(text_fixture, null_string_draws_null) {
    open(60, 20, &font_6x13);
    std::vector<std::string> null_ink = draw(*this, 1, 13, nullptr, 4);
    std::vector<std::string> word_ink = draw(*this, 1, 13, "NULL", 4);
    EXPECT_FALSE(null_ink.empty());
    EXPECT_EQ(null_ink, word_ink);
    EXPECT_EQ(draw(*this, 1, 13, nullptr, 99), word_ink);
    EXPECT_EQ(draw(*this, 1, 13, nullptr, 2), draw(*this, 1, 13, "NU", 2));
}

TEST_P(text_fixture, translucent_text_blends_ink_only) {
    open(20, 20, &font_6x13);
    // The top byte is the opacity, 128 here, and the colour is black.
    gfx_set_color(gc, 0x80000000);
    std::vector<std::string> ink = draw(*this, 2, 13, "A", 1);
    ASSERT_FALSE(ink.empty());
    for (const auto &p : ink) {
        int32_t x = std::stoi(p), y = std::stoi(p.substr(p.find(',') + 1));
        // The exact blend is expected, so a pixel painted twice would show up as too dark.
        EXPECT_EQ(canvas_at(cv, x, y), blend565(BLACK, WHITE, 128)) << p;
    }
}

TEST_P(text_fixture, no_font_draws_nothing) {
    open(20, 20, &font_6x13);
    // Clearing fnt leaves default_glyph pointing at the box, so this shows that text without a
    // font is not drawn as a row of boxes.
    gc->fnt = nullptr;
    EXPECT_TRUE(draw(*this, 2, 13, "A", 1).empty());
}

// Each text_fixture test runs once per canvas layout with the same expected points, since these
// are in screen coordinates and do not depend on how the pixels lie in memory.
INSTANTIATE_TEST_SUITE_P(layouts, text_fixture, ::testing::ValuesIn(ALL_CANVAS_LAYOUTS),
                         canvas_param_name);

} // namespace
