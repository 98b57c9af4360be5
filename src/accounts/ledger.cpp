// Sales in the ledger, each exactly once: the sale's row and its key in one
// database transaction, and the settling of a sale whose answer was lost.
//
// A sale is START TRANSACTION, its `transaction` row, its `sale_key` row
// pointing at that row, COMMIT: separate round trips, so that the kiosk
// knows which step an answer belongs to. Until COMMIT is sent nothing can
// commit (a session that ends without it is rolled back), so a failure
// before then is a sale not recorded. Only a lost answer to COMMIT leaves
// the outcome unknown. Settling then writes the key alone, with no ledger
// row: if that insert succeeds, the sale's own key insert can never succeed
// any more, so it never commits; if the key is there already, the row says
// whether the sale committed or an earlier settling fenced it off.
#include "accounts/accounts.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include "accounts/connection.h"
#include "platform/kernel.h"
#include "state/app_state.h"

namespace {

constexpr int DEADLOCK_TRIES = 8;

bool valid_key(const char *key) {
    if (strlen(key) != SALE_KEY_DIGITS)
        return false;
    for (size_t i = 0; i < SALE_KEY_DIGITS; i++) {
        char c = key[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

DWORD execute_text(accounts_link *link, const char *text) {
    return accounts_execute(link, text, strlen(text));
}

DWORD execute_statement(accounts_link *link, const accounts_statement &st) {
    return accounts_execute(link, st.text, st.length);
}

// Ends the sale's transaction after the server refused one of its
// statements. If even that fails the connection is given up, which ends it
// as surely.
void roll_back(accounts_link *link) {
    if (execute_text(link, "ROLLBACK") != 0)
        accounts_connection_abandon(link);
}

DWORD not_recorded(sale_record *sale, DWORD err) {
    sale->outcome = SALE_NOT_RECORDED;
    sale->error = err;
    return err;
}

DWORD unknown(sale_record *sale, DWORD err) {
    sale->outcome = SALE_UNKNOWN;
    sale->error = err;
    return err;
}

// What the row of an existing key says: its sale committed (a ledger row),
// or it was fenced off. Unknown while it cannot be read.
DWORD read_existing_key(accounts_link *link, sale_record *sale) {
    accounts_statement st = {};
    const char *parts[] = {"SELECT transaction_id FROM sale_key WHERE sale_key = '", sale->key,
                           "'"};
    DWORD err = accounts_statement_build(link, &st, parts);
    if (err != 0)
        return unknown(sale, err);
    MYSQL_RES *res = nullptr;
    err = accounts_read(link, st, &res);
    accounts_statement_release(&st);
    if (err != 0)
        return unknown(sale, err);
    MYSQL_ROW row = mysql_fetch_row(res);
    if (row == nullptr) {
        // Removed since the insert found it: nothing to go by yet.
        sale->outcome = SALE_UNKNOWN;
        sale->error = ERROR_NOT_FOUND;
    } else if (row[0] != nullptr) {
        sale->outcome = SALE_RECORDED;
        sale->error = 0;
    } else {
        sale->outcome = SALE_NOT_RECORDED;
        sale->error = 0;
    }
    mysql_free_result(res);
    return sale->error;
}

// After a statement of the sale failed: the transaction is rolled back, by us
// after a refusal or by the server when the connection given up ends.
void end_after_failure(accounts_link *link, DWORD err) {
    if (accounts_client_error(err))
        accounts_connection_abandon(link);
    else
        roll_back(link);
}

// A statement of the sale failed before COMMIT was sent: once rolled back,
// the transaction can never commit.
DWORD failed_before_commit(accounts_link *link, sale_record *sale, DWORD err) {
    end_after_failure(link, err);
    return not_recorded(sale, err);
}

// One try of the sale: its statements, their outcome in sale.
DWORD record_once(accounts_link *link, sale_record *sale) {
    sale->outcome = SALE_PENDING;
    sale->error = 0;
    if (!valid_key(sale->key) || !std::isfinite(sale->price))
        return not_recorded(sale, ERROR_INVALID_PARAMETER);
    // Two decimals whatever the process locale: a decimal comma would
    // split the value into two columns.
    char price_text[400];
    std::to_chars_result formatted = std::to_chars(price_text, price_text + sizeof price_text - 1,
                                                   sale->price, std::chars_format::fixed, 2);
    if (formatted.ec != std::errc())
        return not_recorded(sale, ERROR_INVALID_PARAMETER);
    *formatted.ptr = '\0';
    char after[sizeof price_text + 32];
    snprintf(after, sizeof after, "', NULL, %s, NULL, 'Cuptally')", price_text);
    // A sale from the journal keeps the time of its touch, however late it
    // is delivered: the cups of that day, the age of the last cup.
    char before[80] = "INSERT INTO transaction VALUES (0, NOW(), '";
    if (sale->made > 0)
        snprintf(before, sizeof before, "INSERT INTO transaction VALUES (0, FROM_UNIXTIME(%lld), '",
                 static_cast<long long>(sale->made));

    accounts_statement row = {};
    accounts_statement key = {};
    const char *row_parts[] = {before, sale->uid, after};
    const char *key_parts[] = {"INSERT INTO sale_key (sale_key, transaction_id) VALUES ('",
                               sale->key, "', LAST_INSERT_ID())"};
    // Nothing of the sale has been sent yet: a connection found dead at the
    // first statement is mended and the transaction begun again.
    DWORD err =
        accounts_execute_again_if_dead(link, "START TRANSACTION", strlen("START TRANSACTION"));
    if (err != 0) {
        if (accounts_client_error(err))
            accounts_connection_abandon(link);
        return not_recorded(sale, err);
    }
    err = accounts_statement_build(link, &row, row_parts);
    if (err == 0)
        err = accounts_statement_build(link, &key, key_parts);
    if (err != 0) {
        accounts_statement_release(&row);
        roll_back(link);
        return not_recorded(sale, err);
    }
    err = execute_statement(link, row);
    if (err == 0)
        err = execute_statement(link, key);
    accounts_statement_release(&row);
    accounts_statement_release(&key);
    if (err == ER_DUP_ENTRY) {
        // The key is known already: this sale was sent before (a resend
        // from a journal) and its row says how that went.
        roll_back(link);
        return read_existing_key(link, sale);
    }
    if (err != 0)
        return failed_before_commit(link, sale, err);

    err = execute_text(link, "COMMIT");
    if (err == 0) {
        sale->outcome = SALE_RECORDED;
        return 0;
    }
    // Given an error by the server, the transaction is ended, or is ended
    // now; settling on this connection tells how.
    end_after_failure(link, err);
    return unknown(sale, err);
}

} // namespace

DWORD accounts_record_sale(accounts_link *link, sale_record *sale) {
    // A cluster refuses a transaction that lost the race for a row with
    // another node (a certification failure, 1213 at any statement or at
    // COMMIT), as InnoDB ends one side of a deadlock: rolled back, nothing
    // of it kept. The same sale with the same key is sent again; should it
    // have committed after all, its key says so.
    // A short pause of a random length first, growing with each try, so
    // that two kiosks that met once do not meet again at once.
    DWORD err = record_once(link, sale);
    for (int again = 1; again < DEADLOCK_TRIES && sale->error == ER_LOCK_DEADLOCK; again++) {
        BYTE jitter = 0;
        CeGenRandom(1, &jitter);
        std::this_thread::sleep_for(std::chrono::milliseconds(jitter % (10 * again + 1)));
        err = record_once(link, sale);
    }
    return err;
}

DWORD accounts_settle_sale(accounts_link *link, sale_record *sale) {
    if (!valid_key(sale->key))
        return not_recorded(sale, ERROR_INVALID_PARAMETER);
    accounts_statement fence = {};
    const char *parts[] = {"INSERT INTO sale_key (sale_key, transaction_id) VALUES ('", sale->key,
                           "', NULL)"};
    DWORD err = accounts_statement_build(link, &fence, parts);
    if (err != 0)
        return unknown(sale, err);
    // Sent again after a lost answer, the fence finds itself: still decisive.
    err = accounts_execute_again_if_dead(link, fence.text, fence.length);
    accounts_statement_release(&fence);
    if (err == 0)
        return not_recorded(sale, 0);
    if (err == ER_DUP_ENTRY)
        return read_existing_key(link, sale);
    // A lock still held by the sale's own session (its commit under way), a
    // certification conflict on a cluster, no server: ask again later.
    return unknown(sale, err);
}

DWORD accounts_check_sale_keys(accounts_link *link) {
    accounts_statement st = {};
    st.text = st.local;
    st.length = static_cast<size_t>(snprintf(
        st.local, sizeof st.local, "SELECT sale_key, transaction_id FROM sale_key LIMIT 0"));
    MYSQL_RES *res = nullptr;
    DWORD err = accounts_read(link, st, &res);
    if (err == 0)
        mysql_free_result(res);
    return err;
}
