// The accounts database: the owner of a tag, the names of a user id, a
// user's statistics, recording a sale, and the kiosk's clock reading.
//
// Every statement runs synchronously over app_state.mysql on the
// user-interface thread. Texts enter statements only through
// mysql_real_escape_string, also the user ids read back from `user`.
//
// The connection is mended when the server has dropped it (idle time-out,
// restart, outage): a statement that never reached the server is run once
// more on a fresh connection. A sale whose answer was lost is never sent
// again, since nothing tells whether the server recorded it.
#include "accounts/accounts.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include "platform/kernel.h"
#include "shell/app_state.h"

namespace {

// The longest statement, statistics with an 8-character user id, fits in
// 512 bytes; a longer escaped text gets a heap buffer instead.
constexpr size_t STATEMENT_SIZE = 512;
constexpr uint64_t FILETIME_PER_SECOND = 10000000;
constexpr size_t UID_LIMIT = sizeof(user_entry::uid) - 1;

struct statement {
    char local[STATEMENT_SIZE];
    char *text;    // local or heap
    size_t length; // without the terminator
};

// Set when mending the connection failed: the record is then initialised
// but not connected, and must be connected again before it is used.
bool connection_broken = false;

void statement_release(statement *st) {
    if (st->text != st->local)
        free(st->text);
    st->text = nullptr;
}

// Builds a statement from literal pieces with values between them:
// literal, value, literal, ..., literal. Each value is escaped for the
// connection and is meant to sit between quotes that the literals supply.
DWORD statement_build(statement *st, std::span<const char *const> parts) {
    size_t size = 1;
    for (size_t i = 0; i < parts.size(); i++)
        size += strlen(parts[i]) * (i % 2 ? 2 : 1);
    st->text = size <= sizeof st->local ? st->local : static_cast<char *>(malloc(size));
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
            mysql_real_escape_string(&app_state.mysql, st->text + length, parts[i], part_length);
        if (escaped == static_cast<unsigned long>(-1)) {
            statement_release(st);
            return CR_UNKNOWN_ERROR;
        }
        length += escaped;
    }
    st->text[length] = '\0';
    st->length = length;
    return 0;
}

// Copies a column's text into a field of the given size, cut to fit; NULL
// becomes empty text.
void copy_field(char *field, size_t size, const char *value) {
    size_t length = value ? strnlen(value, size - 1) : 0;
    memcpy(field, value ? value : "", length);
    field[length] = '\0';
}

// The connection is gone for good: closed by the server while idle, or the
// server restarted. Statements then fail with these without running.
bool connection_lost(unsigned err) {
    return err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST || err == CR_SERVER_LOST_EXTENDED;
}

// A fresh connection with the settings start-up used.
DWORD reconnect() {
    mysql_close(&app_state.mysql);
    connection_broken = true;
    if (!mysql_init(&app_state.mysql))
        return CR_OUT_OF_MEMORY;
    accounts_connection_options(&app_state.mysql);
    if (!mysql_real_connect(&app_state.mysql, app_state.mysql_host, app_state.mysql_user,
                            app_state.mysql_password, app_state.mysql_database,
                            static_cast<unsigned>(app_state.mysql_port), nullptr, 0))
        return mysql_errno(&app_state.mysql);
    connection_broken = false;
    return 0;
}

DWORD ensure_connected() {
    return connection_broken ? reconnect() : 0;
}

// Runs a statement that reads rows and stores its result set. Reads change
// nothing, so one that failed on a lost connection is run once more on a
// fresh one. 1168 when the statement gave no result set and no error.
DWORD run_read(const statement &st, MYSQL_RES **out) {
    for (int attempt = 0;; attempt++) {
        DWORD err = 0;
        if (mysql_real_query(&app_state.mysql, st.text, st.length) != 0) {
            err = mysql_errno(&app_state.mysql);
        } else {
            *out = mysql_store_result(&app_state.mysql);
            if (*out)
                return 0;
            if (mysql_error(&app_state.mysql)[0] == '\0')
                return ERROR_NOT_FOUND;
            err = mysql_errno(&app_state.mysql);
        }
        if (attempt > 0 || !connection_lost(err))
            return err;
        DWORD again = reconnect();
        if (again != 0)
            return again;
    }
}

