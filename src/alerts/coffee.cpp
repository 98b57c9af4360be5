// Coffee announcements and the drinker list: the announcement sent for each
// greeted user, with their names, the two notification callbacks on the
// event-bus thread, and the list of announced drinkers with their expiry
// timers on the user-interface thread.
//
// The names travel with the announcement, so that a greeting reaches every
// kiosk's screen with one hand-over from the bus thread and no kiosk asks
// the database at the moment all others do; a peer that sends only the id
// and TIMEOUT is still listed, its drinker's names looked up.
//
// Anyone on the bus may announce anyone, as often as they like. So the
// callbacks refuse a TIMEOUT that makes no sense and copy no more of an id
// or a name than the list keeps; the platform bounds how many of their
// messages wait; a re-announcement only renews its entry; and a new
// drinker, who costs a sound and perhaps a look-up, is listed only as fast
// as the bucket of bus_limits allows, on a list of at most DRINKERS_MAX
// where the entry nearest to expiry makes room.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alerts/bus_limits.h"
#include "alerts/coffee.h"
#include "alerts/drinkers.h"
#include "alerts/names_wire.h"
#include "platform/fault.h"
#include "platform/kernel.h"
#include "platform/sound.h"
#include "platform/trace.h"
#include "state/app_state.h"

namespace {

constexpr int32_t DEFAULT_MINUTES = 10;

constexpr size_t UID_KEPT = sizeof(user_entry::uid) - 1;

// User ids longer than the entry's field are cut to 8 characters, and the
// cut form is what an announcement and a withdrawal are compared in, so a
// long id is withdrawn by the same long id.
void uid_key(const char *uid, char (&key)[sizeof(user_entry::uid)]) {
    size_t n = strnlen(uid, UID_KEPT);
    memcpy(key, uid, n);
    key[n] = '\0';
}

// Starts the entry's expiry timer; on failure the text, a second's wait,
// and false. Announcements hold at most an hour, so the period never wraps.
bool start_expiry(drinker_entry *d, int32_t seconds) {
    uint32_t period = static_cast<uint32_t>(seconds) * 1000u;
    UINT_PTR id = SetTimer(nullptr, 0, period, drinker_expired);
    drinkers_set_timer(d, static_cast<uint32_t>(id), GetTickCount() + period);
    if (id == 0) {
        status_error(0, "SetTimer failed: %d", static_cast<int>(GetLastError()));
        Sleep(1000);
        return false;
    }
    return true;
}

// Takes the entry off the list and frees it. Its timer, if one still runs,
// is the caller's to stop first.
void remove_entry(drinker_entry *d) {
    drinkers_unlink(d);
    free(d);
    invalidate_rect(screen_area(SCREEN_PANEL));
}

// A full list makes room for a newcomer: the entry whose announcement runs
// out first goes, as it would have soonest anyway.
void make_room() {
    if (app_state.drinkers_index.count < DRINKERS_MAX)
        return;
    drinker_entry *d = drinkers_nearest_expiry();
    if (d->user.timer_id != 0)
        KillTimer(nullptr, d->user.timer_id);
    remove_entry(d);
}

// The drinkers still waiting for their names are shown without them.
void show_unnamed() {
    bool any = false;
    for (user_entry *e = app_state.drinkers; e != nullptr; e = e->next) {
        drinker_entry *d = drinker_of(e);
        any = any || d->awaiting_names;
        d->awaiting_names = false;
    }
    if (any)
        invalidate_rect(screen_area(SCREEN_PANEL));
}

// Posts a heap block that belongs to the message. A refused post (the
// queue's bound for bus messages is reached) has been counted by the
// platform; the block is then still ours.
int post_owned(UINT message, void *block, LPARAM lparam) {
    if (block == nullptr)
        return 0;
    if (!PostMessageW(app_state.main_window, message, reinterpret_cast<WPARAM>(block), lparam)) {
        free(block);
        return 0;
    }
    return 1;
}

// Both names of a received announcement, or none: one without the other,
// or either of another type, is as if neither came, and the database is
// asked. The announcement itself stands either way.
bool read_names(elvin_notification_t notification, const char **first, const char **last) {
    int32_t found_first = 0, found_last = 0;
    char *f = nullptr, *l = nullptr;
    if (!elvin_notification_get_string(notification, NAMES_FIRST_ATTRIBUTE, &found_first, &f,
                                       nullptr) ||
        !elvin_notification_get_string(notification, NAMES_LAST_ATTRIBUTE, &found_last, &l,
                                       nullptr) ||
        !found_first || !found_last)
        return false;
    *first = f;
    *last = l;
    return true;
}

// The greeted user's names as the bus carries them.
bool add_names(elvin_notification_t n, const char *first, const char *last) {
    char wire_first[2 * sizeof(user_entry::first)];
    char wire_last[2 * sizeof(user_entry::last)];
    names_to_wire(first, wire_first, sizeof wire_first);
    names_to_wire(last, wire_last, sizeof wire_last);
    return elvin_notification_add_string(n, NAMES_FIRST_ATTRIBUTE, wire_first,
                                         app_state.bus_error) &&
           elvin_notification_add_string(n, NAMES_LAST_ATTRIBUTE, wire_last, app_state.bus_error);
}

} // namespace

