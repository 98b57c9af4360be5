// Every application message between the threads and every timer of the main
// window, numbered in one place, so that no two share a number by accident.
// Who posts each message and who frees its payload is said at the window
// procedure (shell/main_window.cpp).
#pragma once

#include "platform/window.h"

// --- Application messages ------------------------------------------------------
// The reader thread.
constexpr UINT WM_READER_ERROR = WM_APP + 0x00;   // wParam: the error number
constexpr UINT WM_READER_VERSION = WM_APP + 0x01; // wParam: the version, lParam: engineering
// Posted just before the reader thread ends on an error it does not recover
// from while the kiosk still runs; wParam is the exit code. The window
// procedure makes the kiosk quit, so that it is restarted.
constexpr UINT WM_READER_STOPPED = WM_APP + 0x02;
// What a reader back end tells of itself besides its tags (a PC/SC reader
// found or gone, a card without a UID, ...): wParam is a reader_news.
constexpr UINT WM_READER_NEWS = WM_APP + 0x03;
constexpr UINT WM_TAG_ARRIVED = WM_APP + 0x08;  // wParam, lParam: the tag's high and low words
constexpr UINT WM_TAG_DEPARTED = WM_APP + 0x09; // ... the same
// The event-bus thread.
constexpr UINT WM_BUS_STATUS = WM_APP + 0x10;
constexpr UINT WM_BUS_CONNECTED = WM_APP + 0x11;
constexpr UINT WM_BUS_SUBSCRIBED = WM_APP + 0x12;
constexpr UINT WM_COFFEE_ALERT = WM_APP + 0x13; // wParam: a coffee_alert (alerts/coffee.h)
constexpr UINT WM_COFFEE_CANCEL = WM_APP + 0x14;
constexpr UINT WM_BUS_STOPPED = WM_APP + 0x15;
constexpr UINT WM_BUS_DROPPED = WM_APP + 0x16;
// A stop request from outside (SIGTERM, SIGINT), posted by the entry's signal
// thread; handled like the Start button: the quit request with code 0.
constexpr UINT WM_KIOSK_STOP = WM_APP + 0x20;
// Answers of the accounts thread, each carrying an accounts_job (accounts
// thread's header) that the window procedure frees after the handler.
constexpr UINT WM_ACCOUNTS_ARRIVAL = WM_APP + 0x28; // a tag's owner and figures
constexpr UINT WM_ACCOUNTS_FIGURES = WM_APP + 0x29; // the head's figures read again
constexpr UINT WM_ACCOUNTS_SALE = WM_APP + 0x2A;    // the outcome of a touch
constexpr UINT WM_ACCOUNTS_SETTLED = WM_APP + 0x2B; // a sale not known before, now settled
constexpr UINT WM_ACCOUNTS_NAMES = WM_APP + 0x2C;   // the names of an announced drinker
constexpr UINT WM_JOURNAL_REPORT = WM_APP + 0x2D;   // the sales journal's sender, a journal_report

// --- Timers of the main window -----------------------------------------------------
// A timer started with an identifier already running replaces it: each
// subsystem's timer has its own.
constexpr UINT_PTR STATUS_TIMER_ID = 1;        // the status line's expiry
constexpr UINT_PTR CLOCK_TIMER_ID = 2;         // the clock, each second
constexpr UINT_PTR LAST_CUP_TIMER_ID = 3;      // the age of the last cup, when it next changes
constexpr UINT_PTR SALE_WAIT_TIMER_ID = 4;     // "Waiting for the database", again
constexpr UINT_PTR JOURNAL_TIMER_ID = 5;       // the offline text, again
constexpr UINT_PTR ARRIVAL_RETRY_TIMER_ID = 6; // look-ups that met no server, asked again
constexpr UINT_PTR NAMES_GRACE_TIMER_ID = 7;   // a new drinker's names, no longer waited for
constexpr UINT_PTR DROP_REPORT_TIMER_ID = 8;   // dropped bus notifications, reported
constexpr UINT_PTR KIOSK_STATUS_TIMER_ID = 9;  // the kiosk's status on the bus, told again

namespace messages_detail {
constexpr UINT MESSAGES[] = {
    WM_READER_ERROR,   WM_READER_VERSION,   WM_READER_STOPPED,   WM_READER_NEWS,
    WM_TAG_ARRIVED,    WM_TAG_DEPARTED,     WM_BUS_STATUS,       WM_BUS_CONNECTED,
    WM_BUS_SUBSCRIBED, WM_COFFEE_ALERT,     WM_COFFEE_CANCEL,    WM_BUS_STOPPED,
    WM_BUS_DROPPED,    WM_KIOSK_STOP,       WM_ACCOUNTS_ARRIVAL, WM_ACCOUNTS_FIGURES,
    WM_ACCOUNTS_SALE,  WM_ACCOUNTS_SETTLED, WM_ACCOUNTS_NAMES,   WM_JOURNAL_REPORT};
constexpr UINT_PTR TIMERS[] = {STATUS_TIMER_ID,      CLOCK_TIMER_ID,       LAST_CUP_TIMER_ID,
                               SALE_WAIT_TIMER_ID,   JOURNAL_TIMER_ID,     ARRIVAL_RETRY_TIMER_ID,
                               NAMES_GRACE_TIMER_ID, DROP_REPORT_TIMER_ID, KIOSK_STATUS_TIMER_ID};
template <typename T, size_t N> constexpr bool distinct(const T (&values)[N]) {
    for (size_t i = 0; i < N; i++)
        for (size_t j = i + 1; j < N; j++)
            if (values[i] == values[j])
                return false;
    return true;
}
} // namespace messages_detail
static_assert(messages_detail::distinct(messages_detail::MESSAGES), "two messages share a number");
static_assert(messages_detail::distinct(messages_detail::TIMERS), "two timers share an identifier");
