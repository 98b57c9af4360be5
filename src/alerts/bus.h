// The event-bus connection: start-up, the bus thread, status reports, the
// connect result and the two subscriptions.
#pragma once

#include "platform/elvin.h"
#include "platform/window.h"

// Returns 0 on success, non-zero on failure (its text already shown).
int bus_start();
DWORD bus_thread_main(LPVOID thread_error);
int bus_status_cb(elvin_handle_t handle, elvin_status_event *event, void *rock,
                  elvin_error_t error);
int bus_connect_cb(elvin_handle_t handle, int result, void *rock, elvin_error_t error);
int bus_subscribe_cb(elvin_handle_t handle, int result, elvin_subscription_t sub, void *rock,
                     elvin_error_t error);
// WM_BUS_STATUS: the text on the status line, at its priority, and the
// connection's sounds when its state changes.
void on_bus_status(const char *text, LPARAM lparam);
LRESULT on_bus_connected(WPARAM result);
LRESULT on_bus_subscribed(WPARAM result, LPARAM which);
// WM_BUS_STOPPED: the event-bus thread ended with this exit code.
LRESULT on_bus_stopped(WPARAM code);

// The status text and connected-state value posted for a status code.
const char *bus_status_text(uint32_t code, int32_t *connected);

constexpr const char *BUS_BANNER = "Cuptally 1.0a2";
