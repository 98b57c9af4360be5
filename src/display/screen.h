// The screen layout: background, banner, the translucent panel with its
// clock, the greeting or the drinker list, and the status line.
#pragma once

#include "display/gfx.h"

constexpr UINT_PTR CLOCK_TIMER_ID = 2;
constexpr UINT CLOCK_PERIOD_MS = 1000;

void screen_paint();
void clock_update();
void clock_tick(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
void clock_draw(gfx_context *gc);
void draw_greeting(gfx_context *gc);
void draw_drinkers(gfx_context *gc);
