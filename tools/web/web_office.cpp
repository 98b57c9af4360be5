// The office's own pages for managers: the managers (added, one's own
// password changed, removed, with the admin tool's rules), the audit of
// every change the books made (who, what, when, in pages), the kiosks as
// their statuses on the bus tell, and /metrics for Prometheus.
#include <chrono>
#include <ctime>

#include "platform/log.h"
#include "state/language.h"
#include "web.h"

namespace {

constexpr size_t PASSWORD_MAX = 1024;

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

// HTML: "12 s ago", "3 min ago", "5 h ago", "4 days ago".
std::string age_text(int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    auto n = static_cast<long long>(seconds);
    if (seconds < 120)
        return web_tf("%lld s ago", n);
    if (seconds < 7200)
        return web_tf("%lld min ago", n / 60);
    if (seconds < 2 * 86400)
        return web_tf("%lld h ago", n / 3600);
    return web_nf("%lld day ago", "%lld days ago", static_cast<unsigned long>(n / 86400),
                  n / 86400);
}

void db_away(web_visit *v, const char *title) {
    web_send_page(v, 503, title,
                  "<p class=\"refused\">" + web_t("The database cannot be reached.") + "</p>");
}

// A kiosk's reader as its status says: its two states in the page's
// language; an error is the kiosk's status text, which stays in English.
std::string reader_text(const std::string &reader) {
    if (reader == "ok")
        return web_h(language_in_context("reader", "ok"));
    if (reader == "starting")
        return web_h(language_in_context("reader", "starting"));
    return web_h(reader);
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
        db_away(&v, language_text("Managers"));
        return;
    }
    std::string body = "<section><h2>" + web_t("Everyone who may log in") +
                       "</h2><div class=\"scroll\"><table id=\"managers\"><thead><tr><th>" +
                       web_t("Name") + "</th><th>" + web_t("Added") + "</th><th>" +
                       web_t("Password set") + "</th><th></th></tr></thead><tbody>";
    for (const books_row &row : managers.rows) {
        body += "<tr><td>" + web_h(row[0].text) + "</td><td>" + web_h(row[1].text) + "</td><td>" +
                web_h(row[2].text) + "</td><td>";
        if (row[0].text == v.manager)
            body += web_t("you");
        else
            body += web_form(&v, "/manage/managers", "class=\"inline remove-manager\"") +
                    "<input type=\"hidden\" name=\"action\" value=\"remove\">"
                    "<input type=\"hidden\" name=\"name\" value=\"" +
                    web_h(row[0].text) + "\"><button>" + web_t("Remove") + "</button></form>";
        body += "</td></tr>";
    }
    body += "</tbody></table></div></section><section><h2>" + web_t("A new manager") + "</h2>" +
            web_form(&v, "/manage/managers", "id=\"add-manager\"") +
            "<input type=\"hidden\" name=\"action\" value=\"add\"><label>" + web_t("Name") +
            " <input name=\"name\" maxlength=\"64\" required autocomplete=\"off\" "
            "pattern=\"[A-Za-z0-9._@-]+\"></label><label>" +
            web_t("Password") +
            " <input name=\"password\" type=\"password\" minlength=\"8\" required "
            "autocomplete=\"new-password\"></label><label>" +
            web_t("Again") +
            " <input name=\"again\" type=\"password\" minlength=\"8\" required "
            "autocomplete=\"new-password\"></label><button>" +
            web_t("Add") + "</button></form><p class=\"note\">" +
            web_t("A password has at least 8 characters; only its Argon2id hash is kept.") +
            "</p></section><section><h2>" + web_t("Your password") + "</h2>" +
            web_form(&v, "/manage/managers", "id=\"own-password\"") +
            "<input type=\"hidden\" name=\"action\" value=\"password\"><label>" + web_t("Now") +
            " <input name=\"current\" type=\"password\" required "
            "autocomplete=\"current-password\"></label><label>" +
            web_t("New") +
            " <input name=\"password\" type=\"password\" minlength=\"8\" required "
            "autocomplete=\"new-password\"></label><label>" +
            web_t("Again") +
            " <input name=\"again\" type=\"password\" minlength=\"8\" required "
            "autocomplete=\"new-password\"></label><button>" +
            web_t("Change it") + "</button></form><p class=\"note\">" +
            web_t("Your other sessions end with the change.") + "</p></section>";
    web_send_page(&v, 200, language_text("Managers"), body);
}

void web_on_managers_change(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v) || !web_need_post(&v))
        return;
    std::string action = web_param(req, "action");
    std::string name = web_param(req, "name");
    std::string password = web_param(req, "password");
    web_said said;
    if ((action == "add" || action == "password") && password != web_param(req, "again")) {
        said = {BOOKS_USAGE, language_text("The two passwords differ; nothing changed.")};
    } else if (action == "add") {
        said = web_run(&v, books_manager_given, {"add", name.c_str(), password.c_str()});
    } else if (action == "password") {
        // The password of the one logged in, and only with the one it has now:
        // a session left open elsewhere must not change it.
        MYSQL *db = web_db();
        bool db_failed = db == nullptr;
        bool known = false;
        std::string current = web_param(req, "current");
        bool ok = db != nullptr && current.size() <= PASSWORD_MAX &&
                  web_password_ok(db, v.manager, current, &db_failed, &known);
        if (db_failed)
            said = {BOOKS_REFUSED,
                    language_text("The database cannot be reached; nothing changed.")};
        else if (!ok)
            said = {BOOKS_REFUSED,
                    language_text("That is not your password now; nothing changed.")};
        else
            said =
                web_run(&v, books_manager_given, {"password", v.manager.c_str(), password.c_str()});
        if (said.status == BOOKS_OK)
            web_sessions_end(v.manager, v.session);
    } else if (action == "remove") {
        if (name == v.manager)
            said = {BOOKS_REFUSED,
                    language_text("You cannot remove yourself; another manager can.")};
        else
            said = web_run(&v, books_manager_given, {"remove", name.c_str()});
        if (said.status == BOOKS_OK)
            web_sessions_end(name, "");
    } else {
        said = {BOOKS_USAGE, language_text("No such change.")};
    }
    web_redirect(&v, "/manage/managers", said.text, said.status != BOOKS_OK);
}

