// Coffee announcements and the drinker list. The announcement of a greeted
// user, notify_biff, is declared with the other calls between subsystems in
// shell/records.h.
#pragma once

#include <cstdint>

#include "platform/elvin.h"
#include "platform/window.h"

int coffee_timeout_cb(elvin_handle_t handle, elvin_subscription_t sub,
                      elvin_notification_t notification, int is_secure, void *rock,
                      elvin_error_t error);
int coffee_cancel_cb(elvin_handle_t handle, elvin_subscription_t sub,
                     elvin_notification_t notification, int is_secure, void *rock,
                     elvin_error_t error);
// An announcement: a renewal, or a new drinker listed (true) whose names the
// caller has the accounts look up; they follow the sales and look-ups of
// whoever stands at the kiosk, and the drinker is listed without them
// meanwhile (see on_drinker_names).
bool on_coffee_alert(const char *uid, int32_t seconds);
LRESULT on_coffee_cancel(const char *uid);
// The names of an announced drinker, looked up by the accounts thread: err
// 0 when found, 1168 when the user id is unknown, else the database's.
LRESULT on_drinker_names(const char *uid, const char *first, const char *last, DWORD err);
void drinker_expired(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
