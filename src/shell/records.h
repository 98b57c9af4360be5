// The records every subsystem shares: rectangles and the named screen
// regions, the user entries of the two lists and the statistics of the user
// at the kiosk, the drinker list's index and the limits on what the bus may
// cost, and the application messages between the threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

// An entry of the drinker list with what keeping the list needs besides. The
// user entry comes first, so the list's links and whoever walks them (the
// screen) see user entries; the rest lets an entry leave the list without a
// walk and the entry nearest to expiry make room for a new one.
struct drinker_entry {
    user_entry user;
    drinker_entry *prev; // the entry before it on the list; null at the head
    uint32_t expires;    // GetTickCount() when its announcement runs out
};
static_assert(std::is_standard_layout_v<drinker_entry> && offsetof(drinker_entry, user) == 0,
              "a drinker entry is reached from its user entry");

// The drinker list holds at most this many: its screen shows about thirteen,
// and a bound keeps a flood of announced ids from growing it.
constexpr uint32_t DRINKERS_MAX = 32;
// Each table has twice as many slots as entries, so that probes stay short.
constexpr size_t DRINKER_SLOTS = 64;
static_assert((DRINKER_SLOTS & (DRINKER_SLOTS - 1)) == 0 && DRINKER_SLOTS >= 2 * DRINKERS_MAX);

// The drinker list by user id and by expiry timer (open addressing), so that
// neither an announcement nor an expiry walks the list. All zero is empty.
struct drinker_index {
    std::array<drinker_entry *, DRINKER_SLOTS> by_uid;
    std::array<drinker_entry *, DRINKER_SLOTS> by_timer;
    drinker_entry *tail; // the last entry, where new ones go
    uint32_t count;
};

// What the bus may cost the user-interface thread: a new drinker (a look-up
// and a sound) takes a token from a bucket that refills at a fixed rate;
// dropped notifications are counted and reported now and then. All zero is
// the state before the first announcement.
struct bus_limit_state {
    int32_t started;       // tokens and refilled are set
    uint32_t tokens;       // new drinkers that may be listed now
    uint32_t refilled;     // GetTickCount() up to which tokens have been added
    uint32_t dropped;      // notifications dropped since the last report
    uint32_t report_timer; // the report's window timer; 0 when none runs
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
constexpr UINT WM_BUS_STOPPED = WM_APP + 0x15;
constexpr UINT WM_BUS_DROPPED = WM_APP + 0x16;

// Asks the window system to repaint that part of the main window, without
// erasing. Every change of what the screen shows goes through it, except the
// status line, which draws itself at once.
void invalidate_rect(const rect &r);
