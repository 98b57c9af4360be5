// Text in the bitmap fonts: choosing a font, finding a character's glyph,
// measuring strings and drawing them, clipped and blended like every other
// primitive. The glyph tables themselves are generated (font_*.cpp).
#include "display/font.h"
#include "display/gfx_span.h"
#include "state/utf8.h"

const glyph empty_glyph = {0, 0, 0, 0, 0, nullptr};

const uint16_t glyph_bit[16] = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100,
                                0x0080, 0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001};

void gfx_set_font(gfx_context *gc, const font *f) {
    gc->fnt = f;
    if (!f) {
        gc->default_glyph = &empty_glyph; // callers always pass a font; stay harmless if not
        return;
    }
    // 6x13 stands in with its solid box, the proportional fonts with a
    // hollow one; a font without its default would draw nothing.
    const glyph *g = font_glyph(f, static_cast<uint32_t>(f->default_char));
    gc->default_glyph = g != nullptr ? g : &empty_glyph;
}

const glyph *font_extra_glyph(const font *f, uint32_t code) {
    // A handful, past the table: the euro sign, the replacement.
    for (int32_t i = 0; i < f->extra_count && static_cast<uint32_t>(f->extras[i].code) <= code;
         i++) {
        if (static_cast<uint32_t>(f->extras[i].code) == code)
            return &f->extras[i].g;
    }
    return nullptr;
}

void gfx_get_glyph(const gfx_context *gc, uint32_t code, const glyph **out) {
    const glyph *g = gc->fnt != nullptr ? font_glyph(gc->fnt, code) : nullptr;
    *out = g != nullptr ? g : gc->default_glyph;
}

void gfx_text_extents(const gfx_context *gc, const char *s, int32_t length, text_extents *out) {
    *out = text_extents{0, 0, 0, 0, 0};
    if (!gc->fnt || !s || length <= 0) {
        return;
    }
    const glyph *g = nullptr;
    auto n = static_cast<size_t>(length);
    size_t at = 0;
    gfx_get_glyph(gc, utf8_next(s, n, &at), &g);
    text_extents e = {g->lbearing, g->rbearing, 0, g->ascent, g->descent};
    int32_t pen = g->advance;
    while (at < n) {
        gfx_get_glyph(gc, utf8_next(s, n, &at), &g);
        if (pen + g->lbearing < e.lbearing) {
            e.lbearing = pen + g->lbearing;
        }
        if (pen + g->rbearing > e.rbearing) {
            e.rbearing = pen + g->rbearing;
        }
        if (g->ascent > e.ascent) {
            e.ascent = g->ascent;
        }
        if (g->descent > e.descent) {
            e.descent = g->descent;
        }
        pen += g->advance;
    }
    e.width = pen;
    *out = e;
}

// One glyph with its pen at (x, y), cut to the clip c.
static void draw_glyph(gfx_context *gc, const glyph *g, int64_t x, int64_t y, const rect &c) {
    if (!g->rows) {
        return;
    }
    int64_t left = x + g->lbearing;
    int64_t top = y - g->ascent;
    int64_t k0 = c.x - left > 0 ? c.x - left : 0;
    int64_t k1 = g->rbearing - g->lbearing;
    if (k1 > int64_t{c.x} + c.width - left) {
        k1 = int64_t{c.x} + c.width - left;
    }
    if (k1 > 16) {
        k1 = 16; // a row word holds 16 columns
    }
    int64_t r0 = c.y - top > 0 ? c.y - top : 0;
    int64_t r1 = g->ascent + g->descent;
    if (r1 > int64_t{c.y} + c.height - top) {
        r1 = int64_t{c.y} + c.height - top;
    }
    if (k0 >= k1 || r0 >= r1) {
        return;
    }
    const display *d = gc->disp;
    int64_t first_x = left + k0;
    uint8_t *p =
        gfx_pixel_address(d, static_cast<int32_t>(first_x), static_cast<int32_t>(top + r0));
    // Everything from the first visible column to the clip's right edge lies
    // inside the clip, so the ink loop may read and rewrite it.
    int32_t room = static_cast<int32_t>(int64_t{c.x} + c.width - first_x);
    gfx_span_glyph(p, g->rows + r0, static_cast<int32_t>(r1 - r0), d->cbyPitch,
                   static_cast<int32_t>(k0), static_cast<int32_t>(k1 - k0), d->cbxPitch,
                   gc->fg_color, gc->fg_alpha, room);
}

void gfx_draw_text(gfx_context *gc, int32_t x, int32_t y, const char *s, int32_t length) {
    const font *f = gc->fnt;
    rect c;
    if (!f || !gfx_effective_clip(gc, &c)) {
        return;
    }
    if (!s) {
        s = "NULL";
        if (length > 4) {
            length = 4;
        }
    }
    // The font-wide ink ascent and descent reject a string wholly above or
    // below the clip with one comparison each.
    if (int64_t{y} + f->ink_descent < c.y || int64_t{c.y} + c.height < int64_t{y} - f->ink_ascent) {
        return;
    }
    int64_t pen = x;
    auto n = static_cast<size_t>(length > 0 ? length : 0);
    for (size_t at = 0; at < n;) {
        const glyph *g = nullptr;
        gfx_get_glyph(gc, utf8_next(s, n, &at), &g);
        draw_glyph(gc, g, pen, y, c);
        pen += g->advance;
    }
}

int32_t font_text_width(const font *f, const char *s, size_t length) {
    gfx_context gc = {};
    gfx_set_font(&gc, f);
    text_extents e = {};
    gfx_text_extents(&gc, s, static_cast<int32_t>(length), &e);
    return e.width;
}
