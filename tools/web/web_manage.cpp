// The manager's pages for users and tags: the users with their balances,
// searched and in pages; a new user; a user's own page (names, tags,
// retiring and reinstating, their private link with its QR code); the tags
// with their owners, searched and in pages, giving and taking a tag, and
// "the last unknown tags seen by the kiosks", each given to a user by a
// click. Every change is the admin tool's own command with its checks, in
// one transaction, audited by the books.
#include <ctime>

#include "state/language.h"
#include "web.h"

namespace {

// Turns Unix seconds into the server's local time, not UTC, by way of localtime_r, which fills a
// struct of the caller's own. A text like "2024-05-01 09:30:00" takes 19 characters and a closing
// zero, so 32 bytes leave room to spare.
std::string when(int64_t unix_s) {
    time_t t = static_cast<time_t>(unix_s);
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// LIMIT and OFFSET of a page, one row more than shown to tell whether
// another page follows. Numbers parsed here, never typed text.
std::string page_limit(long page) {
    return " LIMIT " + std::to_string(WEB_PAGE_ROWS + 1) + " OFFSET " +
           std::to_string((page - 1) * WEB_PAGE_ROWS);
}

// label: HTML (web_t's).
std::string search_form(const char *action, const char *id, const std::string &q,
                        const std::string &label) {
    return std::string("<form method=\"get\" action=\"") + action + "\" id=\"" + id +
           "\" class=\"search\"><label>" + label + " <input type=\"search\" name=\"q\" value=\"" +
           web_h(q) + "\"></label><button>" + web_t("Search") + "</button></form>";
}

void db_away(web_visit *v, const char *title) {
    web_send_page(v, 503, title,
                  "<p class=\"refused\">" + web_t("The database cannot be reached.") + "</p>");
}

} // namespace

void web_on_users(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    std::string q = web_param(req, "q");
    long page = web_page_number(req);
    std::string like = web_like(q);
    MYSQL *db = web_db();
    books_result users;
    if (db == nullptr ||
        books_db_run(db,
                     ("SELECT u.uid, u.first, u.last, "
                      "CAST(COALESCE(b.paid - b.spent, 0) AS DECIMAL(14,2)) AS balance, "
                      "r.time AS retired FROM user u LEFT JOIN balance b ON b.uid = u.uid "
                      "LEFT JOIN retired r ON r.uid = u.uid WHERE ? = '' OR u.uid LIKE ? OR "
                      "u.first LIKE ? OR u.last LIKE ? OR CONCAT_WS(' ', u.first, u.last) LIKE ? "
                      "ORDER BY r.uid IS NOT NULL, u.uid" +
                      page_limit(page))
                         .c_str(),
                     {q.c_str(), like.c_str(), like.c_str(), like.c_str(), like.c_str()},
                     &users) != 0) {
        db_away(&v, language_text("Users"));
        return;
    }
    bool more = users.rows.size() > static_cast<size_t>(WEB_PAGE_ROWS);
    if (more)
        users.rows.pop_back();
    std::string tags_link = "<a href=\"/manage/tags\">" + web_t("tags page") + "</a>";
    std::string body =
        "<section><h2>" + web_t("A new user") + "</h2>" +
        web_form(&v, "/manage/users", "id=\"add-user\"") +
        "<input type=\"hidden\" name=\"action\" value=\"add\"><label>" + web_t("Id") +
        " <input name=\"uid\" maxlength=\"8\" required "
        "pattern=\"[A-Za-z0-9][A-Za-z0-9._-]*\"></label><label>" +
        web_t("First name") + " <input name=\"first\" maxlength=\"64\" required></label><label>" +
        web_t("Last name") + " <input name=\"last\" maxlength=\"64\"></label><button>" +
        web_t("Add") + "</button></form><p class=\"note\">" +
        web_th("Then give them a tag on the %s, and their own link on their page.",
               tags_link.c_str()) +
        "</p></section><section><h2>" + web_t("Everyone") + "</h2>" +
        search_form("/manage/users", "find-user", q, web_t("Id or name")) +
        "<div class=\"scroll\"><table id=\"users\"><thead><tr><th>" + web_t("Id") + "</th><th>" +
        web_t("Name") + "</th><th class=\"money\">" + web_t("Balance") +
        "</th></tr></thead><tbody>";
    for (const books_row &row : users.rows) {
        bool retired = !row[4].null;
        body += "<tr><td><a href=\"/manage/user?uid=" + web_q(row[0].text) + "\">" +
                web_h(row[0].text) + "</a></td><td>" + web_h(web_name(row, 1)) +
                (retired ? " <span class=\"mark\">" + web_tf("retired %s", row[4].text.c_str()) +
                               "</span>"
                         : "") +
                "</td><td class=\"money\">" + web_h(web_money(row[3].text)) + "</td></tr>";
    }
    if (users.rows.empty())
        body += "<tr class=\"empty\"><td colspan=\"3\">" +
                (q.empty() ? web_t("Nobody.") : web_t("Nobody found.")) + "</td></tr>";
    body += "</tbody></table></div>" + web_pager("/manage/users?q=" + web_q(q), page, more) +
            "</section>";
    web_send_page(&v, 200, language_text("Users"), body);
}

void web_on_users_change(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v) || !web_need_post(&v))
        return;
    std::string action = web_param(req, "action");
    std::string uid = web_param(req, "uid");
    std::string first = web_param(req, "first");
    std::string last = web_param(req, "last");
    web_said said;
    if (action == "add")
        said = web_run(&v, books_add_user, {uid.c_str(), first.c_str(), last.c_str()});
    else if (action == "rename")
        said = web_run(&v, books_rename, {uid.c_str(), first.c_str(), last.c_str()});
    else if (action == "retire")
        said = web_run(&v, books_retire, {uid.c_str()});
    else if (action == "reinstate")
        said = web_run(&v, books_reinstate, {uid.c_str()});
    else
        said = {BOOKS_USAGE, language_text("No such change.")};
    // A new user's page is where their tag and link are given.
    std::string back = action == "add" && said.status != BOOKS_OK
                           ? "/manage/users"
                           : "/manage/user?uid=" + web_q(uid);
    web_redirect(&v, back, said.text, said.status != BOOKS_OK);
}

