// The office's own pages for managers: the managers (added, one's own
// password changed, removed, with the admin tool's rules), the audit of
// every change the books made (who, what, when, in pages), the kiosks as
// their statuses on the bus tell, and /metrics for Prometheus.
#include <chrono>
#include <ctime>

#include "platform/log.h"
#include "web.h"

namespace {

constexpr size_t PASSWORD_MAX = 1024;

std::string field(const web_request &req, const char *name) {
    return web_param(req, name);
}

std::string local_time(int64_t unix_s) {
    if (unix_s <= 0)
        return "";
    time_t t = static_cast<time_t>(unix_s);
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string age_text(int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    if (seconds < 120)
        return std::to_string(seconds) + " s ago";
    if (seconds < 7200)
        return std::to_string(seconds / 60) + " min ago";
    if (seconds < 2 * 86400)
        return std::to_string(seconds / 3600) + " h ago";
    return std::to_string(seconds / 86400) + " days ago";
}

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A label value of the text format: backslash, quote and line end escaped.
std::string label(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

bool loopback(const std::string &address) {
    return address.rfind("127.", 0) == 0 || address == "::1" ||
           address.rfind("::ffff:127.", 0) == 0;
}

} // namespace

void web_on_managers(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    MYSQL *db = web_db();
    books_result managers;
    if (db == nullptr ||
        books_db_run(db, "SELECT name, created, changed FROM manager ORDER BY name", {},
                     &managers) != 0) {
        web_send_page(&v, 503, "Managers",
                      "<p class=\"refused\">The database cannot be reached.</p>");
        return;
    }
    std::string body = "<section><h2>Everyone who may log in</h2><div class=\"scroll\"><table "
                       "id=\"managers\"><thead><tr><th>Name</th><th>Added</th><th>Password "
                       "set</th><th></th></tr></thead><tbody>";
    for (const books_row &row : managers.rows) {
        body += "<tr><td>" + web_h(row[0].text) + "</td><td>" + web_h(row[1].text) + "</td><td>" +
                web_h(row[2].text) + "</td><td>";
        if (row[0].text == v.manager)
            body += "you";
        else
            body += web_form(&v, "/manage/managers", "class=\"inline remove-manager\"") +
                    "<input type=\"hidden\" name=\"action\" value=\"remove\">"
                    "<input type=\"hidden\" name=\"name\" value=\"" +
                    web_h(row[0].text) + "\"><button>Remove</button></form>";
        body += "</td></tr>";
    }
    body += "</tbody></table></div></section><section><h2>A new manager</h2>" +
            web_form(&v, "/manage/managers", "id=\"add-manager\"") +
            "<input type=\"hidden\" name=\"action\" value=\"add\">"
            "<label>Name <input name=\"name\" maxlength=\"64\" required autocomplete=\"off\" "
            "pattern=\"[A-Za-z0-9._@-]+\"></label>"
            "<label>Password <input name=\"password\" type=\"password\" minlength=\"8\" "
            "required autocomplete=\"new-password\"></label>"
            "<label>Again <input name=\"again\" type=\"password\" minlength=\"8\" required "
            "autocomplete=\"new-password\"></label><button>Add</button></form>"
            "<p class=\"note\">A password has at least 8 characters; only its Argon2id hash is "
            "kept.</p></section><section><h2>Your password</h2>" +
            web_form(&v, "/manage/managers", "id=\"own-password\"") +
            "<input type=\"hidden\" name=\"action\" value=\"password\">"
            "<label>Now <input name=\"current\" type=\"password\" required "
            "autocomplete=\"current-password\"></label>"
            "<label>New <input name=\"password\" type=\"password\" minlength=\"8\" required "
            "autocomplete=\"new-password\"></label>"
            "<label>Again <input name=\"again\" type=\"password\" minlength=\"8\" required "
            "autocomplete=\"new-password\"></label><button>Change it</button></form>"
            "<p class=\"note\">Your other sessions end with the change.</p></section>";
    web_send_page(&v, 200, "Managers", body);
}

void web_on_managers_change(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v) || !web_need_post(&v))
        return;
    std::string action = field(req, "action");
    std::string name = field(req, "name");
    std::string password = field(req, "password");
    web_said said;
    if ((action == "add" || action == "password") && password != field(req, "again")) {
        said = {BOOKS_USAGE, "The two passwords differ; nothing changed."};
    } else if (action == "add") {
        said = web_run(&v, books_manager_given, {"add", name.c_str(), password.c_str()});
    } else if (action == "password") {
        // The password of the one logged in, and only with the one it has now:
        // a session left open elsewhere must not change it.
        MYSQL *db = web_db();
        bool db_failed = db == nullptr;
        bool known = false;
        std::string current = field(req, "current");
        bool ok = db != nullptr && current.size() <= PASSWORD_MAX &&
                  web_password_ok(db, v.manager, current, &db_failed, &known);
        if (db_failed)
            said = {BOOKS_REFUSED, "The database cannot be reached; nothing changed."};
        else if (!ok)
            said = {BOOKS_REFUSED, "That is not your password now; nothing changed."};
        else
            said =
                web_run(&v, books_manager_given, {"password", v.manager.c_str(), password.c_str()});
        if (said.status == BOOKS_OK)
            web_sessions_end(v.manager, v.session);
    } else if (action == "remove") {
        if (name == v.manager)
            said = {BOOKS_REFUSED, "You cannot remove yourself; another manager can."};
        else
            said = web_run(&v, books_manager_given, {"remove", name.c_str()});
        if (said.status == BOOKS_OK)
            web_sessions_end(name, "");
    } else {
        said = {BOOKS_USAGE, "No such change."};
    }
    web_redirect(&v, "/manage/managers", said.text, said.status != BOOKS_OK);
}

