// The ledger: payments and signed corrections, balances, a user's history,
// and taking back a mistaken row (void) or a drinker's latest cup (undo).
//
// A voided row stays in the ledger with its amount set to 0.00 and its old
// amount, time and reason in `voided`. Zeroing the row keeps every reader
// right without knowing about voids: the triggers move the amount out of
// `balance` on the update, the kiosk's cups (sales above 0) and last cup no
// longer count it, and the export shows both what the row holds now and
// what it held.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "books/books.h"

namespace {

// Writes the void of one ledger row, already locked by the caller.
unsigned void_row(MYSQL *db, const std::string &id, const char *note) {
    books_result r;
    unsigned rc = books_db_run(db,
                               "INSERT INTO voided (id, time, payment, sale, note, source) "
                               "SELECT id, NOW(), payment, sale, ?, ? FROM transaction "
                               "WHERE id = ?",
                               {note, books_source, id.c_str()}, &r);
    if (rc != 0)
        return rc;
    return books_db_run(db,
                        "UPDATE transaction SET payment = IF(payment IS NULL, NULL, 0), "
                        "sale = IF(sale IS NULL, NULL, 0) WHERE id = ?",
                        {id.c_str()}, &r);
}

bool check_note(const char *note) {
    return note == nullptr || books_check_text(note, 255, false);
}

} // namespace

int books_pay(books_command *c) {
    const char *uid = c->args[0];
    std::string amount;
    if (!books_check_amount(c->args[1], true, &amount, c->money))
        return books_amount_usage(c->money);
    const char *note = c->args.size() > 2 ? c->args[2] : nullptr;
    if (!check_note(note))
        return books_usage("a note has 1 to 255 printable characters");
    books_user user;
    int status = books_need_user(c->db, uid, &user);
    if (status != BOOKS_OK)
        return status;
    books_result r;
    if (books_db_run(c->db,
                     "INSERT INTO transaction (id, time, uid, payment, sale, note, source) "
                     "VALUES (0, NOW(), ?, ?, NULL, ?, ?)",
                     {user.uid.c_str(), amount.c_str(), note, books_source}, &r) != 0)
        return BOOKS_REFUSED;
    uint64_t id = r.insert_id;
    std::string balance;
    if (books_balance(c->db, user.uid.c_str(), &balance) != 0)
        return BOOKS_REFUSED;
    std::string paid = books_money(c, amount), now = books_money(c, balance);
    if (amount[0] == '-')
        books_say("%s corrected by %s (transaction %llu); balance %s\n", user.uid.c_str(),
                  paid.c_str(), static_cast<unsigned long long>(id), now.c_str());
    else
        books_say("%s paid %s (transaction %llu); balance %s\n", user.uid.c_str(), paid.c_str(),
                  static_cast<unsigned long long>(id), now.c_str());
    return BOOKS_OK;
}

int books_balance_command(books_command *c) {
    const char *uid = c->args[0];
    books_user user;
    int status = books_need_user(c->db, uid, &user);
    if (status != BOOKS_OK)
        return status;
    books_result r;
    if (books_db_run(c->db,
                     "SELECT COALESCE(SUM(payment), 0) - COALESCE(SUM(sale), 0) AS balance "
                     "FROM transaction WHERE uid = ?",
                     {user.uid.c_str()}, &r) != 0)
        return BOOKS_REFUSED;
    books_print_table(r, "NULL");
    return BOOKS_OK;
}

int books_void(books_command *c) {
    const char *id = c->args[0];
    if (!books_check_id(id))
        return books_usage("a transaction id is a positive whole number");
    const char *note = c->args.size() > 1 ? c->args[1] : nullptr;
    if (!check_note(note))
        return books_usage("a note has 1 to 255 printable characters");
    books_result r;
    if (books_db_run(c->db,
                     "SELECT t.uid, t.payment, t.sale, v.time FROM transaction t "
                     "LEFT JOIN voided v ON v.id = t.id WHERE t.id = ? FOR UPDATE",
                     {id}, &r) != 0)
        return BOOKS_REFUSED;
    if (r.rows.empty())
        return books_refuse("no transaction %s", id);
    const books_row row = r.rows[0];
    books_subject = row[0].text;
    if (!row[3].null)
        return books_refuse("transaction %s was voided already on %s", id, row[3].text.c_str());
    if (void_row(c->db, id, note) != 0)
        return BOOKS_REFUSED;
    std::string balance;
    if (books_balance(c->db, row[0].text.c_str(), &balance) != 0)
        return BOOKS_REFUSED;
    // A line for each kind of row, so that each reads whole in another language.
    const char *uid = row[0].text.c_str();
    std::string now = books_money(c, balance);
    if (!row[2].null)
        books_say("voided transaction %s of %s (sale %s); balance %s\n", id, uid,
                  books_money(c, row[2].text).c_str(), now.c_str());
    else if (!row[1].null)
        books_say("voided transaction %s of %s (payment %s); balance %s\n", id, uid,
                  books_money(c, row[1].text).c_str(), now.c_str());
    else
        books_say("voided transaction %s of %s (no amount); balance %s\n", id, uid, now.c_str());
    return BOOKS_OK;
}

