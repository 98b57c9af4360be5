// The screen's layout: every rectangle, row and column the kiosk draws at or
// asks to be repainted, in one place. The screen is 240 x 320, upright: the
// banner on top, the picture below it, the status strip along the bottom,
// and, while someone is at the kiosk or announced, the translucent panel
// with the clock and either the greeting or the list of coffee drinkers.
// Panel text is drawn twice, white SHADOW pixels right and down, then black.
//
// Other subsystems ask for a part by name (screen_area, state/records.h);
// the shell and the display's own files use the names here.
#pragma once

#include <cstdint>

#include "display/font.h"
#include "state/records.h"

constexpr rect SCREEN_RECT = {0, 0, 240, 320};
constexpr rect PANEL_RECT = {10, 50, 220, 260};
// The greeting's figures: cups today, last cup, balance.
constexpr rect STATS_RECT = {30, 160, 180, 51};
constexpr rect STATUS_RECT = {0, 306, 240, 14};
// The main drawing context's clip while a status text shows: everything
// above the strip, so that a repaint meanwhile leaves the text standing.
constexpr rect STATUS_MAIN_CLIP = {0, 0, SCREEN_RECT.width, STATUS_RECT.y};

// The two pictures, by their top-left corners.
constexpr int32_t BANNER_X = 0;
constexpr int32_t BANNER_Y = 0;
constexpr int32_t BACKGROUND_X = 0;
constexpr int32_t BACKGROUND_Y = 40;

// The status text: the pen starts this far in (plus the font's left
// bearing), the baseline sits the font's descent above the strip's last row.
constexpr int32_t STATUS_TEXT_LEFT = 1;
constexpr int32_t STATUS_TEXT_BOTTOM = STATUS_RECT.y + STATUS_RECT.height - 1;

// The panel's text, in the greeting's font (helvR12), a line apart.
constexpr int32_t SHADOW = 1;        // the white pass's offset, right and down
constexpr int32_t CLOCK_TOP = 60;    // top of the clock's line
constexpr int32_t DATE_LEFT = 20;    // the date, from the left
constexpr int32_t TIME_RIGHT = 220;  // the time, right-aligned
constexpr int32_t ROWS_TOP = 90;     // top of row 0 below the clock
constexpr int32_t TEXT_LEFT = 25;    // the greeting's lines, the list's heading
constexpr int32_t LABEL_LEFT = 35;   // the figures' labels, the drinkers' names
constexpr int32_t FIGURE_LEFT = 120; // the figures after their labels
// Where the panel's texts must end, in every language: a line's ink, with
// its shadow's column, inside the panel; a label a space before its figure;
// the date a space before the time.
constexpr int32_t TEXT_RIGHT = PANEL_RECT.x + PANEL_RECT.width - SHADOW;
constexpr int32_t LABEL_RIGHT = FIGURE_LEFT - 4;
constexpr int32_t DATE_GAP = 4;

// Rows of the greeting.
constexpr int GREETING_HELLO_ROW = 0;   // "Hello" and the name
constexpr int GREETING_STATS_ROW = 2;   // two lines introducing the figures
constexpr int GREETING_CUPS_ROW = 5;    // "Coffee today:"
constexpr int GREETING_LAST_ROW = 6;    // "Last cup:"
constexpr int GREETING_BALANCE_ROW = 7; // "Credit:" or "Debit:"
constexpr int GREETING_CONFIRM_ROW = 9; // three lines asking for the touch
// Rows of the drinker list.
constexpr int DRINKERS_HEADING_ROW = 0; // two lines
constexpr int DRINKERS_FIRST_ROW = 3;   // one drinker a row from here down

// A line of panel text.
inline int32_t layout_line_height() {
    return font_helvR12.ascent + font_helvR12.descent;
}

// The baseline of the clock's line.
inline int32_t layout_clock_baseline() {
    return CLOCK_TOP + font_helvR12.ascent;
}

// The baseline of panel row k.
inline int32_t layout_row_baseline(int k) {
    return ROWS_TOP + font_helvR12.ascent + k * layout_line_height();
}

// The time of day, width pixels wide, with its shadow.
inline rect layout_time_area(int32_t width) {
    return {TIME_RIGHT - width, CLOCK_TOP, width + SHADOW, layout_line_height()};
}

// The text after "Last cup:", width pixels wide, with its shadow.
inline rect layout_last_cup_area(int32_t width) {
    int32_t line = layout_line_height();
    return {FIGURE_LEFT + font_helvR12.min_lbearing, ROWS_TOP + SHADOW + GREETING_LAST_ROW * line,
            width + SHADOW, line};
}