void web_on_audit(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    std::string kind = field(req, "kind");
    if (kind != "admin" && kind != "manager" && kind != "link")
        kind.clear();
    std::string uid = field(req, "uid");
    long page = web_page_number(req);
    MYSQL *db = web_db();
    books_result rows;
    std::string sql = "SELECT id, time, actor_kind, actor, uid, what FROM audit WHERE (? = '' OR "
                      "actor_kind = ?) AND (? = '' OR uid = ?) ORDER BY id DESC LIMIT " +
                      std::to_string(WEB_PAGE_ROWS + 1) + " OFFSET " +
                      std::to_string((page - 1) * WEB_PAGE_ROWS);
    if (db == nullptr ||
        books_db_run(db, sql.c_str(), {kind.c_str(), kind.c_str(), uid.c_str(), uid.c_str()},
                     &rows) != 0) {
        web_send_page(&v, 503, "Audit", "<p class=\"refused\">The database cannot be reached.</p>");
        return;
    }
    bool more = rows.rows.size() > static_cast<size_t>(WEB_PAGE_ROWS);
    if (more)
        rows.rows.pop_back();
    struct choice {
        const char *value;
        const char *label;
    };
    static constexpr choice KINDS[] = {{"", "every change"},
                                       {"manager", "by managers here"},
                                       {"admin", "with cuptally-admin"},
                                       {"link", "by drinkers' links"}};
    std::string body = "<form method=\"get\" action=\"/manage/audit\" id=\"audit-filter\">"
                       "<label>Show <select name=\"kind\">";
    for (const choice &c : KINDS)
        body += std::string("<option value=\"") + c.value + "\"" +
                (kind == c.value ? " selected" : "") + ">" + c.label + "</option>";
    body += "</select></label><label>User " +
            std::string("<input name=\"uid\" maxlength=\"8\" value=\"") + web_h(uid) +
            "\"></label><button>Show</button></form><p class=\"note\">Sales at the kiosks are "
            "the ledger's own rows, in each user's ledger.</p><div class=\"scroll\"><table "
            "id=\"audit\"><thead><tr><th>When</th><th>Who</th><th>What</th></tr></thead><tbody>";
    for (const books_row &row : rows.rows) {
        const std::string &k = row[2].text;
        std::string who = k == "manager" ? "manager " + row[3].text
                          : k == "link"  ? "the link of " + row[3].text
                                         : "cuptally-admin as " + row[3].text;
        body += "<tr class=\"audit-" + web_h(k) + "\"><td>" + web_h(row[1].text) + "</td><td>" +
                web_h(who) + "</td><td>" + web_h(row[5].text) + "</td></tr>";
    }
    if (rows.rows.empty())
        body += "<tr><td colspan=\"3\">No change recorded.</td></tr>";
    body += "</tbody></table></div>" +
            web_pager("/manage/audit?kind=" + web_q(kind) + "&amp;uid=" + web_q(uid), page, more);
    web_send_page(&v, 200, "Audit", body);
}

