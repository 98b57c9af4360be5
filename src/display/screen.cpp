// The screen's painting: background and banner, the status line, and while
// someone is at the kiosk or announced, the translucent panel with the clock
// and either the greeting with the user's figures or the list of coffee
// drinkers, each where display/layout.h places it. Panel text is drawn
// twice, white one pixel down and right, then black, which gives it a
// shadow that stays readable over the picture. Every text of the panel is
// looked up in the office's language, and amounts are written in its
// currency.
#include "display/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/font.h"
#include "display/layout.h"
#include "display/status.h"
#include "platform/kernel.h"
#include "state/app_state.h"
#include "state/language.h"
#include "state/money.h"
#include "state/utf8.h"

namespace {

constexpr uint32_t COLOR_BLACK = 0x000000;
constexpr uint32_t COLOR_WHITE = 0x00FFFFFF;
constexpr uint32_t COLOR_DEBIT = 0xFF0000;
constexpr uint32_t PANEL_FILL = 0xAFFFFFFF; // white at blend weight 0xAF
constexpr uint32_t STATUS_FILL = 0xCCCCCC;  // the status strip's grey
constexpr uint32_t SCREEN_FILL = 0xFFFFFF;  // what start-up clears the screen to

// Indexed by the local time's fields; the last day and the first month catch
// values outside the calendar.
constexpr const char *day_names[8] = {
    language_mark_in_context("day", "Sun"), language_mark_in_context("day", "Mon"),
    language_mark_in_context("day", "Tue"), language_mark_in_context("day", "Wed"),
    language_mark_in_context("day", "Thu"), language_mark_in_context("day", "Fri"),
    language_mark_in_context("day", "Sat"), "XXX"};
constexpr const char *month_names[13] = {
    "XXX",
    language_mark_in_context("month", "Jan"),
    language_mark_in_context("month", "Feb"),
    language_mark_in_context("month", "Mar"),
    language_mark_in_context("month", "Apr"),
    language_mark_in_context("month", "May"),
    language_mark_in_context("month", "June"),
    language_mark_in_context("month", "July"),
    language_mark_in_context("month", "Aug"),
    language_mark_in_context("month", "Sept"),
    language_mark_in_context("month", "Oct"),
    language_mark_in_context("month", "Nov"),
    language_mark_in_context("month", "Dec"),
};

// The lines of fixed text of the greeting and of the drinker list.
constexpr screen_text GREETING_TEXTS[] = {
    {GREETING_STATS_ROW, TEXT_LEFT, TEXT_RIGHT, language_mark("Your current coffee consumption")},
    {GREETING_STATS_ROW + 1, TEXT_LEFT, TEXT_RIGHT, language_mark("stats are:")},
    {GREETING_CUPS_ROW, LABEL_LEFT, LABEL_RIGHT, language_mark("Coffee today:")},
    {GREETING_LAST_ROW, LABEL_LEFT, LABEL_RIGHT, language_mark("Last cup:")},
    {GREETING_CONFIRM_ROW, TEXT_LEFT, TEXT_RIGHT, language_mark("Please confirm that you have")},
    {GREETING_CONFIRM_ROW + 1, TEXT_LEFT, TEXT_RIGHT,
     language_mark("received your cup of coffee by")},
    {GREETING_CONFIRM_ROW + 2, TEXT_LEFT, TEXT_RIGHT, language_mark("touching the screen")},
};
constexpr screen_text DRINKERS_TEXTS[] = {
    {DRINKERS_HEADING_ROW, TEXT_LEFT, TEXT_RIGHT, language_mark("The following people may be")},
    {DRINKERS_HEADING_ROW + 1, TEXT_LEFT, TEXT_RIGHT, language_mark("drinking coffee:")},
};

void draw_string(gfx_context *gc, int32_t x, int32_t y, const char *s) {
    gfx_draw_text(gc, x, y, s, static_cast<int32_t>(strlen(s)));
}

void draw_texts(gfx_context *gc, std::span<const screen_text> texts, int32_t dx, int32_t dy) {
    for (const screen_text &t : texts)
        draw_string(gc, t.left + dx, layout_row_baseline(t.row) + dy, language_text(t.msgid));
}

struct greeting_texts {
    const char *hello;
    int32_t hello_width; // "Hello " in helvR12: where the name starts
    char name[2 * NAME_SIZE];
    char cups[48];
    const char *balance_label;
    char amount[64];
    bool debit;
};

// One pass of the greeting, offset by (dx, dy); the amount takes its own
// colour so that a debit shows red in the black pass only.
void greeting_pass(gfx_context *gc, const greeting_texts &t, int32_t dx, int32_t dy, uint32_t color,
                   uint32_t amount_color) {
    auto row = [dy](int k) { return layout_row_baseline(k) + dy; };
    int32_t text = TEXT_LEFT + dx;
    int32_t label = LABEL_LEFT + dx;
    int32_t figure = FIGURE_LEFT + dx;
    gfx_set_color(gc, color);
    draw_string(gc, text, row(GREETING_HELLO_ROW), t.hello);
    gfx_set_font(gc, &font_helvB12);
    draw_string(gc, text + t.hello_width, row(GREETING_HELLO_ROW), t.name);
    gfx_set_font(gc, &font_helvR12);
    draw_texts(gc, GREETING_TEXTS, dx, dy);
    draw_string(gc, figure, row(GREETING_CUPS_ROW), t.cups);
    draw_string(gc, figure, row(GREETING_LAST_ROW), app_state.last_cup);
    draw_string(gc, label, row(GREETING_BALANCE_ROW), t.balance_label);
    gfx_set_color(gc, amount_color);
    draw_string(gc, figure, row(GREETING_BALANCE_ROW), t.amount);
}

void drinkers_pass(gfx_context *gc, int32_t dx, int32_t dy, uint32_t color) {
    auto row = [dy](int k) { return layout_row_baseline(k) + dy; };
    gfx_set_color(gc, color);
    draw_texts(gc, DRINKERS_TEXTS, dx, dy);
    gfx_set_font(gc, &font_helvB12);
    // Rows go down the screen: once a row's tallest glyph would start at or
    // below the bottom of what may be drawn, neither it nor any row after it
    // shows, so a long list costs no more than the rows that fit.
    rect visible = {};
    if (!gfx_effective_clip(gc, &visible)) {
        gfx_set_font(gc, &font_helvR12);
        return;
    }
    int64_t bottom = int64_t{visible.y} + visible.height;
    int k = DRINKERS_FIRST_ROW;
    for (const user_entry *e = app_state.drinkers;
         e != nullptr && row(k) - font_helvB12.ink_ascent < bottom; e = e->next, k++) {
        char name[2 * NAME_SIZE];
        snprintf(name, sizeof name, "%s %s", e->first, e->last);
        draw_string(gc, LABEL_LEFT + dx, row(k), name);
    }
    gfx_set_font(gc, &font_helvR12);
}

} // namespace

