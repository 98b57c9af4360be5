// A person's page: their balance, cups today, cups per day of the last 30
// days, their latest ledger rows, and a button that takes back their latest
// cup while it is younger than undo-minutes (a touch too many at the
// kiosk). The drinker opens it through their private link (/my/TOKEN),
// which shows them and nobody else; a manager sees anyone's. The undo takes
// back only the latest sale, once, and only the one the page showed
// (books_undo_shown), in one transaction.
#include <cstdlib>

#include "platform/log.h"
#include "state/language.h"
#include "web.h"

namespace {

// The chart's title spells out "30 days" in its own text, so a change here has to be made there
// too.
constexpr int CHART_DAYS = 30;
constexpr long ROWS_SHOWN = 20;

// HTML: "cup £0.50", "payment £10.00", "correction -£0.50".
std::string amount_of(const books_row &row) {
    if (!row[3].null)
        return web_tf("cup %s", web_money(row[3].text).c_str());
    if (!row[2].null && row[2].text[0] == '-')
        return web_tf("correction %s", web_money(row[2].text).c_str());
    if (!row[2].null)
        return web_tf("payment %s", web_money(row[2].text).c_str());
    return "";
}

void db_away(web_visit *v, const char *title) {
    web_send_page(v, 503, title,
                  "<p class=\"refused\">" + web_t("The database cannot be reached just now.") +
                      "</p>");
}

} // namespace

void web_person_page(web_visit *v, const books_user &user, const std::string &undo_action) {
    MYSQL *db = web_db();
    std::vector<std::string> days;
    books_result figures;
    books_result cups;
    books_result rows;
    books_result latest;
    const char *id = user.uid.c_str();
    bool ok =
        db != nullptr && web_days(db, CHART_DAYS, &days) &&
        books_db_run(db,
                     "SELECT CAST(COALESCE((SELECT paid - spent FROM balance WHERE uid = ?), 0) "
                     "AS DECIMAL(14,2)), (SELECT COUNT(*) FROM transaction WHERE uid = ? AND "
                     "sale > 0 AND time >= CURDATE() AND time < CURDATE() + INTERVAL 1 DAY)",
                     {id, id}, &figures) == 0 &&
        books_db_run(db,
                     "SELECT DATE_FORMAT(time, '%Y-%m-%d') AS d, COUNT(*) FROM transaction "
                     "WHERE uid = ? AND sale > 0 AND time >= ? GROUP BY d",
                     {id, days.empty() ? "" : days.front().c_str()}, &cups) == 0 &&
        books_history_rows(db, id, ROWS_SHOWN, &rows) == 0 &&
        books_db_run(db,
                     "SELECT t.id, TIMESTAMPDIFF(SECOND, t.time, NOW()), t.sale > 0 AND v.id IS "
                     "NULL FROM transaction t LEFT JOIN voided v ON v.id = t.id WHERE t.uid = ? "
                     "AND t.sale IS NOT NULL ORDER BY t.time DESC, t.id DESC LIMIT 1",
                     {id}, &latest) == 0;
    if (!ok) {
        db_away(v, language_text("A person's page"));
        return;
    }
    std::string name = user.name.empty() ? user.uid : user.name;
    std::string balance = figures.rows[0][0].text;
    std::string balance_html = "<strong id=\"balance\">" + web_h(web_money(balance)) + "</strong>";
    std::string cups_html =
        "<strong id=\"cups-today\">" + web_h(figures.rows[0][1].text) + "</strong>";
    std::string body =
        "<p class=\"figures-line\">" +
        (user.retired
             ? web_th("Balance %s, cups today %s, retired", balance_html.c_str(), cups_html.c_str())
             : web_th("Balance %s, cups today %s", balance_html.c_str(), cups_html.c_str())) +
        "</p>";
    if (!latest.rows.empty() && latest.rows[0][2].text == "1") {
        long age_s = strtol(latest.rows[0][1].text.c_str(), nullptr, 10);
        if (age_s <= web_config.undo_minutes * 60) {
            long minutes = age_s > 0 ? age_s / 60 : 0;
            body += "<div class=\"undo\">" + web_form(v, undo_action) +
                    "<input type=\"hidden\" name=\"uid\" value=\"" + web_h(user.uid) +
                    "\"><input type=\"hidden\" name=\"id\" value=\"" +
                    web_h(latest.rows[0][0].text) + "\"><p>" +
                    (minutes == 0 ? web_t("Your last cup was less than a minute ago.")
                                  : web_nf("Your last cup was %ld minute ago.",
                                           "Your last cup was %ld minutes ago.",
                                           static_cast<unsigned long>(minutes), minutes)) +
                    " " + web_t("A touch too many?") + " <button id=\"undo\">" +
                    web_t("Undo that cup") + "</button></p></form></div>";
        }
    }
    body += "<section><h2>" + web_t("Cups per day") + "</h2>" +
            web_cups_chart("cups-person",
                           web_nf("Cups of %s in the last %d day", "Cups of %s in the last %d days",
                                  CHART_DAYS, name.c_str(), CHART_DAYS),
                           days, web_cups_on(days, cups)) +
            "</section><section><h2>" + web_t("Latest rows") +
            "</h2><div class=\"scroll\"><table id=\"rows\"><thead><tr><th>" + web_t("Time") +
            "</th><th>" + web_t("What") + "</th><th>" + web_t("Note") + "</th></tr></thead><tbody>";
    for (auto it = rows.rows.rbegin(); it != rows.rows.rend(); ++it) {
        const books_row &row = *it;
        std::string what = amount_of(row);
        if (!row[6].null)
            what += " " + web_tf("(voided; was %s)", web_money(row[7].text).c_str());
        body += "<tr><td>" + web_h(row[1].text) + "</td><td>" + what + "</td><td>" +
                web_h(row[4].text) + "</td></tr>";
    }
    if (rows.rows.empty())
        body += "<tr><td colspan=\"3\">" + web_t("No rows yet.") + "</td></tr>";
    body += "</tbody></table></div></section>";
    web_send_page(v, 200, name, body);
}