namespace {

// What both undos begin with: the configuration's undo limit and the user.
int undo_begin(books_command *c, const char *uid, books_config *config, books_user *user) {
    if (!books_read_config(c->config_path, config))
        return BOOKS_REFUSED;
    return books_need_user(c->db, uid, user);
}

// What both end with: the cup of row (id, sale, its age in seconds) taken
// back when it is young enough, and said. A manager is told how an older one
// is taken back; a drinker is not (voiding is a manager's). Two whole texts,
// so that each is translated as a sentence.
int undo_cup(books_command *c, const books_config &config, const books_user &user,
             const books_row &row, bool for_manager) {
    long age_s = strtol(row[2].text.c_str(), nullptr, 10);
    long minutes = age_s > 0 ? age_s / 60 : 0;
    if (age_s > config.undo_minutes * 60 && for_manager)
        return books_refuse("the last cup of %s (transaction %s) is %ld minutes old; undo takes "
                            "back cups of the last %ld minutes (undo-minutes); void %s does it",
                            user.uid.c_str(), row[0].text.c_str(), minutes, config.undo_minutes,
                            row[0].text.c_str());
    if (age_s > config.undo_minutes * 60)
        return books_refuse("the last cup of %s (transaction %s) is %ld minutes old; undo takes "
                            "back cups of the last %ld minutes (undo-minutes)",
                            user.uid.c_str(), row[0].text.c_str(), minutes, config.undo_minutes);
    if (void_row(c->db, row[0].text, "undo") != 0)
        return BOOKS_REFUSED;
    std::string balance;
    if (books_balance(c->db, user.uid.c_str(), &balance) != 0)
        return BOOKS_REFUSED;
    books_say("undid the cup of %s from %ld minutes ago (transaction %s, sale %s); balance %s\n",
              user.uid.c_str(), minutes, row[0].text.c_str(), books_money(c, row[1].text).c_str(),
              books_money(c, balance).c_str());
    return BOOKS_OK;
}

} // namespace

int books_undo(books_command *c) {
    books_config config;
    books_user user;
    int status = undo_begin(c, c->args[0], &config, &user);
    if (status != BOOKS_OK)
        return status;
    // The age comes from the server's clock, the clock the kiosk's sales carry.
    books_result r;
    if (books_db_run(c->db,
                     "SELECT id, sale, TIMESTAMPDIFF(SECOND, time, NOW()) FROM transaction "
                     "WHERE uid = ? AND sale > 0 ORDER BY time DESC, id DESC LIMIT 1 FOR UPDATE",
                     {user.uid.c_str()}, &r) != 0)
        return BOOKS_REFUSED;
    if (r.rows.empty())
        return books_refuse("%s (%s) has no cup to undo", user.uid.c_str(), user.name.c_str());
    return undo_cup(c, config, user, r.rows[0], true);
}

int books_undo_shown(books_command *c) {
    const char *shown = c->args[1];
    if (!books_check_id(shown))
        return books_usage("a transaction id is a positive whole number");
    books_config config;
    books_user user;
    int status = undo_begin(c, c->args[0], &config, &user);
    if (status != BOOKS_OK)
        return status;
    // The latest sale whatever its amount: once it is taken back (0.00), the
    // cups before it are not the drinker's to take back.
    books_result r;
    if (books_db_run(c->db,
                     "SELECT t.id, t.sale, TIMESTAMPDIFF(SECOND, t.time, NOW()), v.id IS NOT NULL "
                     "FROM transaction t LEFT JOIN voided v ON v.id = t.id WHERE t.uid = ? AND "
                     "t.sale IS NOT NULL ORDER BY t.time DESC, t.id DESC LIMIT 1 FOR UPDATE",
                     {user.uid.c_str()}, &r) != 0)
        return BOOKS_REFUSED;
    if (r.rows.empty() || (r.rows[0][1].text == "0.00" && r.rows[0][3].text != "1"))
        return books_refuse("%s (%s) has no cup to undo", user.uid.c_str(), user.name.c_str());
    const books_row row = r.rows[0];
    if (row[3].text == "1")
        return books_refuse("the latest cup of %s was taken back already; a manager takes back "
                            "the ones before it",
                            user.uid.c_str());
    if (row[0].text != shown)
        return books_refuse("transaction %s is not the latest cup of %s; nothing changed", shown,
                            user.uid.c_str());
    return undo_cup(c, config, user, row, false);
}

unsigned books_history_rows(MYSQL *db, const char *uid, long limit, books_result *out) {
    // The limit is a number parsed by the caller, never typed text.
    std::string sql = "SELECT * FROM (SELECT t.id, t.time, t.payment, t.sale, t.note, t.source, "
                      "v.time AS voided, COALESCE(v.sale, v.payment) AS voided_amount "
                      "FROM transaction t LEFT JOIN voided v ON v.id = t.id WHERE t.uid = ? "
                      "ORDER BY t.time DESC, t.id DESC" +
                      (limit > 0 ? " LIMIT " + std::to_string(limit) : std::string()) +
                      ") h ORDER BY time, id";
    return books_db_run(db, sql.c_str(), {uid}, out);
}

int books_history(books_command *c) {
    const char *uid = c->args[0];
    if (!books_check_uid(uid, false))
        return books_usage("a user id has 1 to 8 characters");
    books_result r;
    // Rows of an id without a user row are history too (booked before the
    // user existed, or by an older tool).
    if (books_db_run(c->db,
                     "SELECT (SELECT COUNT(*) FROM user WHERE uid = ?) + "
                     "(SELECT COUNT(*) FROM transaction WHERE uid = ?)",
                     {uid, uid}, &r) != 0)
        return BOOKS_REFUSED;
    if (books_first(r) == "0")
        return books_refuse("no user %s", uid);
    if (books_history_rows(c->db, uid, c->limit, &r) != 0)
        return BOOKS_REFUSED;
    books_print_table(r, "");
    return BOOKS_OK;
}
