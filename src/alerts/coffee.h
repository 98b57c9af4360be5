// Coffee announcements and the drinker list. The announcement of a greeted
// user, notify_biff, is declared with the other calls between subsystems in
// state/records.h.
#pragma once

#include <cstdint>

#include "platform/elvin.h"
#include "platform/window.h"
#include "state/records.h"

// An announcement as the event-bus thread hands it to the window
// (WM_COFFEE_ALERT): a heap record that the window procedure frees after
// the handler. The user id comes first, cut as the list keeps it, so that
// whoever reads the message's text reads the id.
struct coffee_alert {
    char uid[sizeof(user_entry::uid)];
    char first[sizeof(user_entry::first)]; // the names, in the list's form,
    char last[sizeof(user_entry::last)];   // when the announcement carried them
    bool named;                            // it did: nobody asks the database
};
static_assert(offsetof(coffee_alert, uid) == 0, "an alert reads as its user id");

// A record for an announcement of uid, with the names (in the kiosk's form)
// when first and last are both given; null when memory ran out.
coffee_alert *coffee_alert_alloc(const char *uid, const char *first, const char *last);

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

// An announcement: a renewal, a new drinker listed with the names it
// carried and shown at once, or a new drinker listed without names (true),
// whose names the caller has the accounts look up; they follow the sales
// and look-ups of whoever stands at the kiosk, and the drinker is shown
// without them after NAMES_GRACE_MS (see on_drinker_names).
bool on_coffee_alert(const coffee_alert *alert, int32_t seconds);
// The accounts could not take the look-up of a new drinker's names: the
// drinker is shown without them at once.
void coffee_names_refused(const char *uid);
void on_names_grace(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
LRESULT on_coffee_cancel(const char *uid);
// The names of an announced drinker, looked up by the accounts thread: err
// 0 when found, 1168 when the user id is unknown, else the database's.
LRESULT on_drinker_names(const char *uid, const char *first, const char *last, DWORD err);
void drinker_expired(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
