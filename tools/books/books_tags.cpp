// Tags: the list, giving a tag to a user and taking it away.
#include <cstdio>

#include "books/books.h"

namespace {

// "jdoe (John Doe)", or the bare id of a tag whose owner has no user row.
std::string owner_label(const books_row &row) {
    if (row[1].null)
        return row[0].text + ", who is no user";
    return row[0].text + " (" + books_full_name(row[2], row[3]) + ")";
}

unsigned find_owner(MYSQL *db, const std::string &tag, std::string *owner) {
    books_result r;
    unsigned rc = books_db_run(db,
                               "SELECT t.uid, u.uid, u.first, u.last FROM tag t "
                               "LEFT JOIN user u ON u.uid = t.uid WHERE t.tagid = ? FOR UPDATE",
                               {tag.c_str()}, &r);
    if (rc != 0)
        return rc;
    if (r.rows.empty())
        return BOOKS_NOT_FOUND;
    *owner = owner_label(r.rows[0]);
    return 0;
}

} // namespace

unsigned books_tags_rows(MYSQL *db, books_result *out) {
    return books_db_run(db,
                        "SELECT t.tagid AS tag, t.uid, u.first, u.last, "
                        "CASE WHEN u.uid IS NULL THEN 'no such user' ELSE '' END AS note "
                        "FROM tag t LEFT JOIN user u ON u.uid = t.uid ORDER BY t.tagid",
                        {}, out);
}

int books_tags(books_command *c) {
    books_result r;
    if (books_tags_rows(c->db, &r) != 0)
        return BOOKS_REFUSED;
    books_print_table(r, "");
    return BOOKS_OK;
}

int books_give_tag(MYSQL *db, const std::string &tag, const char *uid) {
    books_user user;
    int status = books_need_active_user(db, uid, &user);
    if (status != BOOKS_OK)
        return status;
    books_result r;
    unsigned rc = books_db_run(db, "INSERT INTO tag (tagid, uid) VALUES (?, ?)",
                               {tag.c_str(), user.uid.c_str()}, &r, {BOOKS_DUPLICATE_KEY});
    if (rc == BOOKS_DUPLICATE_KEY) {
        std::string owner;
        if (find_owner(db, tag, &owner) == 0)
            return books_refuse("tag %s already belongs to %s", tag.c_str(), owner.c_str());
        return books_refuse("tag %s already belongs to someone", tag.c_str());
    }
    if (rc != 0)
        return BOOKS_REFUSED;
    books_say("tag %s given to %s (%s)\n", tag.c_str(), user.uid.c_str(), user.name.c_str());
    return BOOKS_OK;
}

int books_add_tag(books_command *c) {
    std::string tag;
    if (!books_check_tag(c->args[0], &tag))
        return books_usage("a tag id is a decimal number below 2^64");
    return books_give_tag(c->db, tag, c->args[1]);
}

int books_remove_tag(books_command *c) {
    std::string tag;
    if (!books_check_tag(c->args[0], &tag))
        return books_usage("a tag id is a decimal number below 2^64");
    std::string owner;
    unsigned rc = find_owner(c->db, tag, &owner);
    if (rc == BOOKS_NOT_FOUND)
        return books_refuse("no tag %s", tag.c_str());
    if (rc != 0)
        return BOOKS_REFUSED;
    books_result r;
    if (books_db_run(c->db, "DELETE FROM tag WHERE tagid = ?", {tag.c_str()}, &r) != 0)
        return BOOKS_REFUSED;
    books_say("tag %s taken from %s\n", tag.c_str(), owner.c_str());
    return BOOKS_OK;
}
