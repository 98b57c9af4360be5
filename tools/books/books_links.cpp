// A drinker's private link to their own page on the office's web page: a
// random token of which the books keep only the hash (the web page makes
// the token and shows it once), one link a user; a new one replaces the old.
#include "books/books.h"

int books_renew_link(books_command *c) {
    const char *uid = c->args[0];
    const char *hash = c->args[1];
    books_user user;
    int status = books_need_user(c->db, uid, &user);
    if (status != BOOKS_OK)
        return status;
    // A look and then a change rather than an upsert, which would need the
    // right to move a link to another user.
    books_result r;
    if (books_db_run(c->db, "SELECT uid FROM user_link WHERE uid = ? FOR UPDATE",
                     {user.uid.c_str()}, &r) != 0)
        return BOOKS_REFUSED;
    bool renewed = !r.rows.empty();
    if (books_db_run(c->db,
                     renewed ? "UPDATE user_link SET hash = ?, made = NOW() WHERE uid = ?"
                             : "INSERT INTO user_link (hash, uid, made) VALUES (?, ?, NOW())",
                     {hash, user.uid.c_str()}, &r) != 0)
        return BOOKS_REFUSED;
    if (renewed)
        books_say("made a new private link for %s (%s); the old one no longer opens\n",
                  user.uid.c_str(), user.name.c_str());
    else
        books_say("made a private link for %s (%s)\n", user.uid.c_str(), user.name.c_str());
    return BOOKS_OK;
}
