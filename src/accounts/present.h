// The present-user list: arrivals, departures, the debit on touch and the
// age of the last cup, on the user-interface thread; the database work is
// asked of the accounts thread and its answers handled here.
#pragma once

#include <cstdint>

#include "accounts/accounts_thread.h"
#include "platform/window.h"

constexpr UINT SALE_WAIT_MS = 2000;
constexpr UINT ARRIVAL_RETRY_MS = 2000;
constexpr int32_t ARRIVAL_ANNOUNCE_SECONDS = 600;

LRESULT on_tag_arrived(uint64_t tag);
LRESULT on_tag_departed(uint64_t tag);
void on_touch();
uint32_t last_cup_text();
void on_last_cup_timer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

// The accounts thread's answers; the window procedure frees the job after.
LRESULT on_arrival_answer(const accounts_job *job);
LRESULT on_figures_answer(const accounts_job *job);
LRESULT on_sale_answer(const accounts_job *job);
LRESULT on_sale_settled(const accounts_job *job);
// Asks again for the owners of tags still at the reader whose look-up met
// no server.
void on_arrival_retry_timer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
// Repeats "Waiting for the database" while a touch or a tag waits for it.
void on_sale_wait_timer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

// Inside the accounts subsystem: the head's own figures on the screen (or
// the mark that they are unavailable), the age text and its timer; and a
// fresh read of them asked for.
void present_show_head_figures();
void present_request_figures();
// Starts or stops the waiting text's timer after a request was sent or
// answered.
void present_update_wait_timer();

// Shutdown, once the accounts thread has ended: every sale still without its
// final answer is reported with its key, for the operator to look up.
void present_report_open_sales();
// Frees the present-user list and the requests awaiting answers (tests, and
// a kiosk started again in the same process).
void present_free_lists();