// Runs the sale. Whether the connection still stands is asked first, so a
// connection the server dropped is mended before anything is sent. After
// that only a failed send (2006) is safe to repeat; a connection lost while
// the answer was awaited leaves the sale's fate unknown and is reported.
DWORD run_sale(const statement &st) {
    if (mysql_ping(&app_state.mysql) != 0) {
        DWORD err = reconnect();
        if (err != 0)
            return err;
    }
    for (int attempt = 0;; attempt++) {
        if (mysql_real_query(&app_state.mysql, st.text, st.length) == 0)
            return 0;
        DWORD err = mysql_errno(&app_state.mysql);
        if (attempt > 0 || err != CR_SERVER_GONE_ERROR)
            return err;
        DWORD again = reconnect();
        if (again != 0)
            return again;
    }
}

// Column text to a number the way the C library reads it in the C locale,
// whatever locale the process runs in; 0 when NULL or not a number.
double column_double(const char *value) {
    double number = 0.0;
    if (value)
        std::from_chars(value, value + strlen(value), number);
    return number;
}

int64_t column_integer(const char *value) {
    int64_t number = 0;
    if (value)
        std::from_chars(value, value + strlen(value), number);
    return number;
}

} // namespace

DWORD accounts_lookup_tag(uint64_t tag, user_entry *entry) {
    DWORD err = ensure_connected();
    if (err != 0)
        return err;
    statement st = {};
    st.text = st.local;
    int length = snprintf(st.local, sizeof st.local,
                          "SELECT user.uid, first, last FROM tag LEFT JOIN user USING (uid) "
                          "WHERE tagid = %" PRIu64,
                          tag);
    st.length = static_cast<size_t>(length);
    MYSQL_RES *res = nullptr;
    err = run_read(st, &res);
    if (err != 0)
        return err;
    MYSQL_ROW row = mysql_fetch_row(res);
    // A tag whose owner has no user row comes back with a NULL uid; a user
    // id too long for the entry would be cut into someone else's. Neither
    // can be charged, so both count as unknown. Missing names are shown
    // as empty text.
    if (!row || mysql_num_fields(res) < 3 || !row[0] || strlen(row[0]) > UID_LIMIT ||
        row[0][0] == '\0') {
        mysql_free_result(res);
        return ERROR_NOT_FOUND;
    }
    copy_field(entry->uid, sizeof entry->uid, row[0]);
    copy_field(entry->first, sizeof entry->first, row[1]);
    copy_field(entry->last, sizeof entry->last, row[2]);
    entry->tag = tag;
    mysql_free_result(res);
    return 0;
}

DWORD accounts_lookup_uid(const char *uid, user_entry *entry) {
    DWORD err = ensure_connected();
    if (err != 0)
        return err;
    statement st = {};
    const char *parts[] = {"SELECT first, last FROM user WHERE uid = '", uid, "'"};
    err = statement_build(&st, parts);
    if (err != 0)
        return err;
    MYSQL_RES *res = nullptr;
    err = run_read(st, &res);
    statement_release(&st);
    if (err != 0)
        return err;
    MYSQL_ROW row = mysql_fetch_row(res);
    if (!row || mysql_num_fields(res) < 2) {
        mysql_free_result(res);
        return ERROR_NOT_FOUND;
    }
    copy_field(entry->first, sizeof entry->first, row[0]);
    copy_field(entry->last, sizeof entry->last, row[1]);
    mysql_free_result(res);
    return 0;
}

