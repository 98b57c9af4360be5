// The three bitmap fonts and text: glyph look-up, measuring and drawing.
// Text is UTF-8 (state/utf8.h); the fonts hold Latin-1, Latin Extended-A
// and the euro sign, and draw any other character as their replacement
// glyph, which takes its room like a letter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/gfx.h"

struct glyph {
    int8_t lbearing;      // bitmap's left edge relative to the pen
    int8_t rbearing;      // column just right of the bitmap's right edge
    int8_t advance;       // pen movement; 0 marks a missing glyph
    int8_t ascent;        // rows above the baseline
    int8_t descent;       // rows below the baseline; negative when the bitmap ends above it
    const uint16_t *rows; // ascent + descent words, top row first; null when missing
};

// A glyph beyond the font's table, by its code point.
struct font_extra {
    int32_t code;
    glyph g;
};

struct font {
    const char *name;
    int32_t first_char;       // code points of the table, first ...
    int32_t last_char;        // ... and last
    const glyph *glyphs;      // one entry per code from first_char to last_char
    const font_extra *extras; // the code points beyond the table, ascending
    int32_t extra_count;
    int32_t default_char; // whose glyph stands in for every character the font lacks
    int8_t min_lbearing;  // of every glyph
    int8_t max_advance;   // of every glyph
    // The line's: from the codes up to 255, on which the screen's rows are
    // laid out. A few glyphs of Latin Extended-A reach beyond it.
    int8_t ascent;
    int8_t descent;
    int8_t ink_ascent; // of every glyph: how far ink may reach from the baseline
    int8_t ink_descent;
};

struct text_extents {
    int32_t lbearing;
    int32_t rbearing;
    int32_t width;
    int8_t ascent;
    int8_t descent;
};

extern const font font_6x13;
extern const font font_helvR12;
extern const font font_helvB12;
extern const glyph empty_glyph;
extern const uint16_t glyph_bit[16];

void gfx_set_font(gfx_context *gc, const font *f);
// The font's glyph for a code point; null when the font lacks it. The
// table's codes take no call.
const glyph *font_extra_glyph(const font *f, uint32_t code);
inline const glyph *font_glyph(const font *f, uint32_t code) {
    if (code >= static_cast<uint32_t>(f->first_char) &&
        code <= static_cast<uint32_t>(f->last_char)) {
        const glyph *g = &f->glyphs[code - static_cast<uint32_t>(f->first_char)];
        return g->advance == 0 ? nullptr : g;
    }
    return font_extra_glyph(f, code);
}
// The glyph drawn for a code point: the font's, or the context's default.
void gfx_get_glyph(const gfx_context *gc, uint32_t code, const glyph **out);
// Measures and draws length bytes of UTF-8 text, a character at a time.
void gfx_text_extents(const gfx_context *gc, const char *s, int32_t length, text_extents *out);
void gfx_draw_text(gfx_context *gc, int32_t x, int32_t y, const char *s, int32_t length);
// The advance of the text in the font, as gfx_text_extents measures it
// with that font: for what is measured before any context is made.
int32_t font_text_width(const font *f, const char *s, size_t length);
