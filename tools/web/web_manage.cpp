// The manager's pages for users and tags: the list of users with balances,
// a new user, new names, retiring and reinstating; the tags with their
// owners, giving and taking a tag, and "the last unknown tags seen by the
// kiosks", each given to a user by a click. Every change is the admin
// tool's own command with its checks, in one transaction.
#include <ctime>

#include "web.h"

namespace {

std::string when(int64_t unix_s) {
    time_t t = static_cast<time_t>(unix_s);
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string field(const httplib::Request &req, const char *name) {
    return req.get_param_value(name);
}

} // namespace

bool web_user_choices(MYSQL *db, books_result *out) {
    return books_db_run(db,
                        "SELECT u.uid, u.first, u.last FROM user u "
                        "LEFT JOIN retired r ON r.uid = u.uid WHERE r.uid IS NULL "
                        "ORDER BY u.first, u.last, u.uid",
                        {}, out) == 0;
}

std::string web_user_select(const books_result &users, const std::string &name,
                            const std::string &selected) {
    std::string html = "<select name=\"" + web_h(name) +
                       "\" required><option value=\"\">"
                       "choose a user</option>";
    for (const books_row &row : users.rows) {
        std::string label = web_name(row, 1);
        html += "<option value=\"" + web_h(row[0].text) + "\"" +
                (row[0].text == selected ? " selected" : "") + ">" +
                web_h(label.empty() ? row[0].text : label + " (" + row[0].text + ")") + "</option>";
    }
    return html + "</select>";
}

void web_on_users(const httplib::Request &req, httplib::Response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    MYSQL *db = web_db();
    books_result users;
    if (db == nullptr ||
        books_db_run(db,
                     "SELECT u.uid, u.first, u.last, "
                     "CAST(COALESCE(b.paid - b.spent, 0) AS DECIMAL(14,2)) AS balance, "
                     "r.time AS retired FROM user u LEFT JOIN balance b ON b.uid = u.uid "
                     "LEFT JOIN retired r ON r.uid = u.uid ORDER BY r.uid IS NOT NULL, u.uid",
                     {}, &users) != 0) {
        web_send_page(&v, 503, "Users", "<p class=\"refused\">The database cannot be reached.</p>");
        return;
    }
    std::string body = "<section><h2>A new user</h2>" +
                       web_form(&v, "/manage/users", "id=\"add-user\"") +
                       "<input type=\"hidden\" name=\"action\" value=\"add\">"
                       "<label>Id <input name=\"uid\" maxlength=\"8\" required "
                       "pattern=\"[A-Za-z0-9][A-Za-z0-9._-]*\"></label>"
                       "<label>First name <input name=\"first\" maxlength=\"64\" required></label>"
                       "<label>Last name <input name=\"last\" maxlength=\"64\"></label>"
                       "<button>Add</button></form><p class=\"note\">Then give them a tag on the "
                       "<a href=\"/manage/tags\">tags page</a>.</p></section>"
                       "<section><h2>New names</h2>" +
                       web_form(&v, "/manage/users", "id=\"rename-user\"") +
                       "<input type=\"hidden\" name=\"action\" value=\"rename\">"
                       "<label>Id <input name=\"uid\" maxlength=\"8\" required></label>"
                       "<label>First name <input name=\"first\" maxlength=\"64\" required></label>"
                       "<label>Last name <input name=\"last\" maxlength=\"64\"></label>"
                       "<button>Rename</button></form></section>"
                       "<section><h2>Everyone</h2><div class=\"scroll\"><table "
                       "id=\"users\"><thead><tr><th>Id</th><th>Name</th>"
                       "<th class=\"money\">Balance</th><th></th></tr></thead><tbody>";
    for (const books_row &row : users.rows) {
        bool retired = !row[4].null;
        body += "<tr><td><a href=\"/manage/ledger?uid=" + web_q(row[0].text) + "\">" +
                web_h(row[0].text) + "</a></td><td>" + web_h(web_name(row, 1)) +
                (retired ? " <span class=\"mark\">retired " + web_h(row[4].text) + "</span>" : "") +
                "</td><td class=\"money\">" + web_h(row[3].text) + "</td><td>" +
                web_form(&v, "/manage/users", "class=\"inline\"") +
                "<input type=\"hidden\" name=\"uid\" value=\"" + web_h(row[0].text) +
                "\"><input type=\"hidden\" name=\"action\" value=\"" +
                (retired ? "reinstate\"><button>Reinstate</button>"
                         : "retire\"><button>Retire</button>") +
                "</form></td></tr>";
    }
    body += "</tbody></table></div></section>";
    web_send_page(&v, 200, "Users", body);
}

void web_on_users_change(const httplib::Request &req, httplib::Response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v) || !web_need_post(&v))
        return;
    std::string action = field(req, "action");
    std::string uid = field(req, "uid");
    std::string first = field(req, "first");
    std::string last = field(req, "last");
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
        said = {BOOKS_USAGE, "No such change."};
    web_redirect(&v, "/manage/users", said.text, said.status != BOOKS_OK);
}