namespace {

// The user a drinker's link opens; false (and a 404 sent) for a link that
// is no longer known.
bool user_of_link(web_visit *v, const std::string &token, books_user *user) {
    MYSQL *db = web_db();
    if (db == nullptr) {
        db_away(v, language_text("Your page"));
        return false;
    }
    books_result r;
    bool well_formed =
        token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (well_formed &&
        books_db_run(db, "SELECT uid FROM user_link WHERE hash = ?", {web_link_hash(token).c_str()},
                     &r) == 0 &&
        !r.rows.empty() && books_find_user(db, r.rows[0][0].text.c_str(), user) == 0)
        return true;
    web_send_page(v, 404, language_text("No such link"),
                  "<p class=\"refused\">" +
                      web_t("This link opens no page (a manager may have made a new one): ask a "
                            "manager for your link.") +
                      "</p>");
    return false;
}

void undo(web_visit *v, const std::string &uid, const std::string &back,
          const std::string &link_uid) {
    std::string id = web_param(*v->req, "id");
    web_said said = web_run(v, books_undo_shown, {uid.c_str(), id.c_str()}, link_uid);
    web_redirect(v, back, said.text, said.status != BOOKS_OK);
}

} // namespace

void web_on_person(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    std::string uid = web_param(req, "uid");
    books_user user;
    MYSQL *db = web_db();
    if (db == nullptr) {
        db_away(&v, language_text("A person's page"));
        return;
    }
    if (!books_check_uid(uid.c_str(), false) || books_find_user(db, uid.c_str(), &user) != 0) {
        web_send_page(&v, 404, language_text("No such person"),
                      "<p class=\"refused\">" + web_tf("Nobody has the id %s.", uid.c_str()) +
                          "</p><p><a href=\"/manage/users\">" + web_t("The users") + "</a></p>");
        return;
    }
    web_person_page(&v, user, "/person/undo");
}

void web_on_undo(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v) || !web_need_post(&v))
        return;
    std::string uid = web_param(req, "uid");
    undo(&v, uid, "/person?uid=" + web_q(uid), "");
}

void web_on_my(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    books_user user;
    if (!user_of_link(&v, req.rest, &user))
        return;
    web_person_page(&v, user, "/my/" + req.rest);
}

void web_on_my_undo(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    books_user user;
    if (!web_need_post(&v) || !user_of_link(&v, req.rest, &user))
        return;
    // The link's own user, whatever the form says.
    undo(&v, user.uid, "/my/" + req.rest, user.uid);
}
