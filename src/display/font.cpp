// Text in the bitmap fonts: choosing a font, finding a character's glyph,
// measuring strings and drawing them, clipped and blended like every other
// primitive. The glyph tables themselves are generated (font_*.cpp).
#include "display/font.h"
#include "display/gfx_span.h"

const glyph empty_glyph = {0, 0, 0, 0, 0, nullptr};

const uint16_t glyph_bit[16] = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100,
                                0x0080, 0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001};

void gfx_set_font(gfx_context *gc, const font *f) {
    gc->fnt = f;
    if (!f) {
        gc->default_glyph = &empty_glyph; // callers always pass a font; stay harmless if not
        return;
    }
    // The entry stands in even when it is itself missing: the proportional
    // fonts name a default outside their range, so their missing codes draw
    // nothing, while 6x13 shows its solid box.
    if (f->first_char <= f->default_char && f->default_char <= f->last_char) {
        gc->default_glyph = &f->glyphs[f->default_char - f->first_char];
    } else {
        gc->default_glyph = &empty_glyph;
    }
}

void gfx_get_glyph(const gfx_context *gc, uint8_t code, const glyph **out) {
    const font *f = gc->fnt;
    if (!f || code < f->first_char || code > f->last_char) {
        *out = gc->default_glyph;
        return;
    }
    const glyph *g = &f->glyphs[code - f->first_char];
    *out = g->advance == 0 ? gc->default_glyph : g;
}

void gfx_text_extents(const gfx_context *gc, const char *s, int32_t length, text_extents *out) {
    *out = text_extents{0, 0, 0, 0, 0};
    if (!gc->fnt || !s || length <= 0) {
        return;
    }
    const glyph *g = nullptr;
    gfx_get_glyph(gc, static_cast<uint8_t>(s[0]), &g);
    text_extents e = {g->lbearing, g->rbearing, 0, g->ascent, g->descent};
    int32_t pen = g->advance;
    for (int32_t i = 1; i < length; i++) {
        gfx_get_glyph(gc, static_cast<uint8_t>(s[i]), &g);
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
    // The font-wide ascent and descent reject a string wholly above or below
    // the clip with one comparison each.
    if (int64_t{y} + f->descent < c.y || int64_t{c.y} + c.height < int64_t{y} - f->ascent) {
        return;
    }
    int64_t pen = x;
    for (int32_t i = 0; i < length; i++) {
        const glyph *g = nullptr;
        gfx_get_glyph(gc, static_cast<uint8_t>(s[i]), &g);
        draw_glyph(gc, g, pen, y, c);
        pen += g->advance;
    }
}
