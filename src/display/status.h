// The status line: short messages on the bottom strip for 1.5 seconds,
// filtered by verbosity.
#pragma once

#include <cstdint>

#include "display/gfx.h"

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
void status_expired(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
