// Keeping the drinker list: appending and unlinking entries, finding them by
// user id and by expiry timer, and the entry that makes room when the list
// is full. The list and its index live in app_state; only the
// user-interface thread touches them.
#pragma once

#include <cstdint>

#include "state/records.h"

// The drinker entry whose user entry this is (every entry on the drinker
// list was allocated as a drinker entry).
drinker_entry *drinker_of(user_entry *entry);
// The listed entry whose uid equals key (already in the stored, cut form),
// or null.
drinker_entry *drinkers_find_uid(const char *key);
// The listed entry whose expiry timer is id, or null.
drinker_entry *drinkers_find_timer(uint32_t id);
// Appends d (its uid set) at the tail and indexes it.
void drinkers_append(drinker_entry *d);
// Takes d off the list and out of the index; the caller frees it.
void drinkers_unlink(drinker_entry *d);
// Gives d a new expiry timer (0 for none) and the time its announcement runs
// out, keeping the index by timer right.
void drinkers_set_timer(drinker_entry *d, uint32_t id, uint32_t expires);
// The listed entry whose announcement runs out first (of several, the one
// listed first), or null when the list is empty.
drinker_entry *drinkers_nearest_expiry();
