// The accounts database connection: its options, mending it after the
// server dropped it, the statements run over it, and the sessions given up
// with a transaction possibly open, which the next connection ends.
//
// Texts enter statements only through mysql_real_escape_string. A statement
// that never reached a live server is run once more on a fresh connection;
// what to do when a statement's answer is lost is left to its caller.
#include "accounts/connection.h"

#include <atomic>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <errmsg.h>
#include <mysqld_error.h>

#include "accounts/accounts.h"
#include "platform/fault.h"
#include "platform/kernel.h"
#include "state/app_state.h"
#include "state/config_words.h"

namespace {

// A connection whose statement failed sooner than this was dead before it
// was used; a later failure is a server that stopped answering, which a
// second try would only wait for again.
constexpr int64_t DEAD_AT_ONCE_MS = 1000;
constexpr size_t ABANDONED_LIMIT = 8;

// Which server process a connection reached. Session numbers are unique only
// within one run of one server, so a session is ended only on the server
// run it was opened on.
struct server_identity {
    char host[64];
    uint32_t port;
    int64_t started; // Unix seconds; read twice, it may differ by a second
    bool known;
};

struct abandoned_session {
    uint32_t session; // the server's connection id
    server_identity server;
};

} // namespace

struct accounts_link {
    MYSQL **mysql; // the record: app_state.mysql, or the link's own
    MYSQL *own;    // the record of a link of its own
    bool broken;   // initialised but not connected: connect before use
    bool prepared; // the server's identity was read on this connection
    server_identity server;
    abandoned_session abandoned[ABANDONED_LIMIT];
    size_t abandoned_count;
    uint32_t serial; // which set-up of the connection this is
};

