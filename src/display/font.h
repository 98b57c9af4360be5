// The three bitmap fonts and text: glyph look-up, measuring and drawing.
#pragma once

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

struct font {
    const char *name;
    int32_t first_char;
    int32_t last_char;
    int32_t default_char; // may lie outside the range
    int8_t min_lbearing;
    int8_t max_advance;
    int8_t ascent;
    int8_t descent;
    const glyph *glyphs; // one entry per code from first_char to last_char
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
void gfx_get_glyph(const gfx_context *gc, uint8_t code, const glyph **out);
void gfx_text_extents(const gfx_context *gc, const char *s, int32_t length, text_extents *out);
void gfx_draw_text(gfx_context *gc, int32_t x, int32_t y, const char *s, int32_t length);
