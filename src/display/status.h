// The status line: short messages on the bottom strip for 1.5 seconds,
// filtered by verbosity.
#pragma once

#include <cstdint>

#include "display/gfx.h"
#include "state/records.h"

// status_error, status_warning, status_notice, status_recurring and the
// status_line record are shared by every subsystem: state/records.h declares
// them.

constexpr UINT STATUS_PERIOD_MS = 1500;

void status_draw(status_line *line);
void status_expired(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
