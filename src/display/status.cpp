// The status line: every report of the system as one short line in the 6x13
// font on the grey strip at the bottom of the screen, drawn at once, shown
// for 1.5 seconds and then cleared by a repaint; messages above the
// configured verbosity are dropped.
#include "display/status.h"

#include <cstdarg>
#include <cstdio>

#include "display/font.h"
#include "shell/app_state.h"

namespace {

constexpr rect STATUS_MAIN_CLIP = {0, 0, 240, 306}; // main_gfx while a message shows

} // namespace

DWORD status_message(int level, const char *format, ...) {
    status_line &line = app_state.status;
    // Before start-up has built the display and both contexts there is
    // nothing to draw on; the message is lost like one during a paint.
    if (app_state.disp == nullptr || app_state.main_gfx == nullptr || line.context == nullptr)
        return ERROR_NOT_READY;
    // A bracket already open means the screen is being painted: the message
    // is lost rather than drawn into the middle of a paint.
    DWORD err = display_begin_draw(app_state.disp, nullptr);
    if (err != 0)
        return err;
    if (level <= app_state.verbosity) {
        if (line.timer_id != 0) {
            KillTimer(app_state.main_window, line.timer_id);
            line.timer_id = 0;
        } else {
            gfx_set_clip(app_state.main_gfx, &STATUS_MAIN_CLIP);
        }
        line.timer_id = static_cast<uint32_t>(
            SetTimer(app_state.main_window, STATUS_TIMER_ID, STATUS_PERIOD_MS, status_expired));
        line.shown = 1;

        // vsnprintf cuts an overlong message at 255 characters and always
        // terminates, so the field is never overrun.
        va_list args;
        va_start(args, format);
        int n = vsnprintf(line.text, sizeof line.text, format, args);
        va_end(args);
        if (n < 0) {
            line.text[0] = '\0';
            n = 0;
        }
        if (n > static_cast<int>(sizeof line.text) - 1)
            n = static_cast<int>(sizeof line.text) - 1;
        line.length = n;

        // What flashed by on the screen stays readable for the operator.
        fprintf(stderr, "status: %s\n", line.text);
        fflush(stderr);

        status_draw(&line);
    }
    return display_end_draw(app_state.disp);
}

void status_draw(status_line *line) {
    if (!line->shown)
        return;
    gfx_context *gc = line->context;
    gfx_fill_rect(gc, STATUS_RECT.x, STATUS_RECT.y, STATUS_RECT.width, STATUS_RECT.height);
    gfx_line(gc, 0, STATUS_RECT.y, STATUS_RECT.width, STATUS_RECT.y);
    // The baseline sits on the font's descent above the screen's last row;
    // drawing twice, one pixel apart, makes the small font bold.
    int32_t baseline = 319 - gc->fnt->descent;
    int32_t x = 1 + gc->fnt->min_lbearing;
    gfx_draw_text(gc, x, baseline, line->text, line->length);
    gfx_draw_text(gc, x + 1, baseline, line->text, line->length);
}

void status_expired(HWND hwnd, UINT msg, UINT_PTR id, DWORD time) {
    (void)hwnd;
    (void)msg;
    (void)id;
    (void)time;
    status_line &line = app_state.status;
    KillTimer(app_state.main_window, line.timer_id);
    line.timer_id = 0;
    line.shown = 0;
    gfx_set_clip(app_state.main_gfx, &SCREEN_RECT);
    invalidate_rect(STATUS_RECT);
}
