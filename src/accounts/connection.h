// Inside the accounts subsystem: the database connections and the
// statements run over them. Each call names its link: the kiosk's own
// (accounts_main_link, app_state.mysql), used by the accounts thread once
// start-up has handed it over (the statement tests and benchmarks use it
// from their own thread), or the sales journal's sender's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <mysql.h>

#include "platform/win_types.h"

struct accounts_link; // accounts/accounts.h

// A statement built from literal pieces with escaped values between them.
struct accounts_statement {
    char local[512];
    char *text;    // local or heap
    size_t length; // without the terminator
};

// parts: literal, value, literal, ..., literal. Each value is escaped for the
// connection and is meant to sit between quotes that the literals supply.
DWORD accounts_statement_build(accounts_link *link, accounts_statement *st,
                               std::span<const char *const> parts);
void accounts_statement_release(accounts_statement *st);

// The connection ready for a statement: connected again if it broke, and on
// its first use the server it reaches noted, and sessions this kiosk
// abandoned on that same server ended.
DWORD accounts_connection_ready(accounts_link *link);
// Runs one statement that returns no rows; 0 or the error number. A failure
// of the client or the network leaves the connection broken, so that the
// next use connects afresh.
DWORD accounts_execute(accounts_link *link, const char *text, size_t length);
// The same for a statement that may be sent again: once more on a fresh
// connection when the old one turned out to be dead at once (closed by the
// server while idle, or the server restarted).
DWORD accounts_execute_again_if_dead(accounts_link *link, const char *text, size_t length);
// Runs a statement that reads rows and stores its result set, with the same
// second try. 1168 when the statement gave no result set and no error.
DWORD accounts_read(accounts_link *link, const accounts_statement &st, MYSQL_RES **out);
// Gives the connection up while a transaction of it may still be open on the
// server (its answer did not come): it is closed, and the next connection to
// the same server ends that session for good.
void accounts_connection_abandon(accounts_link *link);

// One server of mysql-host: a name or address and its port (0: mysql-port).
struct accounts_server {
    char host[256];
    uint32_t port;
};
constexpr size_t ACCOUNTS_SERVERS_MAX = 8;

// mysql-host names one server or several, comma-separated, each with an
// optional :port ([address]:port for IPv6). ERROR_INVALID_PARAMETER for an
// empty name, a bad port or more than fit; null is none (the client's own
// default).
DWORD accounts_parse_servers(const char *list, std::span<accounts_server> out, size_t *count);
// The kiosk's connection could not be made at start-up: it is made at its
// first use.
void accounts_connection_broken();
// Which set-up of the link's connection is in use: what was learnt of the
// database on one holds until the next.
uint32_t accounts_connection_serial(accounts_link *link);

// The connection died under the statement.
bool accounts_connection_lost(DWORD err);
// A failure of the client or the network rather than an answer of the server.
bool accounts_client_error(DWORD err);
