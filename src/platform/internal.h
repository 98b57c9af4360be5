// Inside the platform only: the clock the timers run on, the identity of
// the user-interface thread, and an event's descriptor for waits in poll.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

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
// An eventfd that SetEvent wakes, made on first use and closed with the
// event, so that a wait in poll (an input device's) can also end on the
// event; -1 with the last error when it cannot be made. Readable is only a
// hint: platform_event_take says whether the signal was there, and takes it
// as a wait would.
int platform_event_descriptor(HANDLE event);
bool platform_event_take(HANDLE event);
