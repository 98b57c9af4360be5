// The board: who is having coffee now, live from the bus (in the page, and
// as JSON for its script to poll), the office's cups per day of the last 30
// days as a chart, and, for those who may see it (web-public board, the
// read key, a manager), each user's balance, debtors first, those beyond
// the debt limit marked.
//
// It is built to stay quick on a long ledger: the balances come from the
// per-user sums in `balance` and the cups from `cups_day`, both kept by the
// ledger's triggers, so that no statement reads the ledger's rows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <jansson.h>

#include "state/language.h"
#include "web.h"

namespace {

// Builds the board from three sources: balances and daily cups from the database, and the present
// drinkers from the event bus. web_on_board gathers everything before it writes any HTML, so a
// failed query gives a plain 503 page instead of half a board. web_on_now serves the drinkers
// alone as JSON and carries on without the database, showing ids in place of names. The day list
// of web_days is the backbone of the chart: web_cups_on lines the counts up with it, and
// web_cups_chart reads both lists by the same index.
constexpr int CHART_DAYS = 30;

// Cents of a decimal text such as "-12.50"; 0 for anything else.
int64_t cents_of(const std::string &text) {
    int64_t whole = 0;
    int64_t cents = 0;
    size_t i = 0;
    // The sign is held apart from the digits because "-0.50" has a whole part of 0, which could
    // not carry it.
    bool negative = i < text.size() && text[i] == '-';
    if (negative)
        i++;
    for (; i < text.size() && text[i] != '.'; i++)
        whole = whole * 10 + (text[i] - '0');
    if (i < text.size()) {
        // Exactly two decimals are read, with a missing one taken as 0: "7.5" gives 7 and 50, so
        // 750 cents, and a third decimal is ignored.
        for (size_t d = 1; d <= 2; d++)
            cents = cents * 10 + (i + d < text.size() ? text[i + d] - '0' : 0);
    }
    int64_t value = whole * 100 + cents;
    return negative ? -value : value;
}

// The drinkers heard on the bus with their names from the database.
struct named_drinker {
    std::string uid;
    // Empty until a user row matches the uid; the page then shows the uid instead.
    std::string name;
    int64_t seconds_left;
};

bool drinkers_with_names(MYSQL *db, std::vector<named_drinker> *out) {
    std::vector<web_drinker> now = web_drinkers_now();
    for (const web_drinker &d : now)
        out->push_back({d.uid, "", d.seconds_left});
    if (now.empty())
        return true;
    std::string sql = "SELECT uid, first, last FROM user WHERE uid IN (";
    std::vector<const char *> ids;
    for (const web_drinker &d : now) {
        sql += ids.empty() ? "?" : ", ?";
        ids.push_back(d.uid.c_str());
    }
    sql += ")";
    books_result r;
    if (books_db_run_list(db, sql.c_str(), ids, &r) != 0)
        return false;
    // The server compares ids without case, as the kiosk's look-up does.
    for (named_drinker &d : *out)
        for (const books_row &row : r.rows)
            if (strcasecmp(row[0].text.c_str(), d.uid.c_str()) == 0)
                d.name = web_name(row, 1);
    return true;
}

// The page's script writes the list again from each poll: it takes its
// words in the page's language from the list's data attributes.
std::string drinkers_html(const std::vector<named_drinker> &drinkers) {
    std::string nobody = web_t("Nobody just now.");
    std::string away = web_t("The event bus is not connected: this list may be out of date.");
    std::string html = "<ul id=\"drinkers\" data-live=\"/now.json\" data-empty=\"" + nobody +
                       "\" data-away=\"" + away + "\">";
    for (const named_drinker &d : drinkers)
        html += "<li>" + web_h(d.name.empty() ? d.uid : d.name) + "</li>";
    if (drinkers.empty())
        html += "<li class=\"empty\">" + nobody + "</li>";
    html += "</ul><p id=\"bus-state\" class=\"note\">";
    if (!web_bus_connected())
        html += away;
    return html + "</p>";
}

} // namespace