coffee_alert *coffee_alert_alloc(const char *uid, const char *first, const char *last) {
    auto *a = static_cast<coffee_alert *>(platform_calloc(1, sizeof(coffee_alert)));
    if (a == nullptr)
        return nullptr;
    uid_key(uid, a->uid);
    if (first != nullptr && last != nullptr) {
        names_from_wire(first, a->first, sizeof a->first);
        names_from_wire(last, a->last, sizeof a->last);
        a->named = true;
    }
    return a;
}

int notify_biff(const char *uid, const char *first, const char *last, int32_t seconds) {
    platform_trace("announce %s", uid);
    elvin_notification_t n = elvin_notification_alloc(app_state.bus_client, app_state.bus_error);
    if (n == nullptr)
        return 0;
    if (!elvin_notification_add_string(n, "RodadoVere", uid, app_state.bus_error) ||
        !elvin_notification_add_int32(n, "TIMEOUT", seconds / 60, app_state.bus_error) ||
        (first != nullptr && last != nullptr && !add_names(n, first, last)) ||
        !elvin_async_notify(app_state.bus_handle, n, 1, nullptr, app_state.bus_error)) {
        elvin_notification_free(n, nullptr);
        return 0;
    }
    return elvin_notification_free(n, app_state.bus_error) ? 1 : 0;
}

namespace {

// The announced user id of a notification: 1 with *uid (the library's),
// 0 when it has none (passed over), -1 when it could not be read.
int announced_uid(elvin_notification_t notification, elvin_error_t error, char **uid) {
    int32_t found = 0;
    if (!elvin_notification_get_string(notification, "RodadoVere", &found, uid, error))
        return -1;
    return found ? 1 : 0;
}

} // namespace

int coffee_timeout_cb(elvin_handle_t, elvin_subscription_t, elvin_notification_t notification, int,
                      void *, elvin_error_t error) {
    char *uid = nullptr;
    int got = announced_uid(notification, error, &uid);
    if (got <= 0)
        return got + 1;
    int32_t found = 0;
    int32_t minutes = 0;
    if (!elvin_notification_get_int32(notification, "TIMEOUT", &found, &minutes, error))
        return 0;
    if (!found)
        minutes = DEFAULT_MINUTES;
    // Refused here, before it takes a place in the queue.
    if (!bus_hold_minutes(minutes, &minutes))
        return 1;
    platform_trace("bus-in %s", uid);
    const char *first = nullptr, *last = nullptr;
    read_names(notification, &first, &last);
    return post_owned(WM_COFFEE_ALERT, coffee_alert_alloc(uid, first, last),
                      static_cast<LPARAM>(minutes * 60));
}

int coffee_cancel_cb(elvin_handle_t, elvin_subscription_t, elvin_notification_t notification, int,
                     void *, elvin_error_t error) {
    char *uid = nullptr;
    int got = announced_uid(notification, error, &uid);
    if (got <= 0)
        return got + 1;
    return post_owned(WM_COFFEE_CANCEL, platform_strndup(uid, UID_KEPT), 0);
}