namespace {

// The kiosk's connection is app_state.mysql.
accounts_link main_link = {&app_state.mysql};

MYSQL *&db(accounts_link *link) {
    return *link->mysql;
}

DWORD link_init(accounts_link *link);
DWORD link_connect(accounts_link *link);

unsigned connect_timeout_s = 5;
unsigned io_timeout_s = 10;
unsigned lock_wait_s = 3;
const char *extra_session_statement = nullptr;
// Set-ups of every thread's connections, so that no two share a serial.
std::atomic<uint32_t> connection_serial{0};

bool same_server(const server_identity &a, const server_identity &b) {
    return a.known && b.known && a.port == b.port && strcmp(a.host, b.host) == 0 &&
           llabs(a.started - b.started) <= 2;
}

// Of several servers, one that is a cluster node outside the majority
// (wsrep_ready OFF) takes connections but refuses every statement: the next
// one is tried first. A server that is no cluster node has no such status
// and is ready.
bool cluster_node_ready(accounts_link *link) {
    constexpr const char *ASK = "SHOW STATUS LIKE 'wsrep_ready'";
    if (mysql_real_query(db(link), ASK, strlen(ASK)) != 0)
        return false;
    MYSQL_RES *res = mysql_store_result(db(link));
    if (res == nullptr)
        return false;
    MYSQL_ROW row = mysql_fetch_row(res);
    bool ready = row == nullptr || mysql_num_fields(res) < 2 || row[1] == nullptr ||
                 strcmp(row[1], "OFF") != 0;
    mysql_free_result(res);
    return ready;
}

// The connect to one server of mysql-host (null: the client library's
// default); 0 or the error number.
DWORD connect_to(accounts_link *link, const accounts_server *server) {
    unsigned port = server != nullptr && server->port != 0
                        ? server->port
                        : static_cast<unsigned>(app_state.mysql_port);
    if (mysql_real_connect(db(link), server != nullptr ? server->host : nullptr,
                           app_state.mysql_user, app_state.mysql_password, app_state.mysql_database,
                           port, nullptr, 0) != nullptr)
        return 0;
    DWORD err = mysql_errno(db(link));
    return err != 0 ? err : CR_UNKNOWN_ERROR;
}

// A fresh connection with the settings start-up used.
DWORD reconnect(accounts_link *link) {
    DWORD err = link_init(link);
    link->broken = true;
    if (err == 0)
        err = link_connect(link);
    if (err == 0)
        link->broken = false;
    return err;
}

// Reads which server run this connection reached. SYSDATE, not NOW: a
// session may have its clock set (the tests freeze it).
DWORD read_identity(accounts_link *link, server_identity *out) {
    // MariaDB keeps the status in information_schema; MySQL 5.7 and later
    // only in performance_schema.
    constexpr const char *QUERIES[] = {
        "SELECT @@hostname, @@port, UNIX_TIMESTAMP(SYSDATE()) - VARIABLE_VALUE "
        "FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'UPTIME'",
        "SELECT @@hostname, @@port, UNIX_TIMESTAMP(SYSDATE()) - VARIABLE_VALUE "
        "FROM performance_schema.global_status WHERE VARIABLE_NAME = 'Uptime'",
    };
    DWORD err = accounts_execute(link, QUERIES[0], strlen(QUERIES[0]));
    if (err != 0 && !accounts_client_error(err))
        err = accounts_execute(link, QUERIES[1], strlen(QUERIES[1]));
    if (err != 0)
        return err;
    MYSQL_RES *res = mysql_store_result(db(link));
    if (!res) {
        err = mysql_errno(db(link));
        if (accounts_client_error(err))
            link->broken = true;
        return err != 0 ? err : ERROR_NOT_FOUND;
    }
    MYSQL_ROW row = mysql_fetch_row(res);
    *out = {};
    if (row && mysql_num_fields(res) == 3 && row[0] && row[1] && row[2]) {
        snprintf(out->host, sizeof out->host, "%s", row[0]);
        out->port = static_cast<uint32_t>(strtoul(row[1], nullptr, 10));
        out->started = strtoll(row[2], nullptr, 10);
        out->known = true;
    }
    mysql_free_result(res);
    return 0;
}

// Ends, on this server run, the sessions given up on it; forgets those of
// its earlier runs, which ended with it. Sessions on the other servers of a
// cluster are kept for a connection to them.
DWORD end_abandoned_sessions(accounts_link *link) {
    size_t kept = 0;
    for (size_t i = 0; i < link->abandoned_count; i++) {
        abandoned_session s = link->abandoned[i];
        bool here = link->server.known && s.server.port == link->server.port &&
                    strcmp(s.server.host, link->server.host) == 0;
        if (!here) {
            link->abandoned[kept++] = s;
            continue;
        }
        if (!same_server(s.server, link->server))
            continue;
        char text[64];
        int n = snprintf(text, sizeof text, "KILL CONNECTION %" PRIu32, s.session);
        DWORD err = accounts_execute(link, text, static_cast<size_t>(n));
        if (accounts_client_error(err)) {
            // Not sent for sure: kept for the next connection.
            for (size_t j = i; j < link->abandoned_count; j++)
                link->abandoned[kept++] = link->abandoned[j];
            link->abandoned_count = kept;
            return err;
        }
        // Ended now, or already gone (unknown thread id): either way done.
    }
    link->abandoned_count = kept;
    return 0;
}

DWORD prepare(accounts_link *link) {
    server_identity found = {};
    DWORD err = read_identity(link, &found);
    // A server that will not say who it is still serves; its abandoned
    // sessions are then left to end by themselves.
    if (accounts_client_error(err))
        return err;
    link->server = found;
    err = end_abandoned_sessions(link);
    if (err != 0)
        return err;
    link->prepared = true;
    return 0;
}

// A statement run once more on a fresh connection when the old one was dead
// at once; with out, its result set stored (1168 when it gave none).
DWORD run_again_if_dead(accounts_link *link, const char *text, size_t length, MYSQL_RES **out) {
    for (int attempt = 0;; attempt++) {
        int64_t started = platform_real_ms();
        DWORD err = accounts_connection_ready(link);
        if (err == 0)
            err = accounts_execute(link, text, length);
        if (err == 0 && out != nullptr) {
            *out = mysql_store_result(db(link));
            if (*out)
                return 0;
            if (mysql_error(db(link))[0] == '\0')
                return ERROR_NOT_FOUND;
            err = mysql_errno(db(link));
            if (accounts_client_error(err))
                link->broken = true;
        }
        if (err == 0 || attempt > 0 || !accounts_connection_lost(err) ||
            platform_real_ms() - started >= DEAD_AT_ONCE_MS)
            return err;
    }
}

// The options every connection of the kiosk gets between mysql_init and
// mysql_real_connect: names arrive in UTF-8 (utf8mb4, so that no letter
// becomes '?' on the way); a server that cannot be reached blocks the accounts thread for seconds,
// not for as long as TCP keeps trying; a lock another client holds ends a
// statement within seconds, with an error.
void set_options(accounts_link *link, MYSQL *mysql) {
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout_s);
    mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &io_timeout_s);
    mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout_s);
    // A lock held by another client ends a statement with an error after a
    // few seconds, rather than holding it until the read time-out, when its
    // fate would be unknown.
    char locks[96];
    snprintf(locks, sizeof locks,
             "SET SESSION innodb_lock_wait_timeout = %u, lock_wait_timeout = %u", lock_wait_s,
             lock_wait_s);
    mysql_optionsv(mysql, MYSQL_INIT_COMMAND, locks);
    if (extra_session_statement != nullptr)
        mysql_optionsv(mysql, MYSQL_INIT_COMMAND, extra_session_statement);
    // A connection being set up: nothing learnt of the previous one holds.
    link->serial = ++connection_serial;
    link->broken = false;
    link->prepared = false;
    link->server = {};
}

