// The present-user list: arrivals, departures, the debit on touch and the
// age of the last cup.
#pragma once

#include <cstdint>

#include "platform/window.h"

constexpr UINT_PTR LAST_CUP_TIMER_ID = 3;
constexpr int32_t ARRIVAL_ANNOUNCE_SECONDS = 600;

LRESULT on_tag_arrived(uint64_t tag);
LRESULT on_tag_departed(uint64_t tag);
void on_touch();
uint32_t last_cup_text();
void on_last_cup_timer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
