// Inside the platform only: how a kiosk finds the one already running on the
// same root, across processes.
#pragma once

#include <string>

#include "platform/win_types.h"

// Makes the window findable by other processes on the same root.
void platform_instance_publish(HWND hwnd, const std::u16string &class_name,
                               const std::u16string &title);
void platform_instance_withdraw(HWND hwnd);
// A connection to the process whose window has that class and title, or -1.
int platform_instance_find(const std::u16string &class_name, const std::u16string &title);
// Asks the other process to show its window; closes the connection.
BOOL platform_instance_show(int fd, int show);