void web_on_tags(const httplib::Request &req, httplib::Response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    MYSQL *db = web_db();
    books_result tags;
    books_result users;
    if (db == nullptr || books_tags_rows(db, &tags) != 0 || !web_user_choices(db, &users)) {
        web_send_page(&v, 503, "Tags", "<p class=\"refused\">The database cannot be reached.</p>");
        return;
    }
    std::string body = "<section><h2>The last unknown tags seen by the kiosks</h2>";
    if (!web_bus_hears_unknown_tags()) {
        body += "<p class=\"note\">Unknown tags are heard with elvin-url in the configuration.</p>";
    } else {
        std::vector<web_unknown_tag> unknown = web_unknown_tags();
        body += "<p class=\"note\">Hold a new tag to any kiosk: it shows up here (reload the "
                "page), and a click gives it to the user chosen.</p><div class=\"scroll\"><table "
                "id=\"unknown-tags\">"
                "<thead><tr><th>Tag</th><th>Seen</th><th>Give to</th></tr></thead><tbody>";
        for (const web_unknown_tag &t : unknown) {
            bool owned = false;
            for (const books_row &row : tags.rows)
                owned = owned || row[0].text == t.tag;
            body +=
                "<tr><td>" + web_h(t.tag) + "</td><td>" + web_h(when(t.seen_unix)) + "</td><td>";
            if (owned) {
                body += "registered already (its owner has no user row)";
            } else {
                body += web_form(&v, "/manage/tags", "class=\"inline give\"") +
                        "<input type=\"hidden\" name=\"action\" value=\"give\">"
                        "<input type=\"hidden\" name=\"tag\" value=\"" +
                        web_h(t.tag) + "\">" + web_user_select(users, "uid", "") +
                        "<button>Give</button></form>";
            }
            body += "</td></tr>";
        }
        if (unknown.empty())
            body += "<tr><td colspan=\"3\">None since the page's server started.</td></tr>";
        body += "</tbody></table></div>";
    }
    body += "</section><section><h2>A tag by its number</h2>" +
            web_form(&v, "/manage/tags", "id=\"add-tag\"") +
            "<input type=\"hidden\" name=\"action\" value=\"give\">"
            "<label>Tag <input name=\"tag\" inputmode=\"numeric\" required></label>" +
            web_user_select(users, "uid", "") +
            "<button>Give</button></form></section><section><h2>Every tag</h2>"
            "<div class=\"scroll\"><table "
            "id=\"tags\"><thead><tr><th>Tag</th><th>Owner</th><th></th></tr></thead>"
            "<tbody>";
    for (const books_row &row : tags.rows) {
        std::string name = web_name(row, 2);
        std::string owner = !row[4].text.empty() ? row[1].text + ", " + row[4].text
                            : name.empty()       ? row[1].text
                                                 : name + " (" + row[1].text + ")";
        body += "<tr><td>" + web_h(row[0].text) + "</td><td>" + web_h(owner) + "</td><td>" +
                web_form(&v, "/manage/tags", "class=\"inline\"") +
                "<input type=\"hidden\" name=\"action\" value=\"remove\">"
                "<input type=\"hidden\" name=\"tag\" value=\"" +
                web_h(row[0].text) + "\"><button>Take away</button></form></td></tr>";
    }
    body += "</tbody></table></div></section>";
    web_send_page(&v, 200, "Tags", body);
}

void web_on_tags_change(const httplib::Request &req, httplib::Response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v) || !web_need_post(&v))
        return;
    std::string action = field(req, "action");
    std::string tag = field(req, "tag");
    std::string uid = field(req, "uid");
    web_said said;
    if (action == "give") {
        said = web_run(&v, books_add_tag, {tag.c_str(), uid.c_str()});
        std::string canonical;
        if (said.status == BOOKS_OK && books_check_tag(tag.c_str(), &canonical))
            web_forget_unknown_tag(canonical);
    } else if (action == "remove") {
        said = web_run(&v, books_remove_tag, {tag.c_str()});
    } else {
        said = {BOOKS_USAGE, "No such change."};
    }
    web_redirect(&v, "/manage/tags", said.text, said.status != BOOKS_OK);
}
