// The screen: opening it for the kiosk, and painting it (background,
// banner, the translucent panel with its clock, the greeting or the drinker
// list, and the status line).
#pragma once

#include <cstddef>
#include <span>

#include "display/gfx.h"
#include "platform/kernel.h"
#include "state/money.h"

// Opens the display on the window and makes the kiosk's two drawing
// contexts, as start-up and every test kiosk do: app_state.disp, the status
// line's (6x13, black on 0xCCCCCC, clipped to its strip) and the main one
// (helvR12, black on white, the whole screen). 0 or the error; on failure
// app_state holds what was made, for the caller's release steps.
DWORD screen_open(HWND window);
// Frees what screen_open made (the main context, the status line's, the
// display), whatever of it was made, and forgets it in app_state.
void screen_close();

constexpr UINT CLOCK_PERIOD_MS = 1000;

void screen_paint();
void clock_update();
void clock_tick(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
void clock_draw(gfx_context *gc);
void draw_greeting(gfx_context *gc);
void draw_drinkers(gfx_context *gc);

// A line of fixed text on the panel: its row, where it starts and where its
// ink must end (display/layout.h), and its text before it is looked up in
// the office's language. The greeting's and the drinker list's, for the
// test that measures every language's texts.
struct screen_text {
    int row;
    int32_t left;
    int32_t right;
    const char *msgid;
};
std::span<const screen_text> screen_greeting_texts();
std::span<const screen_text> screen_drinkers_texts();

// The clock's text of the local time t by a pattern of the catalogues, in
// strftime's letters: %a and %b the day's and the month's short name, %d and
// %m the day and the month as numbers, %Y the year, %H and %I the hour of 24 and of 12, %M, %S,
// %p (am or pm), %%; a '-' after the '%' drops a leading zero. Anything else
// stands as written. Terminated, cut at a character; its length.
int32_t clock_format(char *out, size_t size, const char *pattern, const SYSTEMTIME &t);
// The figures of the greeting as it writes them: the cups of today ("2
// cups"), and an amount at or above zero in the office's currency, clamped
// with a '>' to the largest that fits ("£>99999999.99").
void screen_cups_text(int32_t cups, char *out, size_t size);
void screen_amount_text(double amount, char *out, size_t size);

// Whether the greeting can show amounts in a currency: the widest (the
// clamped one) has room after its label and the font has its every letter.
enum currency_fit {
    CURRENCY_FITS,
    CURRENCY_TOO_WIDE,
    CURRENCY_UNDRAWABLE,
};
currency_fit screen_currency_fits(const money_form &currency);
