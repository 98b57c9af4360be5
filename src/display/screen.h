// The screen: opening it for the kiosk, and painting it (background,
// banner, the translucent panel with its clock, the greeting or the drinker
// list, and the status line).
#pragma once

#include "display/gfx.h"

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
