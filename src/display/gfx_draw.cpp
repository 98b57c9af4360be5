// The drawing primitives: runs, lines, outlines, filled rectangles and image
// copies. Each works out its visible part against the effective clip first,
// computes one start address, and then only steps by the pitches.
#include "display/gfx_span.h"

static int64_t max64(int64_t a, int64_t b) {
    return a > b ? a : b;
}

static int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// One run of n pixels from (x, y) in the foreground colour, stepping pitch.
static void fg_span(gfx_context *gc, int32_t x, int32_t y, int32_t n, int32_t pitch) {
    uint8_t *p = gfx_pixel_address(gc->disp, x, y);
    if (gc->fg_alpha == 0) {
        gfx_span_fill(p, n, pitch, gc->fg_color);
    } else {
        gfx_span_blend(p, n, pitch, gc->fg_color, gc->fg_alpha);
    }
}

void gfx_hline(gfx_context *gc, int32_t x, int32_t y, int32_t length, const rect &clip) {
    if (!gc->disp || !gc->disp->frame_buffer) {
        return;
    }
    if (y < clip.y || int64_t{y} >= int64_t{clip.y} + clip.height) {
        return;
    }
    int64_t from = max64(x, clip.x);
    int64_t to = min64(int64_t{x} + length, int64_t{clip.x} + clip.width);
    if (from >= to) {
        return;
    }
    fg_span(gc, static_cast<int32_t>(from), y, static_cast<int32_t>(to - from), gc->disp->cbxPitch);
}

void gfx_vline(gfx_context *gc, int32_t x, int32_t y, int32_t length, const rect &clip) {
    if (!gc->disp || !gc->disp->frame_buffer) {
        return;
    }
    if (x < clip.x || int64_t{x} >= int64_t{clip.x} + clip.width) {
        return;
    }
    int64_t from = max64(y, clip.y);
    int64_t to = min64(int64_t{y} + length, int64_t{clip.y} + clip.height);
    if (from >= to) {
        return;
    }
    fg_span(gc, x, static_cast<int32_t>(from), static_cast<int32_t>(to - from), gc->disp->cbyPitch);
}

// Steps from a line's start point towards its end along one axis, and the
// range of steps that lies inside the clip on that axis.
struct line_axis {
    int64_t delta; // steps from start to end
    int32_t step;  // +1 or -1 pixel per step
    int64_t lo;    // first step inside the clip
    int64_t hi;    // last step inside the clip
};

static line_axis measure_axis(int32_t from, int32_t to, int32_t clip_at, int32_t clip_len) {
    int64_t clip_last = int64_t{clip_at} + clip_len - 1;
    if (to > from) {
        return line_axis{int64_t{to} - from, 1, clip_at - int64_t{from}, clip_last - from};
    }
    return line_axis{int64_t{from} - to, -1, from - clip_last, int64_t{from} - clip_at};
}

void gfx_line(gfx_context *gc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    rect c;
    if (!gfx_effective_clip(gc, &c)) {
        return;
    }
    if (x0 == x1) {
        int64_t len = (y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1) + 1;
        gfx_vline(gc, x0, y0 < y1 ? y0 : y1, static_cast<int32_t>(min64(len, INT32_MAX)), c);
        return;
    }
    if (y0 == y1) {
        int64_t len = (x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1) + 1;
        gfx_hline(gc, x0 < x1 ? x0 : x1, y0, static_cast<int32_t>(min64(len, INT32_MAX)), c);
        return;
    }

    line_axis ax = measure_axis(x0, x1, c.x, c.width);
    line_axis ay = measure_axis(y0, y1, c.y, c.height);
    bool x_major = ax.delta >= ay.delta; // a 45-degree line is x-major
    const line_axis &major = x_major ? ax : ay;
    const line_axis &minor = x_major ? ay : ax;
    int64_t D = major.delta, d = minor.delta;

    // Pixel i lies i major steps and round(i * d / D) minor steps from the
    // start, halves away from it. Clipping picks the first and last i inside
    // the clip on both axes, so a clipped line keeps exactly the pixels of
    // the whole line that fall inside.
    int64_t i0 = 0, j0 = 0;
    if (major.lo > 0) {
        i0 = major.lo;
        j0 = (2 * major.lo * d + D) / (2 * D);
    }
    int64_t i1 = D, jlast = d;
    if (major.hi < D) {
        i1 = major.hi;
        jlast = (2 * major.hi * d + D) / (2 * D);
    }
    if (j0 < minor.lo) {
        i0 = (D * (2 * minor.lo - 1) + 2 * d - 1) / (2 * d);
        j0 = minor.lo;
    }
    if (jlast > minor.hi) {
        i1 = (D * (2 * minor.hi + 1) + 2 * d - 1) / (2 * d) - 1;
    }
    if (i1 < i0) {
        return;
    }

    const display *disp = gc->disp;
    int32_t sx = ax.step, sy = ay.step;
    int64_t px = x_major ? x0 + sx * i0 : x0 + sx * j0;
    int64_t py = x_major ? y0 + sy * j0 : y0 + sy * i0;
    uint8_t *p = gfx_pixel_address(disp, static_cast<int32_t>(px), static_cast<int32_t>(py));
    ptrdiff_t xstep = sx > 0 ? disp->cbxPitch : -ptrdiff_t{disp->cbxPitch};
    ptrdiff_t ystep = sy > 0 ? disp->cbyPitch : -ptrdiff_t{disp->cbyPitch};
    ptrdiff_t major_step = x_major ? xstep : ystep;
    ptrdiff_t minor_step = x_major ? ystep : xstep;

    int64_t e = d * i0 - D * j0;
    uint16_t color = gc->fg_color;
    uint32_t weight = gc->fg_alpha;
    for (int64_t i = i0; i <= i1; i++) {
        gfx_plot(p, color, weight);
        p += major_step;
        e += d;
        if (2 * e >= D) {
            e -= D;
            p += minor_step;
        }
    }
}