// A fresh record with the kiosk's options on the link, any earlier one
// closed: 0 or CR_OUT_OF_MEMORY.
DWORD link_init(accounts_link *link) {
    if (db(link) != nullptr)
        mysql_close(db(link));
    db(link) = nullptr;
    DWORD refused = 0;
    if (fault_fails(FAULT_DATABASE_RECORD, &refused))
        return refused;
    db(link) = mysql_init(nullptr);
    if (db(link) == nullptr)
        return CR_OUT_OF_MEMORY;
    set_options(link, db(link));
    return 0;
}

DWORD link_connect(accounts_link *link) {
    std::array<accounts_server, ACCOUNTS_SERVERS_MAX> servers{};
    size_t count = 0;
    if (accounts_parse_servers(app_state.mysql_host, servers, &count) != 0)
        return CR_UNKNOWN_HOST;
    DWORD first_err = 0;
    // The first server that took the connection but is not ready: the one
    // to use when no other is.
    size_t not_ready = SIZE_MAX;
    // No host at all: the client library's default, as one name would be.
    size_t attempts = count == 0 ? 1 : count;
    for (size_t i = 0; i < attempts; i++) {
        // A record that was tried already is not used again.
        if (i > 0 && link_init(link) != 0)
            return CR_OUT_OF_MEMORY;
        DWORD err = connect_to(link, count == 0 ? nullptr : &servers[i]);
        if (err == 0 && (count <= 1 || cluster_node_ready(link)))
            return 0;
        if (err == 0 && not_ready == SIZE_MAX)
            not_ready = i;
        // The first server's answer tells most: it is the one preferred.
        if (first_err == 0)
            first_err = err != 0 ? err : ER_UNKNOWN_COM_ERROR;
    }
    if (not_ready != SIZE_MAX) {
        if (link_init(link) != 0)
            return CR_OUT_OF_MEMORY;
        if (connect_to(link, &servers[not_ready]) == 0)
            return 0;
    }
    return first_err;
}

} // namespace

void accounts_statement_release(accounts_statement *st) {
    if (st->text != st->local)
        free(st->text);
    st->text = nullptr;
}

DWORD accounts_statement_build(accounts_link *link, accounts_statement *st,
                               std::span<const char *const> parts) {
    // Escaping needs a connection record; one given up without memory for
    // the next is made again here.
    if (db(link) == nullptr) {
        DWORD err = accounts_connection_ready(link);
        if (err != 0)
            return err;
    }
    size_t size = 1;
    for (size_t i = 0; i < parts.size(); i++)
        size += strlen(parts[i]) * (i % 2 ? 2 : 1);
    st->text = size <= sizeof st->local ? st->local : static_cast<char *>(platform_malloc(size));
    if (!st->text)
        return CR_OUT_OF_MEMORY;
    size_t length = 0;
    for (size_t i = 0; i < parts.size(); i++) {
        size_t part_length = strlen(parts[i]);
        if (i % 2 == 0) {
            memcpy(st->text + length, parts[i], part_length);
            length += part_length;
            continue;
        }
        unsigned long escaped =
            mysql_real_escape_string(db(link), st->text + length, parts[i], part_length);
        if (escaped == static_cast<unsigned long>(-1)) {
            accounts_statement_release(st);
            return CR_UNKNOWN_ERROR;
        }
        length += escaped;
    }
    st->text[length] = '\0';
    st->length = length;
    return 0;
}

bool accounts_connection_lost(DWORD err) {
    return err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST || err == CR_SERVER_LOST_EXTENDED ||
           err == CR_ERR_NET_READ || err == CR_ERR_NET_WRITE;
}