void web_on_audit(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    std::string kind = web_param(req, "kind");
    if (kind != "admin" && kind != "manager" && kind != "link")
        kind.clear();
    std::string uid = web_param(req, "uid");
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
        db_away(&v, language_text("Audit"));
        return;
    }
    bool more = rows.rows.size() > static_cast<size_t>(WEB_PAGE_ROWS);
    if (more)
        rows.rows.pop_back();
    struct choice {
        const char *value;
        const char *label;
    };
    // The labels looked up where they are shown.
    static constexpr choice KINDS[] = {{"", language_mark("every change")},
                                       {"manager", language_mark("by managers here")},
                                       {"admin", language_mark("with cuptally-admin")},
                                       {"link", language_mark("by drinkers' links")}};
    std::string body = "<form method=\"get\" action=\"/manage/audit\" id=\"audit-filter\"><label>" +
                       web_t("Show") + " <select name=\"kind\">";
    for (const choice &c : KINDS)
        body += std::string("<option value=\"") + c.value + "\"" +
                (kind == c.value ? " selected" : "") + ">" + web_t(c.label) + "</option>";
    body += "</select></label><label>" + web_t("User") +
            " <input name=\"uid\" maxlength=\"8\" value=\"" + web_h(uid) + "\"></label><button>" +
            web_t("Show") + "</button></form><p class=\"note\">" +
            web_t("Sales at the kiosks are the ledger's own rows, in each user's ledger.") + " " +
            web_t("The changes are recorded in English, as cuptally-admin prints them.") +
            "</p><div class=\"scroll\"><table id=\"audit\"><thead><tr><th>" + web_t("When") +
            "</th><th>" + web_t("Who") + "</th><th>" + web_t("What") + "</th></tr></thead><tbody>";
    for (const books_row &row : rows.rows) {
        const std::string &k = row[2].text;
        const char *actor = row[3].text.c_str();
        std::string who = k == "manager" ? web_tf("manager %s", actor)
                          : k == "link"  ? web_tf("the link of %s", actor)
                                         : web_tf("cuptally-admin as %s", actor);
        // The record as the books wrote it: in English, as the log is.
        body += "<tr class=\"audit-" + web_h(k) + "\"><td>" + web_h(row[1].text) + "</td><td>" +
                who + "</td><td lang=\"en\">" + web_h(row[5].text) + "</td></tr>";
    }
    if (rows.rows.empty())
        body += "<tr><td colspan=\"3\">" + web_t("No change recorded.") + "</td></tr>";
    body += "</tbody></table></div>" +
            web_pager("/manage/audit?kind=" + web_q(kind) + "&amp;uid=" + web_q(uid), page, more);
    web_send_page(&v, 200, language_text("Audit"), body);
}

void web_on_kiosks(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    std::vector<web_kiosk> kiosks = web_kiosks();
    int64_t now = unix_now();
    std::string body =
        "<p class=\"note\">" +
        web_t("Each kiosk tells its state on the bus when it starts, when something changes and "
              "every minute; its broker says when it died.") +
        "</p><div class=\"scroll\"><table id=\"kiosks\"><thead><tr><th>" + web_t("Kiosk") +
        "</th><th>" + web_t("State") + "</th><th>" + web_t("Reader") + "</th><th>" +
        web_t("Waiting sales") + "</th><th>" + web_t("Last sale") + "</th><th>" + web_t("Told") +
        "</th></tr></thead><tbody>";
    for (const web_kiosk &k : kiosks) {
        int64_t told = k.online && k.told > 0 ? k.told : k.heard;
        body += "<tr class=\"" + std::string(k.online ? "online" : "offline") + "\" data-kiosk=\"" +
                web_h(k.name) + "\"><td>" + web_h(k.name) + "</td><td>" +
                (k.online ? web_tf("online %s", k.version.c_str()) : web_t("offline")) +
                "</td><td>" + reader_text(k.reader) + "</td><td class=\"money\">" +
                std::to_string(k.backlog) + "</td><td>" + web_h(local_time(k.last_sale)) +
                "</td><td>" + age_text(now - told) + "</td></tr>";
    }
    if (kiosks.empty())
        body += "<tr><td colspan=\"6\">" +
                web_t("No kiosk has told its state since the page started.") + "</td></tr>";
    body += "</tbody></table></div>";
    if (!web_bus_connected())
        body += "<p class=\"note\">" +
                web_t("The event bus is not connected: this list may be out of date.") + "</p>";
    web_send_page(&v, 200, language_text("Kiosks"), body);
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
