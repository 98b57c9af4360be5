// Keeping the drinker list: the list in order of first announcement, bounded
// by DRINKERS_MAX, with two open-addressed tables beside it (by user id, by
// expiry timer) so that an announcement, a withdrawal or an expiry finds its
// entry without walking the list, and each entry's previous one so that it
// leaves the list without a walk either.
#include "alerts/drinkers.h"

#include <cstring>

#include "platform/kernel.h"
#include "state/app_state.h"

namespace {

using drinker_table = std::array<drinker_entry *, DRINKER_SLOTS>;
constexpr size_t SLOT_MASK = DRINKER_SLOTS - 1;

// FNV-1a over the stored id.
size_t uid_home(const char *uid) {
    uint32_t h = 2166136261u;
    for (const char *p = uid; *p != '\0'; p++)
        h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return h & SLOT_MASK;
}

size_t timer_home(uint32_t id) {
    return ((id * 2654435761u) >> 26) & SLOT_MASK;
}

size_t home_by_uid(const drinker_entry *d) {
    return uid_home(d->user.uid);
}

size_t home_by_timer(const drinker_entry *d) {
    return timer_home(d->user.timer_id);
}

void table_insert(drinker_table &t, drinker_entry *d, size_t home) {
    size_t i = home;
    while (t[i] != nullptr)
        i = (i + 1) & SLOT_MASK;
    t[i] = d;
}

// Removes d and shifts back the entries after it that would otherwise no
// longer be found from their home slot, so no deleted markers are needed.
void table_remove(drinker_table &t, const drinker_entry *d, size_t home,
                  size_t (*home_of)(const drinker_entry *)) {
    size_t i = home;
    while (t[i] != nullptr && t[i] != d)
        i = (i + 1) & SLOT_MASK;
    if (t[i] == nullptr)
        return;
    t[i] = nullptr;
    for (size_t j = (i + 1) & SLOT_MASK; t[j] != nullptr; j = (j + 1) & SLOT_MASK) {
        size_t h = home_of(t[j]);
        // t[j] may move into the hole at i unless its home lies in (i, j].
        bool stays = i <= j ? (h > i && h <= j) : (h > i || h <= j);
        if (!stays) {
            t[i] = t[j];
            t[j] = nullptr;
            i = j;
        }
    }
}

} // namespace

drinker_entry *drinker_of(user_entry *entry) {
    return reinterpret_cast<drinker_entry *>(entry);
}

drinker_entry *drinkers_find_uid(const char *key) {
    const drinker_table &t = app_state.drinkers_index.by_uid;
    for (size_t i = uid_home(key); t[i] != nullptr; i = (i + 1) & SLOT_MASK) {
        if (strcmp(t[i]->user.uid, key) == 0)
            return t[i];
    }
    return nullptr;
}

drinker_entry *drinkers_find_timer(uint32_t id) {
    if (id == 0)
        return nullptr;
    const drinker_table &t = app_state.drinkers_index.by_timer;
    for (size_t i = timer_home(id); t[i] != nullptr; i = (i + 1) & SLOT_MASK) {
        if (t[i]->user.timer_id == id)
            return t[i];
    }
    return nullptr;
}

void drinkers_append(drinker_entry *d) {
    drinker_index &ix = app_state.drinkers_index;
    d->user.next = nullptr;
    d->prev = ix.tail;
    if (ix.tail != nullptr)
        ix.tail->user.next = &d->user;
    else
        app_state.drinkers = &d->user;
    ix.tail = d;
    ix.count++;
    table_insert(ix.by_uid, d, home_by_uid(d));
    if (d->user.timer_id != 0)
        table_insert(ix.by_timer, d, home_by_timer(d));
}

void drinkers_unlink(drinker_entry *d) {
    drinker_index &ix = app_state.drinkers_index;
    drinker_entry *next = d->user.next != nullptr ? drinker_of(d->user.next) : nullptr;
    if (d->prev != nullptr)
        d->prev->user.next = d->user.next;
    else
        app_state.drinkers = d->user.next;
    if (next != nullptr)
        next->prev = d->prev;
    else
        ix.tail = d->prev;
    ix.count--;
    table_remove(ix.by_uid, d, home_by_uid(d), home_by_uid);
    if (d->user.timer_id != 0)
        table_remove(ix.by_timer, d, home_by_timer(d), home_by_timer);
    d->user.next = nullptr;
    d->prev = nullptr;
}

void drinkers_set_timer(drinker_entry *d, uint32_t id, uint32_t expires) {
    drinker_index &ix = app_state.drinkers_index;
    // An entry not yet appended is in no table.
    bool listed = drinkers_find_uid(d->user.uid) == d;
    if (listed && d->user.timer_id != 0)
        table_remove(ix.by_timer, d, home_by_timer(d), home_by_timer);
    d->user.timer_id = id;
    d->expires = expires;
    if (listed && id != 0)
        table_insert(ix.by_timer, d, home_by_timer(d));
}

drinker_entry *drinkers_nearest_expiry() {
    // At most DRINKERS_MAX entries: the walk is bounded. Times left are
    // taken from now, signed (announcements hold at most an hour), so the
    // tick count's wrap does not matter and one already due comes first.
    uint32_t now = GetTickCount();
    drinker_entry *nearest = nullptr;
    int32_t nearest_left = 0;
    for (user_entry *e = app_state.drinkers; e != nullptr; e = e->next) {
        drinker_entry *d = drinker_of(e);
        int32_t left = static_cast<int32_t>(d->expires - now);
        if (nearest == nullptr || left < nearest_left) {
            nearest = d;
            nearest_left = left;
        }
    }
    return nearest;
}
