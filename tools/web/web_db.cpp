// The web page's database connections: one per serving thread, made when
// the thread first needs it and made again when the server dropped it.
//
// The client library's own reconnection stays off. It would send the next
// statement of a command on a fresh connection, outside the transaction
// whose first statements the server had rolled back with the old one: half
// a void. Instead each visit asks whether the connection lives (a ping) and
// connects afresh before its first statement; a connection lost during a
// command fails that command, which says so.
#include <cstdio>

#include "platform/log.h"
#include "web.h"

namespace {

thread_local MYSQL *connection = nullptr;

// A connection to one server, set up as every connection of the page is;
// null with the reason logged.
MYSQL *connect_to(const char *host, unsigned port) {
    MYSQL *db = mysql_init(nullptr);
    if (db == nullptr) {
        web_log(PLATFORM_ERR, "mysql_init failed");
        return nullptr;
    }
    unsigned connect_s = 5;
    unsigned answer_s = 10;
    my_bool no = 0;
    mysql_optionsv(db, MYSQL_OPT_CONNECT_TIMEOUT, &connect_s);
    mysql_optionsv(db, MYSQL_OPT_READ_TIMEOUT, &answer_s);
    mysql_optionsv(db, MYSQL_OPT_WRITE_TIMEOUT, &answer_s);
    mysql_optionsv(db, MYSQL_OPT_RECONNECT, &no);
    // Names are UTF-8; the client's default character set would garble them.
    mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A lock held by another client fails a change after 5 s instead of
    // holding a page for the server's default of 50.
    mysql_optionsv(db, MYSQL_INIT_COMMAND, "SET SESSION innodb_lock_wait_timeout = 5");
    const web_settings &c = web_config;
    if (mysql_real_connect(db, host, c.mysql_user.empty() ? nullptr : c.mysql_user.c_str(),
                           c.has_mysql_password ? c.mysql_password.c_str() : nullptr,
                           c.mysql_database.empty() ? nullptr : c.mysql_database.c_str(), port,
                           nullptr, 0) == nullptr) {
        web_log(PLATFORM_ERR, "cannot connect to the database%s%s: %s (%u)",
                host != nullptr ? " at " : "", host != nullptr ? host : "", mysql_error(db),
                mysql_errno(db));
        mysql_close(db);
        return nullptr;
    }
    return db;
}

// The servers of mysql-host in order, as the kiosk tries them: the first
// that answers.
MYSQL *connect_now() {
    const web_settings &c = web_config;
    if (c.mysql_servers.empty())
        return connect_to(nullptr, c.mysql_port);
    for (const web_db_server &server : c.mysql_servers) {
        MYSQL *db = connect_to(server.host.c_str(), server.port != 0 ? server.port : c.mysql_port);
        if (db != nullptr)
            return db;
    }
    return nullptr;
}

} // namespace

MYSQL *web_db() {
    if (connection != nullptr && mysql_ping(connection) == 0)
        return connection;
    if (connection != nullptr) {
        mysql_close(connection);
        connection = nullptr;
    }
    connection = connect_now();
    return connection;
}

bool web_db_check(MYSQL *db) {
    // Each table the pages read; a missing one is named with the script
    // that adds it (the books' line before says the same of the statement).
    static constexpr const char *TABLES[] = {
        "user",    "tag",    "transaction", "balance", "cups_day",
        "retired", "voided", "manager",     "audit",   "user_link",
    };
    for (const char *table : TABLES) {
        books_result r;
        std::string sql = std::string("SELECT 1 FROM `") + table + "` LIMIT 0";
        unsigned rc = books_db_run(db, sql.c_str(), {}, &r, {1146});
        if (rc != 0) {
            web_log(PLATFORM_ERR, "cannot read table %s (%u)%s%s", table, rc,
                    rc == 1146 ? ": run " : "",
                    rc == 1146 ? books_table_script(table).c_str() : "");
            return false;
        }
    }
    return true;
}
