// Inside the platform only: how a kiosk finds the one already running on the
// same root, across processes.
#pragma once

#include <string>

#include "platform/win_types.h"

// Makes the window findable by other processes on the same root: 0, or the
// error of the thread that listens for them, which could not be started. A
// name already taken (another kiosk on the root) is no error here.
DWORD platform_instance_publish(HWND hwnd, const std::u16string &class_name,
                                const std::u16string &title);
void platform_instance_withdraw(HWND hwnd);
// A connection to the process whose window has that class and title, or -1.
int platform_instance_find(const std::u16string &class_name, const std::u16string &title);
// Asks the other process to show its window; closes the connection.
BOOL platform_instance_show(int fd, int show);
// Where a touch from outside lands: the middle of the 240 x 320 screen.
constexpr int TOUCH_X = 120;
constexpr int TOUCH_Y = 160;
// Asks the other process to post a press and a release to its window; 0 once
// it has, ERROR_ACCESS_DENIED when it runs as another user (and this process
// is not root), ERROR_TIMEOUT or ERROR_BROKEN_PIPE when it did not answer.
// Closes the connection.
DWORD platform_instance_touch(int fd);
