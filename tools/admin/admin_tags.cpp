// Tags: the list, giving a tag to a user and taking it away.
#include <cstdio>

#include "admin.h"

namespace {

// "jdoe (John Doe)", or the bare id of a tag whose owner has no user row.
std::string owner_label(const admin_row &row) {
    // Column 0 is the tag's own uid, column 1 the uid from the joined user row. The LEFT JOIN
    // leaves column 1 NULL when no user has that id, and then the two name columns are NULL as
    // well.
    if (row[1].null)
        return row[0].text + ", who is no user";
    return row[0].text + " (" + admin_full_name(row[2], row[3]) + ")";
}

// Returns 0 with the label in owner, ADMIN_NOT_FOUND when the tag has no row, or the database's
// error code; owner is set only on 0. FOR UPDATE holds the tag's row until the transaction ends,
// so it can't change hands between this read and a delete that follows in the same transaction.
unsigned find_owner(MYSQL *db, const std::string &tag, std::string *owner) {
    admin_result r;
    unsigned rc = admin_db_run(db,
                               "SELECT t.uid, u.uid, u.first, u.last FROM tag t "
                               "LEFT JOIN user u ON u.uid = t.uid WHERE t.tagid = ? FOR UPDATE",
                               {tag.c_str()}, &r);
    if (rc != 0)
        return rc;
    if (r.rows.empty())
        return ADMIN_NOT_FOUND;
    *owner = owner_label(r.rows[0]);
    return 0;
}

} // namespace

unsigned admin_tags_rows(MYSQL *db, admin_result *out) {
    return admin_db_run(db,
                        "SELECT t.tagid AS tag, t.uid, u.first, u.last, "
                        "CASE WHEN u.uid IS NULL THEN 'no such user' ELSE '' END AS note "
                        "FROM tag t LEFT JOIN user u ON u.uid = t.uid ORDER BY t.tagid",
                        {}, out);
}

int admin_tags(admin_command *c) {
    admin_result r;
    if (admin_tags_rows(c->db, &r) != 0)
        return ADMIN_REFUSED;
    admin_print_table(r, "");
    return ADMIN_OK;
}

int admin_give_tag(MYSQL *db, const std::string &tag, const char *uid) {
    admin_user user;
    int status = admin_need_active_user(db, uid, &user);
    if (status != ADMIN_OK)
        return status;
    admin_result r;
    // No look beforehand: the table's key decides whether the tag is free, so two people adding it
    // at once can't both succeed. The duplicate code is passed in as one this caller handles
    // itself.
    unsigned rc = admin_db_run(db, "INSERT INTO tag (tagid, uid) VALUES (?, ?)",
                               {tag.c_str(), user.uid.c_str()}, &r, {ADMIN_DUPLICATE_KEY});
    if (rc == ADMIN_DUPLICATE_KEY) {
        std::string owner;
        // The lookup only improves the message. If it fails, or the row has gone since the insert,
        // the general refusal below is used.
        if (find_owner(db, tag, &owner) == 0)
            return admin_refuse("tag %s already belongs to %s", tag.c_str(), owner.c_str());
        return admin_refuse("tag %s already belongs to someone", tag.c_str());
    }
    if (rc != 0)
        return ADMIN_REFUSED;
    admin_say("tag %s given to %s (%s)\n", tag.c_str(), user.uid.c_str(), user.name.c_str());
    return ADMIN_OK;
}

int admin_add_tag(admin_command *c) {
    std::string tag;
    if (!admin_check_tag(c->args[0], &tag))
        return admin_usage("a tag id is a decimal number below 2^64");
    return admin_give_tag(c->db, tag, c->args[1]);
}

int admin_remove_tag(admin_command *c) {
    std::string tag;
    if (!admin_check_tag(c->args[0], &tag))
        return admin_usage("a tag id is a decimal number below 2^64");
    // The owner has to be read before the delete, since the closing message names them and the row
    // is gone by then.
    std::string owner;
    unsigned rc = find_owner(c->db, tag, &owner);
    if (rc == ADMIN_NOT_FOUND)
        return admin_refuse("no tag %s", tag.c_str());
    if (rc != 0)
        return ADMIN_REFUSED;
    admin_result r;
    if (admin_db_run(c->db, "DELETE FROM tag WHERE tagid = ?", {tag.c_str()}, &r) != 0)
        return ADMIN_REFUSED;
    admin_say("tag %s taken from %s\n", tag.c_str(), owner.c_str());
    return ADMIN_OK;
}