DWORD screen_open(HWND window) {
    DWORD err = display_open(window, &app_state.disp);
    if (err != 0)
        return err;
    err = gfx_create(app_state.disp, &app_state.status.context);
    if (err != 0)
        return err;
    gfx_context *status_gfx = app_state.status.context;
    gfx_set_font(status_gfx, &font_6x13);
    gfx_set_color(status_gfx, COLOR_BLACK);
    gfx_set_fill_color(status_gfx, STATUS_FILL);
    gfx_set_clip(status_gfx, &STATUS_RECT);
    err = gfx_create(app_state.disp, &app_state.main_gfx);
    if (err != 0)
        return err;
    gfx_set_font(app_state.main_gfx, &font_helvR12);
    gfx_set_color(app_state.main_gfx, COLOR_BLACK);
    gfx_set_fill_color(app_state.main_gfx, SCREEN_FILL);
    gfx_set_clip(app_state.main_gfx, &SCREEN_RECT);
    return 0;
}

void screen_close() {
    gfx_free(app_state.main_gfx);
    app_state.main_gfx = nullptr;
    gfx_free(app_state.status.context);
    app_state.status.context = nullptr;
    if (app_state.disp != nullptr)
        display_close(app_state.disp);
    app_state.disp = nullptr;
}

void screen_paint() {
    gfx_context *gc = app_state.main_gfx;
    if (gc == nullptr)
        return;
    // Images are copied with the fill colour's weight: opaque.
    gfx_set_fill_color(gc, COLOR_WHITE);
    if (app_state.background != nullptr)
        gfx_draw_image(gc, BACKGROUND_X, BACKGROUND_Y, app_state.background);
    if (app_state.banner != nullptr)
        gfx_draw_image(gc, BANNER_X, BANNER_Y, app_state.banner);
    status_draw(&app_state.status);
    if (app_state.present_users == nullptr && app_state.drinkers == nullptr)
        return;
    gfx_set_fill_color(gc, PANEL_FILL);
    gfx_fill_rect(gc, PANEL_RECT.x, PANEL_RECT.y, PANEL_RECT.width, PANEL_RECT.height);
    clock_draw(gc);
    if (app_state.present_users != nullptr)
        draw_greeting(gc);
    else
        draw_drinkers(gc);
}

