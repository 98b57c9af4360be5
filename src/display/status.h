// The status line: short messages on the bottom strip for 1.5 seconds,
// filtered by verbosity.
#pragma once

#include <cstdint>

#include "display/gfx.h"
#include "platform/journal.h"

struct status_line {
    gfx_context *context; // status_gfx: font 6x13, black on 0xCCCCCC, clip STATUS_RECT
    char text[256];       // the formatted message, terminated
    int32_t length;       // characters in text
    uint32_t timer_id;    // running expiry timer; 0 when none
    int32_t shown;        // 1 while a message is on the line
};

constexpr UINT_PTR STATUS_TIMER_ID = 1;
constexpr UINT STATUS_PERIOD_MS = 1500;

DWORD status_message(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void status_draw(status_line *line);
// The journal's priority of a status text: a failure is an error, a text
// the operator should act on although the kiosk goes on is a warning, the
// rest follows the level (0 notice, 1 info, 2 and up debug). format is the
// one given to status_message, text what it made of it.
platform_priority status_priority(int level, const char *format, const char *text);
void status_expired(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