std::string web_name(const books_row &row, size_t first) {
    return books_full_name(row[first], row[first + 1]);
}

bool web_days(MYSQL *db, int count, std::vector<std::string> *days) {
    books_result r;
    if (books_db_run(db, "SELECT DATE_FORMAT(CURDATE(), '%Y-%m-%d')", {}, &r) != 0)
        return false;
    std::string today = books_first(r);
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    if (sscanf(today.c_str(), "%d-%u-%u", &y, &m, &d) != 3)
        return false;
    using namespace std::chrono;
    sys_days last = year_month_day{year{y}, month{m}, day{d}};
    for (int i = count - 1; i >= 0; i--) {
        year_month_day ymd{last - std::chrono::days{i}};
        char text[16];
        snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        days->push_back(text);
    }
    return true;
}

std::vector<long> web_cups_on(const std::vector<std::string> &days, const books_result &rows) {
    std::vector<long> cups(days.size(), 0);
    for (const books_row &row : rows.rows)
        for (size_t i = 0; i < days.size(); i++)
            if (days[i] == row[0].text)
                cups[i] = strtol(row[1].text.c_str(), nullptr, 10);
    return cups;
}

std::string web_cups_chart(const std::string &id, const std::string &caption,
                           const std::vector<std::string> &days, const std::vector<long> &cups) {
    std::string day_list;
    std::string cup_list;
    std::string rows;
    long total = 0;
    for (size_t i = 0; i < days.size(); i++) {
        day_list += (i ? "," : "") + days[i];
        cup_list += (i ? "," : "") + std::to_string(cups[i]);
        rows += "<tr><td>" + days[i] + "</td><td>" + std::to_string(cups[i]) + "</td></tr>";
        total += cups[i];
    }
    return "<figure><div class=\"chart-box\"><canvas id=\"" + web_h(id) +
           "\" class=\"cups-chart\" role=\"img\" aria-label=\"" + caption + "\" data-days=\"" +
           day_list + "\" data-cups=\"" + cup_list + "\" data-label=\"" + web_t("Cups") +
           "\"></canvas></div><figcaption>" +
           web_th("%s: %s.", caption.c_str(),
                  web_nf("%ld cup", "%ld cups", static_cast<unsigned long>(total), total).c_str()) +
           "</figcaption><details><summary>" + web_t("The figures") +
           "</summary><table class=\"figures\"><tr><th>" + web_t("Day") + "</th><th>" +
           web_t("Cups") + "</th></tr>" + rows + "</table></details></figure>";
}