std::span<const screen_text> screen_greeting_texts() {
    return GREETING_TEXTS;
}

std::span<const screen_text> screen_drinkers_texts() {
    return DRINKERS_TEXTS;
}

int32_t clock_format(char *out, size_t size, const char *pattern, const SYSTEMTIME &t) {
    size_t n = 0;
    auto put = [&](const char *s, size_t length) {
        size_t room = size - 1 - n;
        size_t k = length < room ? length : room;
        memcpy(out + n, s, k);
        n += k;
    };
    for (const char *p = pattern; *p != '\0'; p++) {
        if (*p != '%' || p[1] == '\0') {
            put(p, 1);
            continue;
        }
        const char *start = p++;
        bool bare = *p == '-' && p[1] != '\0'; // no leading zero
        if (bare)
            p++;
        char number[16];
        const char *word = nullptr;
        int value = -1;
        int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
        switch (*p) {
        case 'a':
            word = language_in_context("day", day_names[std::min<unsigned>(t.wDayOfWeek, 7)]);
            break;
        case 'b':
            word = language_in_context("month", month_names[t.wMonth <= 12 ? t.wMonth : 0]);
            break;
        case 'p':
            word = t.wHour < 12 ? language_in_context("time", "am")
                                : language_in_context("time", "pm");
            break;
        case 'd':
            value = t.wDay;
            break;
        case 'm':
            value = t.wMonth;
            break;
        case 'H':
            value = t.wHour;
            break;
        case 'I':
            value = hour12;
            break;
        case 'M':
            value = t.wMinute;
            break;
        case 'S':
            value = t.wSecond;
            break;
        case 'Y':
            value = t.wYear;
            bare = true;
            break;
        case '%':
            word = "%";
            break;
        default:
            // Not ours: it stands as it was written.
            put(start, static_cast<size_t>(p - start + 1));
            continue;
        }
        if (word == nullptr) {
            snprintf(number, sizeof number, bare ? "%d" : "%02d", value);
            word = number;
        }
        put(word, strlen(word));
    }
    n = utf8_whole(out, n);
    out[n] = '\0';
    return static_cast<int32_t>(n);
}

void clock_update() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // TRANSLATORS: the clock's date: %a the day's and %b the month's name
    // as translated above, %-d the day of the month, %m the month's number,
    // %Y the year (strftime's letters; without the '-' a number has a
    // leading zero).
    // xgettext:no-c-format
    const char *date_form = language_text("%a, %-d %b %Y");
    app_state.date_length =
        clock_format(app_state.date_text, sizeof app_state.date_text, date_form, now);
    // TRANSLATORS: the clock's time: %-I the hour of 12, %M the minute, %S
    // the second, %p am or pm as translated above; %H (or %-H) is the hour
    // of 24.
    // xgettext:no-c-format
    const char *time_form = language_text("%-I:%M:%S%p");
    app_state.time_length =
        clock_format(app_state.time_text, sizeof app_state.time_text, time_form, now);

    app_state.time_width = screen_text_width(app_state.time_text, app_state.time_length);
}

int32_t screen_text_width(const char *text, int32_t length) {
    text_extents ext = {};
    if (app_state.main_gfx != nullptr)
        gfx_text_extents(app_state.main_gfx, text, length, &ext);
    return ext.width;
}

void clock_tick(HWND hwnd, UINT msg, UINT_PTR id, DWORD time) {
    (void)hwnd;
    (void)msg;
    (void)id;
    (void)time;
    int32_t old_width = app_state.time_width;
    clock_update();
    // Without the panel the clock is not on the screen: its area would be
    // painted and presented as it was, once a second, for nothing. The panel
    // comes back whole, with the clock as it stands then.
    if (app_state.present_users == nullptr && app_state.drinkers == nullptr)
        return;
    // A narrower time must still clear all of the wider one it replaces.
    int32_t w = std::max(old_width, app_state.time_width);
    invalidate_rect(layout_time_area(w));
}

