// The accounts database's look-ups: the owner of a tag, the names of a user
// id and a user's statistics, and the kiosk's clock reading.
//
// Every statement runs synchronously over the one connection, on the
// accounts thread. Texts enter statements only through
// mysql_real_escape_string, also the user ids read back from `user`.
#include "accounts/accounts.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include <mysql.h>
#include <mysqld_error.h>

#include "accounts/connection.h"
#include "platform/kernel.h"
#include "state/app_state.h"
#include "state/utf8.h"

namespace {

constexpr uint64_t FILETIME_PER_SECOND = 10000000;
constexpr size_t UID_LIMIT = sizeof(user_entry::uid) - 1;

// What the database keeps for the statistics, from the most to the least.
enum stats_form_kind : int32_t {
    STATS_LAST_CUP_KEPT = 0, // `balance` with the sums and the latest cup
    STATS_SUMS_KEPT = 1,     // `balance` with the sums only
    STATS_SUMMED = 2,        // no `balance` the kiosk may read
};

stats_form_kind stats_form = STATS_LAST_CUP_KEPT;
uint32_t stats_connection = 0; // accounts_connection_serial() when stats_form was found

// Copies a column's text into a field of the given size, cut to fit; NULL
// becomes empty text. (Names are cut by characters, utf8_copy.)
void copy_field(char *field, size_t size, const char *value) {
    size_t length = value ? strnlen(value, size - 1) : 0;
    memcpy(field, value ? value : "", length);
    field[length] = '\0';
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

DWORD accounts_owner_from_row(const char *const *row, unsigned fields, user_entry *entry) {
    // A tag whose owner has no user row comes back with a NULL uid; a user
    // id too long for the entry would be cut into someone else's. Neither
    // can be charged, so both count as unknown. Missing names are shown
    // as empty text.
    if (!row || fields < 3 || !row[0] || strlen(row[0]) > UID_LIMIT || row[0][0] == '\0')
        return ERROR_NOT_FOUND;
    copy_field(entry->uid, sizeof entry->uid, row[0]);
    utf8_copy(entry->first, sizeof entry->first, row[1], NAME_CHARS);
    utf8_copy(entry->last, sizeof entry->last, row[2], NAME_CHARS);
    return 0;
}

DWORD accounts_names_from_row(const char *const *row, unsigned fields, user_entry *entry) {
    if (!row || fields < 2)
        return ERROR_NOT_FOUND;
    utf8_copy(entry->first, sizeof entry->first, row[0], NAME_CHARS);
    utf8_copy(entry->last, sizeof entry->last, row[1], NAME_CHARS);
    return 0;
}

void accounts_stats_from_row(const char *const *row, unsigned fields, uint64_t now,
                             user_stats *stats) {
    if (!row || fields < 3) {
        stats->balance = 0.0;
        stats->cups_today = 0;
        stats->last_cup = 0;
        return;
    }
    stats->balance = column_double(row[0]);
    stats->cups_today = static_cast<int32_t>(column_integer(row[1]));
    if (!row[2]) {
        stats->last_cup = 0;
        return;
    }
    // The server measures the age on its own clock; subtracting it from
    // ours puts the last cup right on the kiosk's clock.
    auto seconds = static_cast<int32_t>(column_integer(row[2]));
    stats->last_cup = static_cast<uint64_t>(
        static_cast<int64_t>(now) - int64_t{seconds} * static_cast<int64_t>(FILETIME_PER_SECOND));
}

DWORD accounts_lookup_tag(accounts_link *link, uint64_t tag, user_entry *entry) {
    accounts_statement st = {};
    st.text = st.local;
    int length = snprintf(st.local, sizeof st.local,
                          "SELECT user.uid, first, last FROM tag LEFT JOIN user USING (uid) "
                          "WHERE tagid = %" PRIu64,
                          tag);
    st.length = static_cast<size_t>(length);
    MYSQL_RES *res = nullptr;
    DWORD err = accounts_read(link, st, &res);
    if (err != 0)
        return err;
    err = accounts_owner_from_row(mysql_fetch_row(res), mysql_num_fields(res), entry);
    if (err == 0)
        entry->tag = tag;
    mysql_free_result(res);
    return err;
}

DWORD accounts_lookup_uid(accounts_link *link, const char *uid, user_entry *entry) {
    accounts_statement st = {};
    const char *parts[] = {"SELECT first, last FROM user WHERE uid = '", uid, "'"};
    DWORD err = accounts_statement_build(link, &st, parts);
    if (err != 0)
        return err;
    MYSQL_RES *res = nullptr;
    err = accounts_read(link, st, &res);
    accounts_statement_release(&st);
    if (err != 0)
        return err;
    err = accounts_names_from_row(mysql_fetch_row(res), mysql_num_fields(res), entry);
    mysql_free_result(res);
    return err;
}

DWORD accounts_get_stats(accounts_link *link, const user_entry *entry, user_stats *stats) {
    // Each sum is taken as 0 when the user has no such rows, so that a user
    // who has only paid, or only drunk, sees the true balance; a user with no
    // positive sale has no last cup ("never") rather than one in 1970.
    // Cups today (the sale rows above 0 of the server's calendar day, as the
    // admin tool counts them: a payment is no cup) are a range of the (uid,
    // time, sale, ...) index: the user's rows of today and no others. The
    // sums and the latest cup are kept per user in `balance` by the ledger's
    // triggers, so they cost one key look-up however long the user's
    // history; searching the index for the latest cup instead reads back
    // through every payment made since it. Databases made before `balance`
    // or before its `last_cup` get those searched and summed instead.
    const char *last_cup_kept[] = {
        "SELECT (SELECT paid - spent FROM balance WHERE uid = '",
        entry->uid,
        "'), (SELECT COUNT(*) FROM transaction WHERE uid = '",
        entry->uid,
        "' AND time >= CURDATE() AND time < CURDATE() + INTERVAL 1 DAY AND sale > 0), "
        "UNIX_TIMESTAMP(NOW()) - (SELECT UNIX_TIMESTAMP(last_cup) FROM balance WHERE uid = '",
        entry->uid,
        "')"};
    const char *sums_kept[] = {
        "SELECT (SELECT paid - spent FROM balance WHERE uid = '",
        entry->uid,
        "'), (SELECT COUNT(*) FROM transaction WHERE uid = '",
        entry->uid,
        "' AND time >= CURDATE() AND time < CURDATE() + INTERVAL 1 DAY AND sale > 0), "
        "UNIX_TIMESTAMP(NOW()) - (SELECT UNIX_TIMESTAMP(time) FROM transaction WHERE uid = '",
        entry->uid,
        "' AND sale > 0 ORDER BY time DESC LIMIT 1)"};
    const char *summed[] = {
        "SELECT IFNULL(SUM(payment), 0) - IFNULL(SUM(sale), 0), "
        "(SELECT COUNT(*) FROM transaction WHERE uid = '",
        entry->uid,
        "' AND time >= CURDATE() AND time < CURDATE() + INTERVAL 1 DAY AND sale > 0), "
        "UNIX_TIMESTAMP(NOW()) - (SELECT UNIX_TIMESTAMP(time) FROM transaction WHERE uid = '",
        entry->uid,
        "' AND sale > 0 ORDER BY time DESC LIMIT 1) FROM transaction WHERE uid = '",
        entry->uid,
        "'"};
    const std::span<const char *const> forms[] = {last_cup_kept, sums_kept, summed};
    // The form that worked is kept for the connection, so that an older
    // database costs its failed statements once rather than at each tag.
    uint32_t connection = accounts_connection_serial(link);
    if (connection != stats_connection) {
        stats_connection = connection;
        stats_form = STATS_LAST_CUP_KEPT;
    }
    MYSQL_RES *res = nullptr;
    DWORD err = 0;
    for (;;) {
        accounts_statement st = {};
        err = accounts_statement_build(link, &st, forms[stats_form]);
        if (err != 0)
            return err;
        err = accounts_read(link, st, &res);
        accounts_statement_release(&st);
        // No such column: `balance` from before `last_cup`. No such table,
        // or one the kiosk may not read: the sums give the same figures.
        bool older = (stats_form == STATS_LAST_CUP_KEPT &&
                      (err == ER_BAD_FIELD_ERROR || err == ER_COLUMNACCESS_DENIED_ERROR)) ||
                     (stats_form != STATS_SUMMED &&
                      (err == ER_NO_SUCH_TABLE || err == ER_TABLEACCESS_DENIED_ERROR));
        if (!older)
            break;
        stats_form = err == ER_BAD_FIELD_ERROR || err == ER_COLUMNACCESS_DENIED_ERROR
                         ? STATS_SUMS_KEPT
                         : STATS_SUMMED;
    }
    if (err != 0)
        return err;
    uint64_t now = 0;
    err = filetime_now(&now);
    if (err == 0)
        accounts_stats_from_row(mysql_fetch_row(res), mysql_num_fields(res), now, stats);
    mysql_free_result(res);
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