void web_on_board(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    // A link with the read key: its cookie set (and the key out of the
    // address), or refused when it is not the key.
    if (web_has_param(req, "key") && v.sees < WEB_PUBLIC_BOARD) {
        web_need_view(&v, WEB_PUBLIC_BOARD);
        return;
    }
    if (v.sees < WEB_PUBLIC_NAMES) {
        web_send_page(&v, 200, "Cuptally",
                      "<p id=\"closed\">" +
                          web_t("The office's coffee page shows nothing without a login. "
                                "Drinkers open the private link a manager gave them; managers "
                                "log in.") +
                          "</p>");
        return;
    }
    bool balances_shown = v.sees >= WEB_PUBLIC_BOARD;
    MYSQL *db = web_db();
    books_result balances;
    books_result cups;
    std::vector<std::string> days;
    std::vector<named_drinker> drinkers;
    if (db == nullptr || !web_days(db, CHART_DAYS, &days) ||
        (balances_shown &&
         books_db_run(db,
                      "SELECT u.uid, u.first, u.last, "
                      "CAST(COALESCE(b.paid - b.spent, 0) AS DECIMAL(14,2)) AS balance "
                      "FROM user u LEFT JOIN balance b ON b.uid = u.uid "
                      "LEFT JOIN retired r ON r.uid = u.uid WHERE r.uid IS NULL "
                      "ORDER BY balance, u.uid",
                      {}, &balances) != 0) ||
        books_db_run(db,
                     "SELECT DATE_FORMAT(day, '%Y-%m-%d'), SUM(cups) FROM cups_day "
                     "WHERE day >= ? AND day <= ? GROUP BY day",
                     {days.front().c_str(), days.back().c_str()}, &cups) != 0 ||
        !drinkers_with_names(db, &drinkers)) {
        web_send_page(&v, 503, language_text("The board"),
                      "<p class=\"refused\">" +
                          web_t("The database cannot be reached just now; try again in a "
                                "minute.") +
                          "</p>");
        return;
    }
    std::string body = "<section><h2>" + web_t("Having coffee now") + "</h2>" +
                       drinkers_html(drinkers) + "</section>";
    if (balances_shown) {
        body += "<section><h2>" + web_t("Balances") + "</h2><p class=\"note\">" +
                web_tf("Debtors first; beyond a debt of %s marked.",
                       web_money_cents(web_config.debt_limit_cents).c_str()) +
                "</p><table id=\"balances\"><thead><tr><th>" + web_t("Name") +
                "</th><th class=\"money\">" + web_t("Balance") + "</th></tr></thead><tbody>";
        // A manager follows a name to the person's page; anyone else sees the
        // figure only.
        bool links = !v.manager.empty();
        for (const books_row &row : balances.rows) {
            const std::string &balance = row[3].text;
            bool over = cents_of(balance) < -web_config.debt_limit_cents;
            std::string name = web_h(web_name(row, 1).empty() ? row[0].text : web_name(row, 1));
            if (links)
                name = "<a href=\"/person?uid=" + web_q(row[0].text) + "\">" + name + "</a>";
            body += std::string("<tr") + (over ? " class=\"over-limit\"" : "") + "><td>" + name +
                    (over ? " <span class=\"mark\">" + web_t("over the limit") + "</span>" : "") +
                    "</td><td class=\"money\">" + web_h(web_money(balance)) + "</td></tr>";
        }
        body += "</tbody></table></section>";
    }
    body += "<section><h2>" + web_t("Cups per day") + "</h2>" +
            web_cups_chart("cups-office",
                           web_nf("The office's cups in the last %d day",
                                  "The office's cups in the last %d days", CHART_DAYS, CHART_DAYS),
                           days, web_cups_on(days, cups)) +
            "</section>";
    web_send_page(&v, 200, language_text("The board"), body);
}

void web_on_now(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (v.sees < WEB_PUBLIC_NAMES) {
        res.status = 403;
        web_content(res, "{\"error\":\"not shown without a login\"}", "application/json");
        return;
    }
    MYSQL *db = web_db();
    std::vector<named_drinker> drinkers;
    bool named = db != nullptr && drinkers_with_names(db, &drinkers);
    if (!named) {
        // Without the database the ids still say who it is.
        drinkers.clear();
        for (const web_drinker &d : web_drinkers_now())
            drinkers.push_back({d.uid, "", d.seconds_left});
    }
    json_t *list = json_array();
    for (const named_drinker &d : drinkers)
        json_array_append_new(list,
                              json_pack("{s:s%, s:s%, s:I}", "uid", d.uid.data(), d.uid.size(),
                                        "name", d.name.data(), d.name.size(), "seconds_left",
                                        static_cast<json_int_t>(d.seconds_left)));
    json_t *answer =
        json_pack("{s:o, s:b}", "drinkers", list, "connected", web_bus_connected() ? 1 : 0);
    // An id that is not UTF-8 cannot travel as JSON: it is left out rather
    // than the whole answer failing.
    char *text = answer != nullptr ? json_dumps(answer, JSON_COMPACT) : nullptr;
    web_content(res, text != nullptr ? text : "{\"drinkers\":[],\"connected\":false}",
                "application/json");
    free(text);
    json_decref(answer);
}
