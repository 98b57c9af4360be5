// The accounts database: the owner of a tag, the names of a user id, a
// user's statistics, recording a sale, and the kiosk's clock reading.
#pragma once

#include <cstdint>

#include "shell/records.h"

DWORD accounts_lookup_tag(uint64_t tag, user_entry *entry);
DWORD accounts_lookup_uid(const char *uid, user_entry *entry);
DWORD accounts_get_stats(const user_entry *entry, user_stats *stats);
DWORD accounts_debit(const char *uid, double price);
DWORD filetime_now(uint64_t *out);