DWORD accounts_get_stats(const user_entry *entry, user_stats *stats) {
    DWORD err = ensure_connected();
    if (err != 0)
        return err;
    // Each sum is taken as 0 when the user has no such rows, so that a user
    // who has only paid, or only drunk, sees the true balance; a user with no
    // positive sale has no last cup ("never") rather than one in 1970.
    // Cups today (every row of the server's calendar day) and the latest
    // sale are read as ranges of the (uid, time, ...) index. The balance is
    // kept per user in `balance` by the ledger's triggers, so it costs one
    // key look-up however long the user's history; a database without that
    // table gets the balance summed over the user's rows instead.
    statement st = {};
    const char *kept[] = {
        "SELECT (SELECT paid - spent FROM balance WHERE uid = '",
        entry->uid,
        "'), (SELECT COUNT(*) FROM transaction WHERE uid = '",
        entry->uid,
        "' AND time >= CURDATE() AND time < CURDATE() + INTERVAL 1 DAY), "
        "UNIX_TIMESTAMP(NOW()) - (SELECT UNIX_TIMESTAMP(time) FROM transaction WHERE uid = '",
        entry->uid,
        "' AND sale > 0 ORDER BY time DESC LIMIT 1)"};
    const char *summed[] = {
        "SELECT IFNULL(SUM(payment), 0) - IFNULL(SUM(sale), 0), "
        "(SELECT COUNT(*) FROM transaction WHERE uid = '",
        entry->uid,
        "' AND time >= CURDATE() AND time < CURDATE() + INTERVAL 1 DAY), "
        "UNIX_TIMESTAMP(NOW()) - (SELECT UNIX_TIMESTAMP(time) FROM transaction WHERE uid = '",
        entry->uid,
        "' AND sale > 0 ORDER BY time DESC LIMIT 1) FROM transaction WHERE uid = '",
        entry->uid,
        "'"};
    MYSQL_RES *res = nullptr;
    err = statement_build(&st, kept);
    if (err != 0)
        return err;
    err = run_read(st, &res);
    statement_release(&st);
    // Also where the kiosk may not read it: the sum gives the same balance.
    if (err == ER_NO_SUCH_TABLE || err == ER_TABLEACCESS_DENIED_ERROR) {
        err = statement_build(&st, summed);
        if (err != 0)
            return err;
        err = run_read(st, &res);
        statement_release(&st);
    }
    if (err != 0)
        return err;
    MYSQL_ROW row = mysql_fetch_row(res);
    if (!row || mysql_num_fields(res) < 3) {
        stats->balance = 0.0;
        stats->cups_today = 0;
        stats->last_cup = 0;
        mysql_free_result(res);
        return 0;
    }
    stats->balance = column_double(row[0]);
    stats->cups_today = static_cast<int32_t>(column_integer(row[1]));
    if (!row[2]) {
        stats->last_cup = 0;
    } else {
        // The server measures the age on its own clock; subtracting it from
        // ours puts the last cup right on the kiosk's clock.
        uint64_t now = 0;
        err = filetime_now(&now);
        if (err != 0) {
            mysql_free_result(res);
            return err;
        }
        auto seconds = static_cast<int32_t>(column_integer(row[2]));
        stats->last_cup =
            static_cast<uint64_t>(static_cast<int64_t>(now) -
                                  int64_t{seconds} * static_cast<int64_t>(FILETIME_PER_SECOND));
    }
    mysql_free_result(res);
    return 0;
}

DWORD accounts_debit(const char *uid, double price) {
    DWORD err = ensure_connected();
    if (err != 0)
        return err;
    if (!std::isfinite(price))
        return ERROR_INVALID_PARAMETER;
    // Two decimals whatever the process locale: a decimal comma would
    // split the value into two columns.
    char price_text[400];
    std::to_chars_result formatted = std::to_chars(price_text, price_text + sizeof price_text - 1,
                                                   price, std::chars_format::fixed, 2);
    if (formatted.ec != std::errc())
        return ERROR_INVALID_PARAMETER;
    *formatted.ptr = '\0';
    char after[sizeof price_text + 32];
    snprintf(after, sizeof after, "', NULL, %s, NULL, 'Cuptally')", price_text);
    statement st = {};
    const char *parts[] = {"INSERT INTO transaction VALUES (0, NOW(), '", uid, after};
    err = statement_build(&st, parts);
    if (err != 0)
        return err;
    err = run_sale(st);
    statement_release(&st);
    return err;
}

DWORD filetime_now(uint64_t *out) {
    SYSTEMTIME st;
    FILETIME ft;
    GetSystemTime(&st);
    if (!SystemTimeToFileTime(&st, &ft))
        return GetLastError();
    *out = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    return 0;
}

void accounts_connection_options(MYSQL *mysql) {
    const unsigned connect_timeout = 5;
    const unsigned io_timeout = 10;
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "latin1");
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
    mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
}
