// A person's page, for everyone who may read the board: their balance, cups
// today, cups per day of the last 30 days, their latest ledger rows, and a
// button that takes back their latest cup while it is younger than
// undo-minutes (a touch too many at the kiosk). The undo is cuptally-admin's
// own `undo`, with its checks, run in one transaction.
#include <cstdlib>

#include "web.h"

namespace {

constexpr int CHART_DAYS = 30;
constexpr long ROWS_SHOWN = 20;

std::string amount_of(const books_row &row) {
    if (!row[3].null)
        return "cup " + row[3].text;
    if (!row[2].null)
        return (row[2].text[0] == '-' ? "correction " : "payment ") + row[2].text;
    return "";
}

} // namespace

void web_on_person(const httplib::Request &req, httplib::Response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_reader(&v))
        return;
    std::string uid = req.get_param_value("uid");
    books_user user;
    MYSQL *db = web_db();
    if (db == nullptr) {
        web_send_page(&v, 503, "A person's page",
                      "<p class=\"refused\">The database cannot be reached just now.</p>");
        return;
    }
    if (!books_check_uid(uid.c_str(), false) || books_find_user(db, uid.c_str(), &user) != 0) {
        web_send_page(&v, 404, "No such person",
                      "<p class=\"refused\">Nobody has the id " + web_h(uid) +
                          ".</p><p><a href=\"/\">The board</a></p>");
        return;
    }
    std::vector<std::string> days;
    books_result figures;
    books_result cups;
    books_result rows;
    books_result latest;
    const char *id = user.uid.c_str();
    bool ok =
        web_days(db, CHART_DAYS, &days) &&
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
                     "SELECT id, TIMESTAMPDIFF(SECOND, time, NOW()) FROM transaction "
                     "WHERE uid = ? AND sale > 0 ORDER BY time DESC, id DESC LIMIT 1",
                     {id}, &latest) == 0;
    if (!ok) {
        web_send_page(&v, 503, "A person's page",
                      "<p class=\"refused\">The database cannot be reached just now.</p>");
        return;
    }
    std::string name = user.name.empty() ? user.uid : user.name;
    std::string balance = figures.rows[0][0].text;
    std::string body = "<p class=\"figures-line\">Balance <strong id=\"balance\">" +
                       web_h(balance) + "</strong>, cups today <strong id=\"cups-today\">" +
                       web_h(figures.rows[0][1].text) + "</strong>" +
                       (user.retired ? ", retired" : "") + "</p>";
    if (!latest.rows.empty()) {
        long age_s = strtol(latest.rows[0][1].text.c_str(), nullptr, 10);
        if (age_s <= web_config.undo_minutes * 60) {
            long minutes = age_s > 0 ? age_s / 60 : 0;
            body +=
                "<div class=\"undo\">" + web_form(&v, "/person/undo") +
                "<input type=\"hidden\" name=\"uid\" value=\"" + web_h(user.uid) +
                "\"><p>Your last cup was " +
                (minutes == 0 ? std::string("less than a minute")
                              : std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes")) +
                " ago. A touch too many? <button id=\"undo\">Undo that cup</button></p>"
                "</form></div>";
        }
    }
    body += "<section><h2>Cups per day</h2>" +
            web_cups_chart("cups-person", "Cups of " + name + " in the last 30 days", days,
                           web_cups_on(days, cups)) +
            "</section><section><h2>Latest rows</h2><div class=\"scroll\"><table "
            "id=\"rows\"><thead><tr><th>Time</th>"
            "<th>What</th><th>Note</th></tr></thead><tbody>";
    for (auto it = rows.rows.rbegin(); it != rows.rows.rend(); ++it) {
        const books_row &row = *it;
        std::string what = amount_of(row);
        if (!row[6].null)
            what += " (voided; was " + row[7].text + ")";
        body += "<tr><td>" + web_h(row[1].text) + "</td><td>" + web_h(what) + "</td><td>" +
                web_h(row[4].text) + "</td></tr>";
    }
    if (rows.rows.empty())
        body += "<tr><td colspan=\"3\">No rows yet.</td></tr>";
    body += "</tbody></table></div></section>";
    web_send_page(&v, 200, name, body);
}

void web_on_undo(const httplib::Request &req, httplib::Response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_reader(&v) || !web_need_post(&v))
        return;
    std::string uid = req.get_param_value("uid");
    web_said said = web_run(&v, books_undo, {uid.c_str()});
    web_redirect(&v, "/person?uid=" + web_q(uid), said.text, said.status != BOOKS_OK);
}
