// The status line: short messages on the bottom strip for 1.5 seconds,
// filtered by verbosity.
#pragma once

#include <cstdint>

#include "display/gfx.h"
#include "platform/journal.h"
#include "shell/records.h"

// status_message and the status_line record are shared by every subsystem:
// shell/records.h declares them.

constexpr UINT_PTR STATUS_TIMER_ID = 1;
constexpr UINT STATUS_PERIOD_MS = 1500;

void status_draw(status_line *line);
// The journal's priority of a status text: a failure is an error, a text
// the operator should act on although the kiosk goes on is a warning, the
// rest follows the level (0 notice, 1 info, 2 and up debug). format is the
// one given to status_message, text what it made of it.
platform_priority status_priority(int level, const char *format, const char *text);
void status_expired(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