void clock_draw(gfx_context *gc) {
    int32_t baseline = layout_clock_baseline();
    int32_t time_left = TIME_RIGHT - app_state.time_width;
    gfx_set_color(gc, COLOR_WHITE);
    gfx_draw_text(gc, DATE_LEFT + SHADOW, baseline + SHADOW, app_state.date_text,
                  app_state.date_length);
    gfx_draw_text(gc, time_left + SHADOW, baseline + SHADOW, app_state.time_text,
                  app_state.time_length);
    gfx_set_color(gc, COLOR_BLACK);
    gfx_draw_text(gc, DATE_LEFT, baseline, app_state.date_text, app_state.date_length);
    gfx_draw_text(gc, time_left, baseline, app_state.time_text, app_state.time_length);
}

void draw_greeting(gfx_context *gc) {
    const user_entry *user = app_state.present_users;
    if (user == nullptr)
        return;
    gfx_set_font(gc, &font_helvR12);
    greeting_texts t = {};
    t.hello = language_text("Hello");
    // The name starts a space after the greeting word.
    text_extents ext = {};
    char hello[64];
    int n = snprintf(hello, sizeof hello, "%s ", t.hello);
    gfx_text_extents(gc, hello, std::clamp(n, 0, static_cast<int>(sizeof hello) - 1), &ext);
    t.hello_width = ext.width;

    snprintf(t.name, sizeof t.name, "%s %s", user->first, user->last);
    if (app_state.figures_unavailable) {
        // Figures that could not be read are never shown as numbers: the
        // ones at hand might be someone else's, or out of date.
        const char *unavailable = language_text(FIGURES_UNAVAILABLE);
        snprintf(t.cups, sizeof t.cups, "%s", unavailable);
        t.balance_label = language_text("Balance:");
        snprintf(t.amount, sizeof t.amount, "%s", unavailable);
    } else {
        screen_cups_text(app_state.stats.cups_today, t.cups, sizeof t.cups);
        // Zero owes nothing: it shows as credit.
        double balance = app_state.stats.balance;
        t.debit = balance < 0;
        t.balance_label = t.debit ? language_text("Debit:") : language_text("Credit:");
        screen_amount_text(t.debit ? -balance : balance, t.amount, sizeof t.amount);
    }

    greeting_pass(gc, t, SHADOW, SHADOW, COLOR_WHITE, COLOR_WHITE);
    greeting_pass(gc, t, 0, 0, COLOR_BLACK, t.debit ? COLOR_DEBIT : COLOR_BLACK);
}

void screen_cups_text(int32_t cups, char *out, size_t size) {
    unsigned long n = cups < 0 ? 0 : static_cast<unsigned long>(cups);
    snprintf(out, size, language_plural("%d cup", "%d cups", n), static_cast<int>(cups));
}

void screen_amount_text(double amount, char *out, size_t size) {
    // More than the screen has room for shows as its largest amount with a
    // '>', never cut to another number.
    int64_t cents = 0;
    bool whole = money_cents(amount, &cents);
    // A state record never given a configuration (all zero) shows the
    // default, as the kiosk always did.
    const money_form &form = app_state.currency.mark != 0 ? app_state.currency : MONEY_DEFAULT;
    money_write(form, cents, !whole, out, size);
}

currency_fit screen_currency_fits(const money_form &currency) {
    char widest[64];
    money_write(currency, MONEY_MAX_CENTS, true, widest, sizeof widest);
    size_t length = strlen(widest);
    for (size_t at = 0; at < length;) {
        if (font_glyph(&font_helvR12, utf8_next(widest, length, &at)) == nullptr)
            return CURRENCY_UNDRAWABLE;
    }
    text_extents e = {};
    gfx_context gc = {};
    gfx_set_font(&gc, &font_helvR12);
    gfx_text_extents(&gc, widest, static_cast<int32_t>(length), &e);
    return FIGURE_LEFT + e.rbearing <= TEXT_RIGHT ? CURRENCY_FITS : CURRENCY_TOO_WIDE;
}

void draw_drinkers(gfx_context *gc) {
    gfx_set_font(gc, &font_helvR12);
    drinkers_pass(gc, SHADOW, SHADOW, COLOR_WHITE);
    drinkers_pass(gc, 0, 0, COLOR_BLACK);
}
