// The screen's painting: background and banner, the status line, and while
// someone is at the kiosk or announced, the translucent panel with the clock
// and either the greeting with the user's figures or the list of coffee
// drinkers, each where display/layout.h places it. Panel text is drawn
// twice, white one pixel down and right, then black, which gives it a
// shadow that stays readable over the picture.
#include "display/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/font.h"
#include "display/layout.h"
#include "display/status.h"
#include "platform/kernel.h"
#include "state/app_state.h"

namespace {

constexpr uint32_t COLOR_BLACK = 0x000000;
constexpr uint32_t COLOR_WHITE = 0x00FFFFFF;
constexpr uint32_t COLOR_DEBIT = 0xFF0000;
constexpr uint32_t PANEL_FILL = 0xAFFFFFFF; // white at blend weight 0xAF
constexpr uint32_t STATUS_FILL = 0xCCCCCC;  // the status strip's grey
constexpr uint32_t SCREEN_FILL = 0xFFFFFF;  // what start-up clears the screen to

// Indexed by the local time's fields; the last day and the first month catch
// values outside the calendar.
constexpr const char *day_names[8] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "XXX"};
constexpr const char *month_names[13] = {"XXX",  "Jan", "Feb",  "Mar", "Apr", "May", "June",
                                         "July", "Aug", "Sept", "Oct", "Nov", "Dec"};

constexpr char POUND = '\xA3'; // the fonts' ISO 8859-1 pound sign

void draw_string(gfx_context *gc, int32_t x, int32_t y, const char *s) {
    gfx_draw_text(gc, x, y, s, static_cast<int32_t>(strlen(s)));
}

struct greeting_texts {
    int32_t hello_width; // "Hello " in helvR12: where the name starts
    char name[2 * NAME_SIZE];
    char cups[16];
    const char *balance_label;
    char amount[16];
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
    draw_string(gc, text, row(GREETING_HELLO_ROW), "Hello");
    gfx_set_font(gc, &font_helvB12);
    draw_string(gc, text + t.hello_width, row(GREETING_HELLO_ROW), t.name);
    gfx_set_font(gc, &font_helvR12);
    draw_string(gc, text, row(GREETING_STATS_ROW), "Your current coffee consumption");
    draw_string(gc, text, row(GREETING_STATS_ROW + 1), "stats are:");
    draw_string(gc, label, row(GREETING_CUPS_ROW), "Coffee today:");
    draw_string(gc, figure, row(GREETING_CUPS_ROW), t.cups);
    draw_string(gc, label, row(GREETING_LAST_ROW), "Last cup:");
    draw_string(gc, figure, row(GREETING_LAST_ROW), app_state.last_cup);
    draw_string(gc, label, row(GREETING_BALANCE_ROW), t.balance_label);
    gfx_set_color(gc, amount_color);
    draw_string(gc, figure, row(GREETING_BALANCE_ROW), t.amount);
    gfx_set_color(gc, color);
    draw_string(gc, text, row(GREETING_CONFIRM_ROW), "Please confirm that you have");
    draw_string(gc, text, row(GREETING_CONFIRM_ROW + 1), "received your cup of coffee by");
    draw_string(gc, text, row(GREETING_CONFIRM_ROW + 2), "touching the screen");
}

void drinkers_pass(gfx_context *gc, int32_t dx, int32_t dy, uint32_t color) {
    auto row = [dy](int k) { return layout_row_baseline(k) + dy; };
    gfx_set_color(gc, color);
    draw_string(gc, TEXT_LEFT + dx, row(DRINKERS_HEADING_ROW), "The following people may be");
    draw_string(gc, TEXT_LEFT + dx, row(DRINKERS_HEADING_ROW + 1), "drinking coffee:");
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

void clock_update() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const char *day = day_names[std::min<unsigned>(now.wDayOfWeek, 7)];
    const char *month = month_names[now.wMonth <= 12 ? now.wMonth : 0];
    int n = snprintf(app_state.date_text, sizeof app_state.date_text, "%s, %d %s %d", day, now.wDay,
                     month, now.wYear);
    app_state.date_length = std::clamp(n, 0, static_cast<int>(sizeof app_state.date_text) - 1);

    const char *suffix = now.wHour < 12 ? "am" : "pm";
    int hour = now.wHour % 12;
    if (hour == 0)
        hour = 12;
    n = snprintf(app_state.time_text, sizeof app_state.time_text, "%d:%02d:%02d%s", hour,
                 now.wMinute, now.wSecond, suffix);
    app_state.time_length = std::clamp(n, 0, static_cast<int>(sizeof app_state.time_text) - 1);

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
    text_extents ext = {};
    gfx_text_extents(gc, "Hello ", 6, &ext);
    t.hello_width = ext.width;

    snprintf(t.name, sizeof t.name, "%s %s", user->first, user->last);
    if (app_state.figures_unavailable) {
        // Figures that could not be read are never shown as numbers: the
        // ones at hand might be someone else's, or out of date.
        snprintf(t.cups, sizeof t.cups, "%s", FIGURES_UNAVAILABLE);
        t.balance_label = "Balance:";
        snprintf(t.amount, sizeof t.amount, "%s", FIGURES_UNAVAILABLE);
    } else {
        int cups = app_state.stats.cups_today;
        snprintf(t.cups, sizeof t.cups, "%d cup%s", cups, cups == 1 ? "" : "s");
        // Zero owes nothing: it shows as credit.
        double balance = app_state.stats.balance;
        t.debit = balance < 0;
        t.balance_label = t.debit ? "Debit:" : "Credit:";
        snprintf(t.amount, sizeof t.amount, "%c%.2f", POUND, t.debit ? -balance : balance);
    }

    greeting_pass(gc, t, SHADOW, SHADOW, COLOR_WHITE, COLOR_WHITE);
    greeting_pass(gc, t, 0, 0, COLOR_BLACK, t.debit ? COLOR_DEBIT : COLOR_BLACK);
}

void draw_drinkers(gfx_context *gc) {
    gfx_set_font(gc, &font_helvR12);
    drinkers_pass(gc, SHADOW, SHADOW, COLOR_WHITE);
    drinkers_pass(gc, 0, 0, COLOR_BLACK);
}