void web_on_user(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    std::string uid = web_param(req, "uid");
    MYSQL *db = web_db();
    if (db == nullptr) {
        db_away(&v, language_text("A user"));
        return;
    }
    books_user user;
    if (!books_check_uid(uid.c_str(), false) || books_find_user(db, uid.c_str(), &user) != 0) {
        web_send_page(&v, 404, language_text("No such user"),
                      "<p class=\"refused\">" + web_tf("No user %s.", uid.c_str()) +
                          "</p><p><a href=\"/manage/users\">" + web_t("The users") + "</a></p>");
        return;
    }
    books_result names;
    books_result tags;
    books_result link;
    std::string balance;
    const char *id = user.uid.c_str();
    if (books_db_run(db, "SELECT first, last FROM user WHERE uid = ?", {id}, &names) != 0 ||
        books_db_run(db, "SELECT tagid FROM tag WHERE uid = ? ORDER BY tagid", {id}, &tags) != 0 ||
        books_db_run(db, "SELECT made FROM user_link WHERE uid = ?", {id}, &link) != 0 ||
        books_balance(db, id, &balance) != 0) {
        db_away(&v, language_text("A user"));
        return;
    }
    // A new link is shown once, with the message that it was made.
    web_flash_take(v.visit, &v.flash, &v.flash_refused, &v.secret);
    std::string q = web_q(user.uid);
    std::string balance_html = "<strong id=\"balance\">" + web_h(web_money(balance)) + "</strong>";
    std::string ledger_link =
        "<a href=\"/manage/ledger?uid=" + q + "\">" + web_t("Their ledger") + "</a>";
    std::string page_link =
        "<a href=\"/person?uid=" + q + "\">" + web_t("their page as they see it") + "</a>";
    std::string body = "<p>" +
                       (user.retired ? web_th("Balance %s, retired. %s, %s.", balance_html.c_str(),
                                              ledger_link.c_str(), page_link.c_str())
                                     : web_th("Balance %s. %s, %s.", balance_html.c_str(),
                                              ledger_link.c_str(), page_link.c_str())) +
                       "</p>";
    body += "<section><h2>" + web_t("Their own link") + "</h2>";
    if (!v.secret.empty()) {
        std::string url = web_base_url(req) + "/my/" + v.secret;
        body += "<p>" +
                web_tf("Give this link to %s: it opens their page, and only theirs. It is shown "
                       "only now; a new link replaces it.",
                       (user.name.empty() ? user.uid : user.name).c_str()) +
                "</p><p><a id=\"link\" href=\"" + web_h(url) + "\">" + web_h(url) +
                "</a></p><div id=\"link-qr\" class=\"qr\">" + web_qr_svg(url) + "</div>";
    } else if (!link.rows.empty()) {
        body += "<p id=\"link-made\">" +
                web_tf("Their link was made on %s. It is shown only when it is made; make a new "
                       "one to show it again (the old one then stops working).",
                       link.rows[0][0].text.c_str()) +
                "</p>";
    } else {
        body += "<p id=\"link-made\">" + web_t("They have no link yet.") + "</p>";
    }
    body += web_form(&v, "/manage/link", "id=\"renew-link\"") +
            "<input type=\"hidden\" name=\"uid\" value=\"" + web_h(user.uid) + "\"><button>" +
            (link.rows.empty() ? web_t("Make their link") : web_t("Make a new link")) +
            "</button></form></section>";
    body += "<section><h2>" + web_t("Names") + "</h2>" +
            web_form(&v, "/manage/users", "id=\"rename-user\"") +
            "<input type=\"hidden\" name=\"action\" value=\"rename\">"
            "<input type=\"hidden\" name=\"uid\" value=\"" +
            web_h(user.uid) + "\"><label>" + web_t("First name") +
            " <input name=\"first\" maxlength=\"64\" required value=\"" +
            web_h(names.rows[0][0].text) + "\"></label><label>" + web_t("Last name") +
            " <input name=\"last\" maxlength=\"64\" value=\"" + web_h(names.rows[0][1].text) +
            "\"></label><button>" + web_t("Rename") + "</button></form></section>";
    body += "<section><h2>" + web_t("Tags") + "</h2><ul id=\"user-tags\">";
    for (const books_row &row : tags.rows)
        body += "<li>" + web_h(row[0].text) + "</li>";
    if (tags.rows.empty())
        body += "<li class=\"empty\">" + web_t("None.") + "</li>";
    std::string tags_link = "<a href=\"/manage/tags\">" + web_t("tags page") + "</a>";
    body += "</ul><p class=\"note\">" +
            web_th("Tags are given and taken on the %s.", tags_link.c_str()) +
            "</p></section><section><h2>" +
            (user.retired ? web_t("Back again") : web_t("Leaving")) + "</h2>" +
            web_form(&v, "/manage/users", "id=\"retire-user\"") +
            "<input type=\"hidden\" name=\"uid\" value=\"" + web_h(user.uid) +
            "\"><input type=\"hidden\" name=\"action\" value=\"" +
            (user.retired ? "reinstate\"><button>" + web_t("Reinstate") + "</button>"
                          : "retire\"><button>" + web_t("Retire") + "</button>") +
            "</form></section>";
    web_send_page(&v, 200, (user.name.empty() ? user.uid : user.name) + " (" + user.uid + ")",
                  body);
}