void web_on_kiosks(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    std::vector<web_kiosk> kiosks = web_kiosks();
    int64_t now = unix_now();
    std::string body = "<p class=\"note\">Each kiosk tells its state on the bus when it starts, "
                       "when something changes and every minute; its broker says when it died."
                       "</p><div class=\"scroll\"><table id=\"kiosks\"><thead><tr><th>Kiosk</th>"
                       "<th>State</th><th>Reader</th><th>Waiting sales</th><th>Last sale</th>"
                       "<th>Told</th></tr></thead><tbody>";
    for (const web_kiosk &k : kiosks) {
        int64_t told = k.online && k.told > 0 ? k.told : k.heard;
        body += "<tr class=\"" + std::string(k.online ? "online" : "offline") + "\" data-kiosk=\"" +
                web_h(k.name) + "\"><td>" + web_h(k.name) + "</td><td>" +
                (k.online ? "online " + web_h(k.version) : std::string("offline")) + "</td><td>" +
                web_h(k.reader) + "</td><td class=\"money\">" + std::to_string(k.backlog) +
                "</td><td>" + web_h(local_time(k.last_sale)) + "</td><td>" +
                web_h(age_text(now - told)) + "</td></tr>";
    }
    if (kiosks.empty())
        body += "<tr><td colspan=\"6\">No kiosk has told its state since the page started.</td>"
                "</tr>";
    body += "</tbody></table></div>";
    if (!web_bus_connected())
        body += "<p class=\"note\">The event bus is not connected: this list may be out of "
                "date.</p>";
    web_send_page(&v, 200, "Kiosks", body);
}

void web_on_metrics(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    // Counts and states only, no person's figures; with web-public nothing
    // they are for this machine (a local Prometheus) and managers.
    if (web_config.public_view == WEB_PUBLIC_NOTHING && v.manager.empty() &&
        !loopback(req.remote_addr)) {
        res.status = 403;
        web_content(res, "not shown without a login\n", "text/plain; charset=utf-8");
        return;
    }
    MYSQL *db = web_db();
    books_result cups;
    bool db_up = db != nullptr &&
                 books_db_run(db,
                              "SELECT COALESCE(SUM(cups), 0), COALESCE(SUM(IF(day = CURDATE(), "
                              "cups, 0)), 0) FROM cups_day",
                              {}, &cups) == 0;
    std::string m = "# HELP cuptally_database_up Whether the database answered.\n"
                    "# TYPE cuptally_database_up gauge\ncuptally_database_up " +
                    std::string(db_up ? "1" : "0") +
                    "\n# HELP cuptally_bus_connected Whether the event bus is connected.\n"
                    "# TYPE cuptally_bus_connected gauge\ncuptally_bus_connected " +
                    (web_bus_connected() ? "1" : "0") + "\n";
    if (db_up)
        m += "# HELP cuptally_sales_total Cups sold, as the ledger counts them.\n"
             "# TYPE cuptally_sales_total counter\ncuptally_sales_total " +
             cups.rows[0][0].text +
             "\n# HELP cuptally_sales_today Cups sold today.\n"
             "# TYPE cuptally_sales_today gauge\ncuptally_sales_today " +
             cups.rows[0][1].text + "\n";
    static constexpr const char *KINDS[WEB_REFUSALS] = {"form", "login", "limit", "books", "field"};
    m += "# HELP cuptally_web_refusals_total Requests the page refused, by why.\n"
         "# TYPE cuptally_web_refusals_total counter\n";
    for (int i = 0; i < WEB_REFUSALS; i++)
        m += std::string("cuptally_web_refusals_total{kind=\"") + KINDS[i] + "\"} " +
             std::to_string(web_refusals(static_cast<web_refusal>(i))) + "\n";
    std::vector<web_kiosk> kiosks = web_kiosks();
    m += "# HELP cuptally_kiosk_up Whether the kiosk is online, as its status on the bus says.\n"
         "# TYPE cuptally_kiosk_up gauge\n";
    for (const web_kiosk &k : kiosks)
        m += "cuptally_kiosk_up{kiosk=\"" + label(k.name) + "\"} " + (k.online ? "1" : "0") + "\n";
    m += "# HELP cuptally_kiosk_backlog Sales waiting in the kiosk's journal.\n"
         "# TYPE cuptally_kiosk_backlog gauge\n";
    for (const web_kiosk &k : kiosks)
        m += "cuptally_kiosk_backlog{kiosk=\"" + label(k.name) + "\"} " +
             std::to_string(k.backlog) + "\n";
    m += "# HELP cuptally_kiosk_last_sale_timestamp_seconds The kiosk's last sale.\n"
         "# TYPE cuptally_kiosk_last_sale_timestamp_seconds gauge\n";
    for (const web_kiosk &k : kiosks)
        if (k.last_sale > 0)
            m += "cuptally_kiosk_last_sale_timestamp_seconds{kiosk=\"" + label(k.name) + "\"} " +
                 std::to_string(k.last_sale) + "\n";
    web_content(res, m, "text/plain; version=0.0.4; charset=utf-8");
}
