// Users: the list, a new user, new names, a new id, and retiring a user who
// has left (their tags stop working, their ledger stays) or bringing them back.
#include <cstdio>
#include <cstring>

#include "books/books.h"

namespace {

bool check_names(const char *first, const char *last) {
    if (!books_check_text(first, 64, false)) {
        books_usage("a first name has 1 to 64 printable characters");
        return false;
    }
    if (!books_check_text(last, 64, true)) {
        books_usage("a last name has at most 64 printable characters");
        return false;
    }
    return true;
}

} // namespace

int books_users(books_command *c) {
    // Cups are sales above zero, as the kiosk counts them.
    books_result r;
    unsigned rc = books_db_run(
        c->db,
        c->all ? "SELECT u.uid, u.first, u.last, "
                 "COALESCE(SUM(t.payment), 0) - COALESCE(SUM(t.sale), 0) AS balance, "
                 "COALESCE(SUM(t.sale > 0 AND TO_DAYS(t.time) = TO_DAYS(NOW())), 0) AS cups_today, "
                 "MAX(r.time) AS retired "
                 "FROM user u LEFT JOIN transaction t ON t.uid = u.uid "
                 "LEFT JOIN retired r ON r.uid = u.uid GROUP BY u.uid ORDER BY u.uid"
               : "SELECT u.uid, u.first, u.last, "
                 "COALESCE(SUM(t.payment), 0) - COALESCE(SUM(t.sale), 0) AS balance, "
                 "COALESCE(SUM(t.sale > 0 AND TO_DAYS(t.time) = TO_DAYS(NOW())), 0) AS cups_today "
                 "FROM user u LEFT JOIN transaction t ON t.uid = u.uid "
                 "WHERE u.uid NOT IN (SELECT uid FROM retired) GROUP BY u.uid ORDER BY u.uid",
        {}, &r);
    if (rc != 0)
        return BOOKS_REFUSED;
    // A name nobody gave is empty, as the kiosk shows it.
    books_print_table(r, "");
    return BOOKS_OK;
}

int books_add_user(books_command *c) {
    const char *uid = c->args[0];
    if (!books_check_uid(uid, true))
        return books_usage("a new user id has 1 to 8 letters, digits, '.', '_' or '-', "
                           "beginning with a letter or digit");
    if (!check_names(c->args[1], c->args[2]))
        return BOOKS_USAGE;
    books_result r;
    unsigned rc = books_db_run(c->db, "INSERT INTO user (uid, first, last) VALUES (?, ?, ?)",
                               {uid, c->args[1], c->args[2]}, &r, {BOOKS_DUPLICATE_KEY});
    if (rc == BOOKS_DUPLICATE_KEY) {
        books_user existing;
        if (books_find_user(c->db, uid, &existing) == 0)
            return books_refuse("user %s exists already (%s)", existing.uid.c_str(),
                                existing.name.c_str());
        return books_refuse("user %s exists already", uid);
    }
    if (rc != 0)
        return BOOKS_REFUSED;
    books_value first = {false, c->args[1]};
    books_value last = {false, c->args[2]};
    std::string name = books_full_name(first, last);
    // Rows booked under this id before the user existed now count for them.
    if (books_db_run(c->db, "SELECT COUNT(*) FROM transaction WHERE uid = ?", {uid}, &r) != 0)
        return BOOKS_REFUSED;
    std::string earlier = books_first(r);
    if (earlier != "0") {
        std::string balance;
        if (books_balance(c->db, uid, &balance) != 0)
            return BOOKS_REFUSED;
        books_say("added user %s (%s); earlier ledger rows: %s, balance %s\n", uid, name.c_str(),
                  earlier.c_str(), books_money(c, balance).c_str());
    } else {
        books_say("added user %s (%s)\n", uid, name.c_str());
    }
    return BOOKS_OK;
}

int books_rename(books_command *c) {
    if (!check_names(c->args[1], c->args[2]))
        return BOOKS_USAGE;
    books_user user;
    int status = books_need_user(c->db, c->args[0], &user);
    if (status != BOOKS_OK)
        return status;
    books_result r;
    if (books_db_run(c->db, "UPDATE user SET first = ?, last = ? WHERE uid = ?",
                     {c->args[1], c->args[2], user.uid.c_str()}, &r) != 0)
        return BOOKS_REFUSED;
    books_value first = {false, c->args[1]};
    books_value last = {false, c->args[2]};
    books_say("renamed %s: %s -> %s\n", user.uid.c_str(), user.name.c_str(),
              books_full_name(first, last).c_str());
    return BOOKS_OK;
}

