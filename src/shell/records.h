// The records every subsystem shares: rectangles and the named screen
// regions, the user entries of the two lists and the statistics of the user
// at the kiosk, and the application messages between the threads.
#pragma once

#include <cstdint>

#include "platform/window.h"

struct rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

constexpr rect SCREEN_RECT = {0, 0, 240, 320};
constexpr rect PANEL_RECT = {10, 50, 220, 260};
constexpr rect STATS_RECT = {30, 160, 180, 51};
constexpr rect STATUS_RECT = {0, 306, 240, 14};

// One user on the present-user list or the drinker list.
struct user_entry {
    user_entry *next;  // link to the next entry; null at the tail
    char uid[9];       // at most 8 characters and the terminator
    char first[17];    // at most 16 characters and the terminator
    char last[17];     // at most 16 characters and the terminator
    uint64_t tag;      // tag identifier; present-user list only, 0 on the drinker list
    uint32_t timer_id; // expiry timer; drinker list only
};

// Statistics of the user at the head of the present-user list.
struct user_stats {
    double balance; // payments minus sales; above zero is credit
    int32_t cups_today;
    uint64_t last_cup; // FILETIME count (100 ns since 1601 UTC); 0 = never
};

// Application messages; who posts and who frees their payloads is said at
// the window procedure.
constexpr UINT WM_READER_ERROR = WM_APP + 0x00;
constexpr UINT WM_READER_VERSION = WM_APP + 0x01;
constexpr UINT WM_TAG_ARRIVED = WM_APP + 0x08;
constexpr UINT WM_TAG_DEPARTED = WM_APP + 0x09;
constexpr UINT WM_BUS_STATUS = WM_APP + 0x10;
constexpr UINT WM_BUS_CONNECTED = WM_APP + 0x11;
constexpr UINT WM_BUS_SUBSCRIBED = WM_APP + 0x12;
constexpr UINT WM_COFFEE_ALERT = WM_APP + 0x13;
constexpr UINT WM_COFFEE_CANCEL = WM_APP + 0x14;

// Asks the window system to repaint that part of the main window, without
// erasing. Every change of what the screen shows goes through it, except the
// status line, which draws itself at once.
void invalidate_rect(const rect &r);
