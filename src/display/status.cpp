// The status line: every report of the system as one short line in the 6x13
// font on the grey strip at the bottom of the screen, drawn at once, shown
// for 1.5 seconds and then cleared by a repaint; messages above the
// configured verbosity are dropped.
#include "display/status.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "display/font.h"
#include "display/layout.h"
#include "platform/log.h"
#include "platform/kernel.h"
#include "state/app_state.h"
#include "state/utf8.h"

namespace {

// A recurring text reaches standard error once, then with its count once a
// minute, so that an outage of hours is a few dozen lines and not
// thousands. One that comes again after a quiet spell starts afresh.
constexpr uint32_t STATUS_REPEAT_LOG_MS = 60000;
constexpr uint32_t STATUS_REPEAT_QUIET_MS = 15000;

enum status_kind { STATUS_ERROR, STATUS_WARNING, STATUS_NOTICE, STATUS_RECURRING };

// The text as standard error gets it. The kiosk's texts are UTF-8 and carry
// what others wrote: names from the database (or, from an older kiosk's
// journal, in Latin-1), ids from the bus. systemd's journal and terminals
// read UTF-8 (journalctl shows a line that is not as "[N blob data]"), and a
// control character in a name (a line end, an escape) would forge a line of
// its own there or steer the terminal: what is not UTF-8 becomes UTF-8,
// control characters '?'.
void write_line(platform_priority priority, const char *text, const char *suffix) {
    // A byte that stands for a Latin-1 letter takes two in UTF-8.
    char line[2 * sizeof(status_line{}.text) + 1];
    utf8_clean(text, line, sizeof line);
    platform_log(priority, "status: %s%s", line, suffix);
}

platform_priority priority_of(status_kind kind, int level) {
    switch (kind) {
    case STATUS_ERROR:
        return PLATFORM_ERR;
    case STATUS_WARNING:
    case STATUS_RECURRING:
        return PLATFORM_WARNING;
    case STATUS_NOTICE:
        break;
    }
    if (level <= 0)
        return PLATFORM_NOTICE;
    return level == 1 ? PLATFORM_INFO : PLATFORM_DEBUG;
}

// The slot that counts a recurring text's repeats, by its format; null when
// all are taken by others (each then reaches standard error every time).
status_repeat *repeat_slot(const char *format) {
    for (status_repeat &r : app_state.status.repeats) {
        if (r.format == nullptr)
            r.format = format;
        if (strcmp(r.format, format) == 0)
            return &r;
    }
    return nullptr;
}

// Writes the text to standard error, or counts it when it is a repeat that
// standard error has been told of within the minute.
void status_log(status_kind kind, int level, const char *format, const char *text) {
    platform_priority priority = priority_of(kind, level);
    status_repeat *r = kind == STATUS_RECURRING ? repeat_slot(format) : nullptr;
    if (r == nullptr) {
        write_line(priority, text, "");
        return;
    }
    uint32_t now = GetTickCount();
    bool again = r->text[0] != '\0' && strcmp(r->text, text) == 0 &&
                 now - r->seen_at < STATUS_REPEAT_QUIET_MS;
    r->seen_at = now;
    if (!again) {
        snprintf(r->text, sizeof r->text, "%s", text);
        r->logged_at = now;
        r->held = 0;
        write_line(priority, text, "");
        return;
    }
    if (now - r->logged_at < STATUS_REPEAT_LOG_MS) {
        r->held++;
        return;
    }
    char count[48];
    snprintf(count, sizeof count, " (%u times in %u s)", static_cast<unsigned>(r->held + 1),
             static_cast<unsigned>((now - r->logged_at + 500) / 1000));
    write_line(priority, text, count);
    r->logged_at = now;
    r->held = 0;
}

__attribute__((format(printf, 3, 0))) DWORD status_say(status_kind kind, int level,
                                                       const char *format, va_list args) {
    status_line &line = app_state.status;
    bool wanted = level <= app_state.verbosity;
    // vsnprintf cuts an overlong message at 255 characters and always
    // terminates, so the field is never overrun. The text is made before the
    // screen is asked, so that it reaches standard error even when it cannot
    // be drawn.
    char text[sizeof line.text];
    int n = 0;
    if (wanted) {
        n = vsnprintf(text, sizeof text, format, args);
        if (n < 0) {
            text[0] = '\0';
            n = 0;
        }
        // Cut at 255 bytes, and never inside a character.
        if (n > static_cast<int>(sizeof text) - 1) {
            n = static_cast<int>(utf8_whole(text, sizeof text - 1));
            text[n] = '\0';
        }
        // What flashed by on the screen, or never made it there, stays
        // readable for the operator.
        status_log(kind, level, format, text);
    }
    // Before start-up has built the display and both contexts there is
    // nothing to draw on; the message is lost like one during a paint.
    if (app_state.disp == nullptr || app_state.main_gfx == nullptr || line.context == nullptr)
        return ERROR_NOT_READY;
    // A bracket already open means the screen is being painted: the message
    // is not drawn into the middle of a paint.
    DWORD err = display_begin_draw(app_state.disp, nullptr);
    if (err != 0)
        return err;
    if (wanted) {
        if (line.timer_id != 0) {
            KillTimer(app_state.main_window, line.timer_id);
            line.timer_id = 0;
        } else {
            gfx_set_clip(app_state.main_gfx, &STATUS_MAIN_CLIP);
        }
        line.timer_id = static_cast<uint32_t>(
            SetTimer(app_state.main_window, STATUS_TIMER_ID, STATUS_PERIOD_MS, status_expired));
        line.shown = 1;
        memcpy(line.text, text, static_cast<size_t>(n) + 1);
        line.length = n;
        status_draw(&line);
    }
    return display_end_draw(app_state.disp);
}

} // namespace

#define STATUS_ENTRY(name, kind)                                                                   \
    DWORD name(int level, const char *format, ...) {                                               \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        DWORD err = status_say(kind, level, format, args);                                         \
        va_end(args);                                                                              \
        return err;                                                                                \
    }
STATUS_ENTRY(status_error, STATUS_ERROR)
STATUS_ENTRY(status_warning, STATUS_WARNING)
STATUS_ENTRY(status_notice, STATUS_NOTICE)
STATUS_ENTRY(status_recurring, STATUS_RECURRING)
#undef STATUS_ENTRY

void status_draw(status_line *line) {
    if (!line->shown)
        return;
    gfx_context *gc = line->context;
    gfx_fill_rect(gc, STATUS_RECT.x, STATUS_RECT.y, STATUS_RECT.width, STATUS_RECT.height);
    gfx_line(gc, 0, STATUS_RECT.y, STATUS_RECT.width, STATUS_RECT.y);
    // The baseline sits on the font's descent above the screen's last row;
    // drawing twice, one pixel apart, makes the small font bold.
    int32_t baseline = STATUS_TEXT_BOTTOM - gc->fnt->descent;
    int32_t x = STATUS_TEXT_LEFT + gc->fnt->min_lbearing;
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