bool accounts_client_error(DWORD err) {
    return (err >= CR_MIN_ERROR && err <= CR_MAX_ERROR) || err >= CER_MIN_ERROR;
}

DWORD accounts_connection_ready(accounts_link *link) {
    if (link->broken) {
        DWORD err = reconnect(link);
        if (err != 0)
            return err;
    }
    return link->prepared ? 0 : prepare(link);
}

DWORD accounts_execute(accounts_link *link, const char *text, size_t length) {
    if (mysql_real_query(db(link), text, length) == 0)
        return 0;
    DWORD err = mysql_errno(db(link));
    // 1047: a cluster node cut off from the others' majority refuses every
    // statement until it is back; the next use connects again, to another
    // server of mysql-host if one of them is ready.
    if (accounts_client_error(err) || err == ER_UNKNOWN_COM_ERROR)
        link->broken = true;
    return err != 0 ? err : CR_UNKNOWN_ERROR;
}

DWORD accounts_execute_again_if_dead(accounts_link *link, const char *text, size_t length) {
    return run_again_if_dead(link, text, length, nullptr);
}

DWORD accounts_read(accounts_link *link, const accounts_statement &st, MYSQL_RES **out) {
    return run_again_if_dead(link, st.text, st.length, out);
}

void accounts_connection_abandon(accounts_link *link) {
    if (link->server.known) {
        if (link->abandoned_count == ABANDONED_LIMIT) {
            memmove(link->abandoned, link->abandoned + 1,
                    (ABANDONED_LIMIT - 1) * sizeof link->abandoned[0]);
            link->abandoned_count--;
        }
        link->abandoned[link->abandoned_count++] = {
            static_cast<uint32_t>(mysql_thread_id(db(link))), link->server};
    }
    // Closed at once: a server that still reads sees the end and rolls the
    // session back by itself. A fresh record waits for reconnect; without
    // memory for one, reconnect tries again.
    link_init(link);
    link->broken = true;
}

DWORD accounts_connection_init() {
    return link_init(&main_link);
}

DWORD accounts_parse_servers(const char *list, std::span<accounts_server> out, size_t *count) {
    *count = 0;
    if (list == nullptr)
        return 0;
    const char *at = list;
    for (;;) {
        const char *end = strchr(at, ',');
        size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
        while (length > 0 && (*at == ' ' || *at == '\t')) {
            at++;
            length--;
        }
        while (length > 0 && (at[length - 1] == ' ' || at[length - 1] == '\t'))
            length--;
        if (length == 0 || length >= sizeof out[0].host || *count == out.size())
            return ERROR_INVALID_PARAMETER;
        accounts_server &server = out[*count];
        server = {};
        std::string_view host;
        if (!config_parse_server(std::string_view(at, length), &host, &server.port))
            return ERROR_INVALID_PARAMETER;
        memcpy(server.host, host.data(), host.size());
        server.host[host.size()] = '\0';
        (*count)++;
        if (end == nullptr)
            return 0;
        at = end + 1;
    }
}

DWORD accounts_connect() {
    return link_connect(&main_link);
}

void accounts_connection_broken() {
    main_link.broken = true;
}

accounts_link *accounts_main_link() {
    return &main_link;
}

DWORD accounts_link_open(accounts_link **out) {
    *out = nullptr;
    auto *link = static_cast<accounts_link *>(platform_calloc(1, sizeof(accounts_link)));
    if (link == nullptr)
        return CR_OUT_OF_MEMORY;
    link->mysql = &link->own;
    // Connected at its first use.
    link_init(link);
    link->broken = true;
    *out = link;
    return 0;
}

void accounts_link_close(accounts_link *link) {
    if (link == nullptr)
        return;
    if (link->own != nullptr)
        mysql_close(link->own);
    free(link);
    mysql_thread_end();
}

void accounts_connection_close() {
    if (app_state.mysql != nullptr)
        mysql_close(app_state.mysql);
    app_state.mysql = nullptr;
}

uint32_t accounts_connection_serial(accounts_link *link) {
    return link->serial;
}

void accounts_set_timeouts(unsigned connect_s, unsigned io_s, unsigned lock_s) {
    connect_timeout_s = connect_s;
    io_timeout_s = io_s;
    lock_wait_s = lock_s;
}

void accounts_set_session_statement(const char *sql) {
    extra_session_statement = sql;
}
