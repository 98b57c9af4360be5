// The main window's procedure and the button reports.
#pragma once

#include "display/display.h"
#include "platform/window.h"

LRESULT main_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT on_key_down(logical_key key);
LRESULT on_key_up(logical_key key);
