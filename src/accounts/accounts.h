// The accounts database: the owner of a tag, the names of a user id, a
// user's statistics, recording a sale exactly once and settling one whose
// answer was lost, and the kiosk's clock reading.
#pragma once

#include <cstdint>

#include "state/records.h"

// A connection to the accounts database and the statements' state on it:
// the kiosk's own (app_state.mysql), or one a thread of the accounts opens
// for itself (the sales journal's sender). A link is used by one thread at
// a time.
struct accounts_link;
accounts_link *accounts_main_link();
// A link of its own, connected at its first use: 0 or CR_OUT_OF_MEMORY.
DWORD accounts_link_open(accounts_link **out);
// Closes it, on the thread that used it.
void accounts_link_close(accounts_link *link);

DWORD accounts_lookup_tag(accounts_link *link, uint64_t tag, user_entry *entry);
DWORD accounts_lookup_uid(accounts_link *link, const char *uid, user_entry *entry);
DWORD accounts_get_stats(accounts_link *link, const user_entry *entry, user_stats *stats);
DWORD filetime_now(uint64_t *out);

// What the look-ups make of the row they read (null when there was none),
// with the number of its columns: the owner of a tag (uid, first, last),
// 1168 when it names nobody who can be charged; the names of a user id
// (first, last); a user's figures (balance, cups today, seconds since the
// last cup, each NULL or a number's text) as of now, a FILETIME count.
// Texts are cut to their fields; NULL names are empty.
DWORD accounts_owner_from_row(const char *const *row, unsigned fields, user_entry *entry);
DWORD accounts_names_from_row(const char *const *row, unsigned fields, user_entry *entry);
void accounts_stats_from_row(const char *const *row, unsigned fields, uint64_t now,
                             user_stats *stats);

// Sends one sale (its key, user id and price) in one database transaction
// with its key and sets its outcome: recorded, not recorded (with the error),
// or unknown (the commit was sent, its answer lost). Returns sale->error.
DWORD accounts_record_sale(accounts_link *link, sale_record *sale);
// Finds out whether a sale of unknown outcome committed; where it did not,
// makes sure it never will. Sets the outcome to recorded or not recorded, or
// leaves it unknown (with the error) while the server cannot be asked.
DWORD accounts_settle_sale(accounts_link *link, sale_record *sale);
// Start-up: the table of sale keys is there and may be read; 0 or the error.
DWORD accounts_check_sale_keys(accounts_link *link);

// The one way the kiosk, its tests and its benchmarks open the database
// connection, app_state.mysql: a fresh record with the kiosk's options (any
// earlier one closed), 0 or CR_OUT_OF_MEMORY; then the connect with the
// configured user, password and database to the servers of mysql-host,
// tried in order: 0 once one takes it, else the first one's error number.
// The accounts connect again the same way after a failure, and a link of
// its own the same way.
DWORD accounts_connection_init();
DWORD accounts_connect();
// Closes the connection, if one is open; app_state.mysql is null after.
void accounts_connection_close();

// Test seam: the time-outs (seconds) for connections set up afterwards, and
// one more statement run at the start of each (a fixed clock, say).
void accounts_set_timeouts(unsigned connect_s, unsigned io_s, unsigned lock_wait_s);
void accounts_set_session_statement(const char *sql);
