// Coffee announcements and the drinker list: the announcement sent for each
// greeted user, the two notification callbacks on the event-bus thread, and
// the list of announced drinkers with their expiry timers on the
// user-interface thread.
#include <cstdlib>
#include <cstring>

#include "accounts/accounts.h"
#include "alerts/coffee.h"
#include "platform/kernel.h"
#include "platform/sound.h"
#include "shell/app_state.h"

namespace {

constexpr int32_t DEFAULT_MINUTES = 10;

// User ids longer than the entry's field are cut to 8 characters, and the
// cut form is what an announcement and a withdrawal are compared in, so a
// long id is withdrawn by the same long id.
void uid_key(const char *uid, char (&key)[sizeof(user_entry::uid)]) {
    size_t n = strnlen(uid, sizeof key - 1);
    memcpy(key, uid, n);
    key[n] = '\0';
}

// The 32-bit arithmetic of the period is done unsigned, where it wraps
// instead of overflowing: announced minutes are used without bounds.
uint32_t period_ms(int32_t seconds) {
    return static_cast<uint32_t>(seconds) * 1000u;
}

// Starts the entry's expiry timer; on failure the text, a second's wait,
// and false.
bool start_expiry(user_entry *entry, int32_t seconds) {
    UINT_PTR id = SetTimer(nullptr, 0, period_ms(seconds), drinker_expired);
    entry->timer_id = static_cast<uint32_t>(id);
    if (id == 0) {
        status_message(0, "SetTimer failed: %d", static_cast<int>(GetLastError()));
        Sleep(1000);
        return false;
    }
    return true;
}

// Removes the entry that link points at; link is the head pointer or the
// previous entry's next field.
void unlink_entry(user_entry **link) {
    user_entry *entry = *link;
    *link = entry->next;
    free(entry);
    invalidate_rect(PANEL_RECT);
}

int post_copy(UINT message, const char *uid, LPARAM lparam) {
    char *copy = strdup(uid);
    if (copy == nullptr)
        return 0;
    // The copy belongs to the message once posted; unposted it is ours.
    if (!PostMessageW(app_state.main_window, message, reinterpret_cast<WPARAM>(copy), lparam)) {
        free(copy);
        return 0;
    }
    return 1;
}

} // namespace

int notify_biff(const char *uid, int32_t seconds) {
    elvin_notification_t n = elvin_notification_alloc(app_state.bus_client, app_state.bus_error);
    if (n == nullptr)
        return 0;
    if (!elvin_notification_add_string(n, "RodadoVere", uid, app_state.bus_error) ||
        !elvin_notification_add_int32(n, "TIMEOUT", seconds / 60, app_state.bus_error) ||
        !elvin_async_notify(app_state.bus_handle, n, 1, nullptr, app_state.bus_error)) {
        elvin_notification_free(n, nullptr);
        return 0;
    }
    return elvin_notification_free(n, app_state.bus_error) ? 1 : 0;
}

int coffee_timeout_cb(elvin_handle_t, elvin_subscription_t, elvin_notification_t notification, int,
                      void *, elvin_error_t error) {
    int32_t found = 0;
    char *uid = nullptr;
    if (!elvin_notification_get_string(notification, "RodadoVere", &found, &uid, error))
        return 0;
    if (!found)
        return 1;
    int32_t minutes = 0;
    if (!elvin_notification_get_int32(notification, "TIMEOUT", &found, &minutes, error))
        return 0;
    if (!found)
        minutes = DEFAULT_MINUTES;
    // Wraps like the handheld's 32-bit multiply, without overflowing.
    int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(minutes) * 60u);
    return post_copy(WM_COFFEE_ALERT, uid, static_cast<LPARAM>(seconds));
}

int coffee_cancel_cb(elvin_handle_t, elvin_subscription_t, elvin_notification_t notification, int,
                     void *, elvin_error_t error) {
    int32_t found = 0;
    char *uid = nullptr;
    if (!elvin_notification_get_string(notification, "RodadoVere", &found, &uid, error))
        return 0;
    if (!found)
        return 1;
    return post_copy(WM_COFFEE_CANCEL, uid, 0);
}

LRESULT on_coffee_alert(const char *uid, int32_t seconds) {
    char key[sizeof(user_entry::uid)];
    uid_key(uid, key);

    user_entry **link = &app_state.drinkers;
    for (user_entry *e = app_state.drinkers; e != nullptr; e = e->next) {
        if (strcmp(e->uid, key) != 0) {
            link = &e->next;
            continue;
        }
        // Renewal: a new period, no sound, no repaint, same place. An entry
        // whose last timer could not be started has none to stop.
        if (e->timer_id != 0 && !KillTimer(nullptr, e->timer_id)) {
            status_message(0, "KillTimer failed: %d", static_cast<int>(GetLastError()));
            Sleep(1000);
            return 0;
        }
        start_expiry(e, seconds);
        return 0;
    }

    auto *entry = static_cast<user_entry *>(calloc(1, sizeof(user_entry)));
    if (entry == nullptr)
        return 0;
    memcpy(entry->uid, key, sizeof key);
    if (!start_expiry(entry, seconds)) {
        free(entry);
        return 0;
    }
    DWORD r = accounts_lookup_uid(entry->uid, entry);
    if (r != 0) {
        // Listed without names, whatever the lookup left behind.
        memset(entry->first, 0, sizeof entry->first);
        memset(entry->last, 0, sizeof entry->last);
        if (r != ERROR_NOT_FOUND)
            status_message(0, "query failed: %d", static_cast<int>(r));
    }
    *link = entry;
    sndPlaySoundW(u"\\Windows\\Exclam.wav", SND_ASYNC);
    invalidate_rect(PANEL_RECT);
    return 0;
}

LRESULT on_coffee_cancel(const char *uid) {
    char key[sizeof(user_entry::uid)];
    uid_key(uid, key);
    for (user_entry **link = &app_state.drinkers; *link != nullptr; link = &(*link)->next) {
        if (strcmp((*link)->uid, key) != 0)
            continue;
        // The withdrawn entry's timer would only fire into nothing; stop it.
        if ((*link)->timer_id != 0)
            KillTimer(nullptr, (*link)->timer_id);
        unlink_entry(link);
        return 0;
    }
    return 0;
}

void drinker_expired(HWND, UINT, UINT_PTR id, DWORD) {
    // Timers repeat until stopped.
    if (!KillTimer(nullptr, id)) {
        status_message(0, "KillTimer failed: %d", static_cast<int>(GetLastError()));
        Sleep(1000);
    }
    if (id == 0)
        return;
    for (user_entry **link = &app_state.drinkers; *link != nullptr; link = &(*link)->next) {
        if ((*link)->timer_id == static_cast<uint32_t>(id)) {
            unlink_entry(link);
            return;
        }
    }
}
