// What anyone on the bus may cost the kiosk: the range of an announcement's
// TIMEOUT, a bucket of tokens for listing new drinkers, the bound on bus
// messages waiting in the queue, and the report of what was dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window.h"
#include "state/records.h"

// An announcement holds for 1 to 60 minutes: 0 or less means nothing that
// could be shown and is refused; more is cut to the hour, the longest an
// announced id may keep a place on the list.
constexpr int32_t TIMEOUT_MIN_MINUTES = 1;
constexpr int32_t TIMEOUT_MAX_MINUTES = 60;
// New drinkers (each a look-up and a sound): four at once, then two a second.
constexpr uint32_t ANNOUNCE_BURST = 4;
constexpr uint32_t ANNOUNCE_REFILL_MS = 500;
// Unknown tags told on the bus: the same tag once in 5 seconds, however
// often it is lifted and held again; all tags together four at once, then
// one a second.
constexpr uint32_t UNKNOWN_TAG_REPEAT_MS = 5000;
constexpr uint32_t UNKNOWN_TAG_BURST = 4;
constexpr uint32_t UNKNOWN_TAG_REFILL_MS = 1000;
// Announcements and withdrawals waiting in the queue; more are dropped by the
// platform and counted, while the reader's and the screen's messages still fit.
constexpr size_t BUS_QUEUE_LIMIT = 256;
// Dropped notifications are reported at most this often.
constexpr UINT DROP_REPORT_PERIOD_MS = 10000;

// The minutes an announced TIMEOUT holds for; false when it is refused.
bool bus_hold_minutes(int32_t announced, int32_t *minutes);
// Takes a token from a bucket of at most burst that earns one every
// refill_ms; false when none is left.
bool bus_take_from(token_bucket *bucket, uint32_t burst, uint32_t refill_ms);
// Takes a token for listing a new drinker; false when none is left.
bool bus_take_token();
// Counts dropped notifications: "Elvin: notifications dropped: N" at level 1
// at once, then at most once per DROP_REPORT_PERIOD_MS with what came since.
void bus_count_dropped(uint32_t count);
void bus_drop_report(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
// WM_BUS_DROPPED: the platform refused count bus messages (the queue's bound).
LRESULT on_bus_dropped(WPARAM count);