bool on_coffee_alert(const coffee_alert *alert, int32_t seconds) {
    drinker_entry *d = drinkers_find_uid(alert->uid);
    if (d != nullptr) {
        // Renewal: a new period, no sound, no look-up, no repaint, same
        // place. An entry whose last timer could not be started has none to
        // stop.
        if (d->user.timer_id != 0 && !KillTimer(nullptr, d->user.timer_id)) {
            status_error(0, "KillTimer failed: %d", static_cast<int>(GetLastError()));
            Sleep(1000);
            return false;
        }
        start_expiry(d, seconds);
        return false;
    }

    if (!bus_take_token()) {
        bus_count_dropped(1);
        return false;
    }
    d = static_cast<drinker_entry *>(platform_calloc(1, sizeof(drinker_entry)));
    if (d == nullptr)
        return false;
    memcpy(d->user.uid, alert->uid, sizeof alert->uid);
    if (!start_expiry(d, seconds)) {
        free(d);
        return false;
    }
    make_room();
    drinkers_append(d);
    platform_trace("listed %s", d->user.uid);
    sndPlaySoundW(u"\\Windows\\Exclam.wav", SND_ASYNC);
    if (alert->named) {
        // Painted after this message, in the same turn of the loop: one
        // frame for the new drinker.
        memcpy(d->user.first, alert->first, sizeof d->user.first);
        memcpy(d->user.last, alert->last, sizeof d->user.last);
        platform_trace("named %s", d->user.uid);
        invalidate_rect(screen_area(SCREEN_PANEL));
        return false;
    }
    // Painted when the names come, or when waiting for them has lasted too
    // long; a sound and no picture for a tenth of a second at most.
    // (Started afresh for each: new drinkers come at most four at once.)
    d->awaiting_names = true;
    if (SetTimer(app_state.main_window, NAMES_GRACE_TIMER_ID, NAMES_GRACE_MS, on_names_grace) == 0)
        show_unnamed();
    return true;
}

void coffee_names_refused(const char *uid) {
    drinker_entry *d = drinkers_find_uid(uid);
    if (d == nullptr || !d->awaiting_names)
        return;
    d->awaiting_names = false;
    invalidate_rect(screen_area(SCREEN_PANEL));
}

void on_names_grace(HWND, UINT, UINT_PTR, DWORD) {
    KillTimer(app_state.main_window, NAMES_GRACE_TIMER_ID);
    show_unnamed();
}

LRESULT on_coffee_cancel(const char *uid) {
    char key[sizeof(user_entry::uid)];
    uid_key(uid, key);
    drinker_entry *d = drinkers_find_uid(key);
    if (d == nullptr)
        return 0;
    // The withdrawn entry's timer would only fire into nothing; stop it.
    if (d->user.timer_id != 0)
        KillTimer(nullptr, d->user.timer_id);
    remove_entry(d);
    platform_trace("unlisted %s", key);
    return 0;
}

LRESULT on_drinker_names(const char *uid, const char *first, const char *last, DWORD err) {
    if (err != 0 && err != ERROR_NOT_FOUND)
        status_error(0, "query failed: %d", static_cast<int>(err));
    // The drinker may have been withdrawn, expired or made room meanwhile.
    drinker_entry *d = drinkers_find_uid(uid);
    if (d == nullptr)
        return 0;
    if (err == 0) {
        snprintf(d->user.first, sizeof d->user.first, "%s", first);
        snprintf(d->user.last, sizeof d->user.last, "%s", last);
    }
    platform_trace("named %s", uid);
    // Without names the drinker needs a repaint only if not yet shown.
    bool unseen = d->awaiting_names;
    d->awaiting_names = false;
    if (err == 0 || unseen)
        invalidate_rect(screen_area(SCREEN_PANEL));
    return 0;
}

void drinker_expired(HWND, UINT, UINT_PTR id, DWORD) {
    // Timers repeat until stopped.
    if (!KillTimer(nullptr, id)) {
        status_error(0, "KillTimer failed: %d", static_cast<int>(GetLastError()));
        Sleep(1000);
    }
    drinker_entry *d = drinkers_find_timer(static_cast<uint32_t>(id));
    if (d != nullptr)
        remove_entry(d);
}