void gfx_frame_rect(gfx_context *gc, int32_t x, int32_t y, int32_t width, int32_t height) {
    rect c;
    if (!gfx_effective_clip(gc, &c)) {
        return;
    }
    // Each corner belongs to exactly one run, so a translucent outline is
    // blended evenly.
    gfx_hline(gc, x, y, width, c);
    gfx_hline(gc, x + 1, y + height, width, c);
    gfx_vline(gc, x, y + 1, height, c);
    gfx_vline(gc, x + width, y, height, c);
}

void gfx_fill_rect(gfx_context *gc, int32_t x, int32_t y, int32_t width, int32_t height) {
    rect c;
    if (!gfx_effective_clip(gc, &c)) {
        return;
    }
    int64_t left = max64(x, c.x);
    int64_t right = min64(int64_t{x} + width, int64_t{c.x} + c.width);
    int64_t top = max64(y, c.y);
    int64_t bottom = min64(int64_t{y} + height, int64_t{c.y} + c.height);
    if (left >= right || top >= bottom) {
        return;
    }
    const display *disp = gc->disp;
    int32_t n = static_cast<int32_t>(right - left);
    int32_t rows = static_cast<int32_t>(bottom - top);
    int32_t pitch = disp->cbxPitch;
    uint8_t *row = gfx_pixel_address(disp, static_cast<int32_t>(left), static_cast<int32_t>(top));
    uint16_t color = gc->fill_color;
    uint32_t weight = gc->fill_alpha;
    // Rows that follow each other in memory (a rectangle as wide as the
    // screen) are one span; every pixel gets the same treatment, so the
    // order in which they are visited does not matter.
    if ((pitch == 2 || pitch == -2) && (disp->cbyPitch == n * 2 || disp->cbyPitch == -n * 2)) {
        ptrdiff_t last_row = ptrdiff_t{rows - 1} * disp->cbyPitch;
        ptrdiff_t last_column = ptrdiff_t{n - 1} * pitch;
        uint8_t *lowest = row + (last_row < 0 ? last_row : 0) + (last_column < 0 ? last_column : 0);
        int64_t total = int64_t{n} * rows;
        if (total <= INT32_MAX) {
            n = static_cast<int32_t>(total);
            rows = 1;
            row = lowest;
            pitch = 2;
        }
    }
    if (weight == 0) {
        for (int32_t r = 0; r < rows; r++, row += disp->cbyPitch) {
            gfx_span_fill(row, n, pitch, color);
        }
        return;
    }
    for (int32_t r = 0; r < rows; r++, row += disp->cbyPitch) {
        gfx_span_blend(row, n, pitch, color, weight);
    }
}

void gfx_draw_image(gfx_context *gc, int32_t x, int32_t y, const image *img) {
    rect c;
    if (!img || !gfx_effective_clip(gc, &c)) {
        return;
    }
    int64_t col0 = max64(0, int64_t{c.x} - x);
    int64_t col1 = min64(img->width, int64_t{c.x} + c.width - x);
    int64_t row0 = max64(0, int64_t{c.y} - y);
    int64_t row1 = min64(img->height, int64_t{c.y} + c.height - y);
    if (col0 >= col1 || row0 >= row1) {
        return;
    }
    const display *disp = gc->disp;
    int32_t n = static_cast<int32_t>(col1 - col0);
    int32_t rows = static_cast<int32_t>(row1 - row0);
    int32_t pitch = disp->cbxPitch;
    uint8_t *row =
        gfx_pixel_address(disp, static_cast<int32_t>(x + col0), static_cast<int32_t>(y + row0));
    const uint16_t *src = img->pixels + row0 * img->width + col0;
    uint32_t weight = gc->fill_alpha;
    // Whole image rows onto whole screen rows, both running on in memory:
    // one copy.
    if (pitch == 2 && disp->cbyPitch == n * 2 && img->width == n &&
        int64_t{n} * rows <= INT32_MAX) {
        n *= rows;
        rows = 1;
    }
    if (weight == 0) {
        for (int32_t r = 0; r < rows; r++, row += disp->cbyPitch, src += img->width) {
            gfx_span_copy(row, n, pitch, src);
        }
        return;
    }
    for (int32_t r = 0; r < rows; r++, row += disp->cbyPitch, src += img->width) {
        gfx_span_blend_copy(row, n, pitch, src, weight);
    }
}
