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

struct st_mysql;
// The options every connection of the kiosk gets between mysql_init and
// mysql_real_connect: names arrive in ISO 8859-1, the fonts' own encoding,
// and a server that cannot be reached blocks the kiosk for seconds, not
// for as long as TCP keeps trying.
void accounts_connection_options(st_mysql *mysql);
