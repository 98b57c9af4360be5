// Inside the platform only: the clock the timers run on and the identity of
// the user-interface thread.
#pragma once

#include <cstdint>

// Milliseconds on the timers' clock: the virtual clock once enabled, else a
// monotonic real clock.
int64_t platform_timer_now_ms();
// Moves the virtual clock forward without dispatching anything.
void platform_vclock_step(int64_t ms);
// A frame drawn while the message loop dispatches is presented when the
// loop next does anything but paint: before it hands out another message,
// before it waits, and before a pause on the user-interface thread.
bool platform_present_deferred();
void platform_present_drawn();
// The thread that created the first window (or last reset the platform).
bool platform_on_ui_thread();
void platform_mark_ui_thread();