void web_on_link_change(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v) || !web_need_post(&v))
        return;
    std::string uid = web_param(req, "uid");
    std::string token = web_random_hex(32);
    std::string hash = web_link_hash(token);
    web_said said = web_run(&v, books_renew_link, {uid.c_str(), hash.c_str()});
    // The token goes with the message, to be shown once on the next page.
    if (said.status == BOOKS_OK)
        web_flash_leave(v.visit, said.text, false, token);
    else
        web_flash_leave(v.visit, said.text, true);
    v.res->status = 303;
    web_header(*v.res, "Location", "/manage/user?uid=" + web_q(uid));
}

void web_on_tags(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    std::string q = web_param(req, "q");
    long page = web_page_number(req);
    std::string like = web_like(q);
    MYSQL *db = web_db();
    books_result tags;
    if (db == nullptr ||
        books_db_run(db,
                     ("SELECT t.tagid, t.uid, u.first, u.last, "
                      "CASE WHEN u.uid IS NULL THEN 'no such user' ELSE '' END FROM tag t "
                      "LEFT JOIN user u ON u.uid = t.uid WHERE ? = '' OR t.tagid LIKE ? OR "
                      "t.uid LIKE ? OR u.first LIKE ? OR u.last LIKE ? ORDER BY t.tagid" +
                      page_limit(page))
                         .c_str(),
                     {q.c_str(), like.c_str(), like.c_str(), like.c_str(), like.c_str()},
                     &tags) != 0) {
        db_away(&v, language_text("Tags"));
        return;
    }
    bool more = tags.rows.size() > static_cast<size_t>(WEB_PAGE_ROWS);
    if (more)
        tags.rows.pop_back();
    std::string body =
        "<section><h2>" + web_t("The last unknown tags seen by the kiosks") + "</h2>";
    if (!web_bus_hears_unknown_tags()) {
        body += "<p class=\"note\">" +
                web_t("Unknown tags are heard with elvin-url in the configuration.") + "</p>";
    } else {
        std::vector<web_unknown_tag> unknown = web_unknown_tags();
        std::vector<const char *> ids;
        for (const web_unknown_tag &t : unknown)
            ids.push_back(t.tag.c_str());
        books_result owned;
        if (!ids.empty()) {
            std::string sql = "SELECT tagid FROM tag WHERE tagid IN (?";
            for (size_t i = 1; i < ids.size(); i++)
                sql += ", ?";
            if (books_db_run_list(db, (sql + ")").c_str(), ids, &owned) != 0) {
                db_away(&v, language_text("Tags"));
                return;
            }
        }
        body += "<p class=\"note\">" +
                web_t("Hold a new tag to any kiosk: it shows up here (reload the page), and a "
                      "click gives it to the user named.") +
                "</p><div class=\"scroll\"><table id=\"unknown-tags\"><thead><tr><th>" +
                web_t("Tag") + "</th><th>" + web_t("Seen") + "</th><th>" + web_t("Give to") +
                "</th></tr></thead><tbody>";
        for (const web_unknown_tag &t : unknown) {
            bool is_owned = false;
            for (const books_row &row : owned.rows)
                is_owned = is_owned || row[0].text == t.tag;
            body +=
                "<tr><td>" + web_h(t.tag) + "</td><td>" + web_h(when(t.seen_unix)) + "</td><td>";
            if (is_owned) {
                body += web_t("registered already (its owner has no user row)");
            } else {
                body += web_form(&v, "/manage/tags", "class=\"inline give\"") +
                        "<input type=\"hidden\" name=\"action\" value=\"give\">"
                        "<input type=\"hidden\" name=\"tag\" value=\"" +
                        web_h(t.tag) + "\">" + web_uid_input("uid", "") + "<button>" +
                        web_t("Give") + "</button></form>";
            }
            body += "</td></tr>";
        }
        if (unknown.empty())
            body += "<tr><td colspan=\"3\">" + web_t("None since the page's server started.") +
                    "</td></tr>";
        body += "</tbody></table></div>";
    }
    body += "</section><section><h2>" + web_t("A tag by its number") + "</h2>" +
            web_form(&v, "/manage/tags", "id=\"add-tag\"") +
            "<input type=\"hidden\" name=\"action\" value=\"give\"><label>" + web_t("Tag") +
            " <input name=\"tag\" inputmode=\"numeric\" required></label><label>" +
            web_tc("owner", "To") + " " + web_uid_input("uid", "") + "</label><button>" +
            web_t("Give") + "</button></form></section><section><h2>" + web_t("Every tag") +
            "</h2>" + search_form("/manage/tags", "find-tag", q, web_t("Tag, id or name")) +
            "<div class=\"scroll\"><table id=\"tags\"><thead><tr><th>" + web_t("Tag") +
            "</th><th>" + web_t("Owner") + "</th><th></th></tr></thead><tbody>";
    for (const books_row &row : tags.rows) {
        std::string name = web_name(row, 2);
        // The query says 'no such user' for a tag whose id has no user row.
        std::string owner = !row[4].text.empty() ? web_tf("%s, no such user", row[1].text.c_str())
                            : name.empty()       ? web_h(row[1].text)
                                                 : web_h(name + " (" + row[1].text + ")");
        body += "<tr><td>" + web_h(row[0].text) + "</td><td>" + owner + "</td><td>" +
                web_form(&v, "/manage/tags", "class=\"inline\"") +
                "<input type=\"hidden\" name=\"action\" value=\"remove\">"
                "<input type=\"hidden\" name=\"tag\" value=\"" +
                web_h(row[0].text) + "\"><button>" + web_t("Take away") +
                "</button></form></td></tr>";
    }
    if (tags.rows.empty())
        body += "<tr class=\"empty\"><td colspan=\"3\">" +
                (q.empty() ? web_t("No tag.") : web_t("No tag found.")) + "</td></tr>";
    body += "</tbody></table></div>" + web_pager("/manage/tags?q=" + web_q(q), page, more) +
            "</section>";
    web_send_page(&v, 200, language_text("Tags"), body);
}

void web_on_tags_change(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v) || !web_need_post(&v))
        return;
    std::string action = web_param(req, "action");
    std::string tag = web_param(req, "tag");
    std::string uid = web_param(req, "uid");
    web_said said;
    if (action == "give") {
        said = web_run(&v, books_add_tag, {tag.c_str(), uid.c_str()});
        std::string canonical;
        if (said.status == BOOKS_OK && books_check_tag(tag.c_str(), &canonical))
            web_forget_unknown_tag(canonical);
    } else if (action == "remove") {
        said = web_run(&v, books_remove_tag, {tag.c_str()});
    } else {
        said = {BOOKS_USAGE, language_text("No such change.")};
    }
    web_redirect(&v, "/manage/tags", said.text, said.status != BOOKS_OK);
}
