// Coffee announcements and the drinker list. The announcement of a greeted
// user, notify_biff, is declared with the other calls between subsystems in
// state/records.h.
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
// A new drinker is shown once, with the names the accounts look up for them,
// rather than first without and again with them a moment later; names that
// have not come after this long are not waited for (see on_drinker_names).
constexpr UINT NAMES_GRACE_MS = 100;

// An announcement: a renewal, or a new drinker listed (true) whose names the
// caller has the accounts look up; they follow the sales and look-ups of
// whoever stands at the kiosk, and the drinker is shown without them after
// NAMES_GRACE_MS (see on_drinker_names).
bool on_coffee_alert(const char *uid, int32_t seconds);
// The accounts could not take the look-up of a new drinker's names: the
// drinker is shown without them at once.
void coffee_names_refused(const char *uid);
void on_names_grace(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
LRESULT on_coffee_cancel(const char *uid);
// The names of an announced drinker, looked up by the accounts thread: err
// 0 when found, 1168 when the user id is unknown, else the database's.
LRESULT on_drinker_names(const char *uid, const char *first, const char *last, DWORD err);
void drinker_expired(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