int books_rename_uid(books_command *c) {
    const char *old_uid = c->args[0];
    const char *new_uid = c->args[1];
    if (!books_check_uid(new_uid, true))
        return books_usage("a new user id has 1 to 8 letters, digits, '.', '_' or '-', "
                           "beginning with a letter or digit");
    books_user user;
    int status = books_need_user(c->db, old_uid, &user);
    if (status != BOOKS_OK)
        return status;
    if (user.uid == new_uid)
        return books_refuse("%s is already the id of %s", new_uid, user.name.c_str());
    // The new id must be nobody's: not a user, and no tag or ledger row left
    // under it, which would otherwise join this user's history. (The server
    // compares ids without case, so "JDoe" for "jdoe" only changes the case.)
    books_result r;
    if (books_db_run(c->db,
                     "SELECT (SELECT COUNT(*) FROM user WHERE uid = ? AND uid <> ?) + "
                     "(SELECT COUNT(*) FROM tag WHERE uid = ? AND uid <> ?) + "
                     "(SELECT COUNT(*) FROM transaction WHERE uid = ? AND uid <> ?)",
                     {new_uid, old_uid, new_uid, old_uid, new_uid, old_uid}, &r) != 0)
        return BOOKS_REFUSED;
    if (books_first(r) != "0")
        return books_refuse("%s is taken: a user, a tag or ledger rows have that id", new_uid);
    const char *from = user.uid.c_str();
    if (books_db_run(c->db, "UPDATE user SET uid = ? WHERE uid = ?", {new_uid, from}, &r) != 0)
        return BOOKS_REFUSED;
    if (books_db_run(c->db, "UPDATE tag SET uid = ? WHERE uid = ?", {new_uid, from}, &r) != 0)
        return BOOKS_REFUSED;
    uint64_t tags = r.affected;
    // The ledger's triggers move the sums in `balance` row by row.
    if (books_db_run(c->db, "UPDATE transaction SET uid = ? WHERE uid = ?", {new_uid, from}, &r) !=
        0)
        return BOOKS_REFUSED;
    uint64_t rows = r.affected;
    if (books_db_run(c->db, "UPDATE retired SET uid = ? WHERE uid = ?", {new_uid, from}, &r) != 0)
        return BOOKS_REFUSED;
    if (books_db_run(c->db, "DELETE FROM balance WHERE uid = ? AND paid = 0 AND spent = 0", {from},
                     &r) != 0)
        return BOOKS_REFUSED;
    books_say("moved %s (%s) to %s: %llu tags, %llu ledger rows\n", from, user.name.c_str(),
              new_uid, static_cast<unsigned long long>(tags),
              static_cast<unsigned long long>(rows));
    return BOOKS_OK;
}

int books_retire(books_command *c) {
    books_user user;
    int status = books_need_user(c->db, c->args[0], &user);
    if (status != BOOKS_OK)
        return status;
    if (user.retired)
        return books_refuse("%s (%s) is retired already", user.uid.c_str(), user.name.c_str());
    const char *uid = user.uid.c_str();
    books_result r;
    if (books_db_run(c->db, "SELECT tagid FROM tag WHERE uid = ? ORDER BY tagid FOR UPDATE", {uid},
                     &r) != 0)
        return BOOKS_REFUSED;
    std::string tags;
    for (const books_row &row : r.rows)
        tags += (tags.empty() ? "" : ", ") + row[0].text;
    // Without a tag the kiosks no longer know them; the ledger keeps every row.
    if (books_db_run(c->db, "DELETE FROM tag WHERE uid = ?", {uid}, &r) != 0)
        return BOOKS_REFUSED;
    if (books_db_run(c->db, "INSERT INTO retired (uid, time) VALUES (?, NOW())", {uid}, &r) != 0)
        return BOOKS_REFUSED;
    std::string balance;
    if (books_balance(c->db, uid, &balance) != 0)
        return BOOKS_REFUSED;
    // Two lines rather than a part put in, so that each reads whole in
    // another language.
    std::string left = books_money(c, balance);
    if (tags.empty())
        books_say("retired %s (%s): no tags; balance %s stays on the books\n", uid,
                  user.name.c_str(), left.c_str());
    else
        books_say("retired %s (%s): tags %s removed; balance %s stays on the books\n", uid,
                  user.name.c_str(), tags.c_str(), left.c_str());
    return BOOKS_OK;
}

int books_reinstate(books_command *c) {
    books_user user;
    int status = books_need_user(c->db, c->args[0], &user);
    if (status != BOOKS_OK)
        return status;
    if (!user.retired)
        return books_refuse("%s (%s) is not retired", user.uid.c_str(), user.name.c_str());
    books_result r;
    if (books_db_run(c->db, "DELETE FROM retired WHERE uid = ?", {user.uid.c_str()}, &r) != 0)
        return BOOKS_REFUSED;
    books_say("reinstated %s (%s); give them a tag with add-tag or enrol\n", user.uid.c_str(),
              user.name.c_str());
    return BOOKS_OK;
}
