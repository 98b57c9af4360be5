// The manager's pages for the money: a user's ledger in pages, newest
// first, with payments and signed corrections and a void for each row, the
// report of a period, and the accountant's CSV export. The statements, the
// checks and the CSV are the admin tool's own.
#include "platform/log.h"
#include "state/language.h"
#include "web.h"

namespace {

// HTML: "sale £0.50", "payment £10.00".
std::string amount_cell(const books_row &row) {
    if (!row[3].null)
        return web_tf("sale %s", web_money(row[3].text).c_str());
    if (!row[2].null)
        return web_tf("payment %s", web_money(row[2].text).c_str());
    return "";
}

// The report's note, one of the books' two words, in the page's language.
std::string report_note(const std::string &note) {
    if (note == "retired")
        return web_t("retired");
    if (note == "no such user")
        return web_t("no such user");
    return web_h(note);
}

void db_away(web_visit *v, const char *title) {
    web_send_page(v, 503, title,
                  "<p class=\"refused\">" + web_t("The database cannot be reached.") + "</p>");
}

} // namespace

void web_on_ledger(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    std::string uid = web_param(req, "uid");
    long page = web_page_number(req);
    MYSQL *db = web_db();
    if (db == nullptr) {
        db_away(&v, language_text("Ledger"));
        return;
    }
    std::string users_link = "<a href=\"/manage/users\">" + web_t("users page") + "</a>";
    std::string body = "<form method=\"get\" action=\"/manage/ledger\" id=\"pick-user\"><label>" +
                       web_t("User") + " " + web_uid_input("uid", uid) + "</label><button>" +
                       web_t("Show") + "</button></form><p class=\"note\">" +
                       web_th("Find an id on the %s.", users_link.c_str()) + "</p>";
    books_user user;
    if (uid.empty() || !books_check_uid(uid.c_str(), false) ||
        books_find_user(db, uid.c_str(), &user) != 0) {
        if (!uid.empty())
            body += "<p class=\"refused\">" + web_tf("No user %s.", uid.c_str()) + "</p>";
        web_send_page(&v, 200, language_text("Ledger"), body);
        return;
    }
    std::string balance;
    books_result rows;
    std::string sql = "SELECT t.id, t.time, t.payment, t.sale, t.note, t.source, v.time, "
                      "COALESCE(v.sale, v.payment) FROM transaction t LEFT JOIN voided v ON "
                      "v.id = t.id WHERE t.uid = ? ORDER BY t.time DESC, t.id DESC LIMIT " +
                      std::to_string(WEB_PAGE_ROWS * 2 + 1) + " OFFSET " +
                      std::to_string((page - 1) * WEB_PAGE_ROWS * 2);
    if (books_balance(db, user.uid.c_str(), &balance) != 0 ||
        books_db_run(db, sql.c_str(), {user.uid.c_str()}, &rows) != 0) {
        db_away(&v, language_text("Ledger"));
        return;
    }
    // The examples in the office's form, which the books read back.
    std::string ten = web_money_cents(1000);
    std::string less = web_money_cents(-50);
    std::string off = web_money_cents(50);
    std::string balance_html = "<strong id=\"balance\">" + web_h(web_money(balance)) + "</strong>";
    body += "<h2>" + web_h(user.name.empty() ? user.uid : user.name) + " (" + web_h(user.uid) +
            ")</h2><p>" + web_th("Balance %s", balance_html.c_str()) + "</p>" +
            web_form(&v, "/manage/ledger", "id=\"pay\"") +
            "<input type=\"hidden\" name=\"action\" value=\"pay\">"
            "<input type=\"hidden\" name=\"uid\" value=\"" +
            web_h(user.uid) + "\"><label>" + web_t("Amount") +
            " <input name=\"amount\" required inputmode=\"decimal\" placeholder=\"" +
            web_tf("%s or %s", ten.c_str(), less.c_str()) + "\"></label><label>" + web_t("Note") +
            " <input name=\"note\" maxlength=\"255\" placeholder=\"" + web_t("cash") +
            "\"></label><button>" + web_t("Book it") + "</button></form><p class=\"note\">" +
            web_tf("A payment is an amount paid in; a correction has a sign (%s takes %s off the "
                   "balance). A row that should never have been is voided.",
                   less.c_str(), off.c_str()) +
            "</p><div class=\"scroll\"><table id=\"history\"><thead><tr><th>" + web_t("Id") +
            "</th><th>" + web_t("Time") + "</th><th>" + web_t("Amount") + "</th><th></th><th>" +
            web_t("Note") + "</th><th>" + web_t("Source") + "</th></tr></thead><tbody>";
    bool more = rows.rows.size() > static_cast<size_t>(WEB_PAGE_ROWS * 2);
    if (more)
        rows.rows.pop_back();
    // The void beside the amount, so that a phone shows it without scrolling.
    for (const books_row &row : rows.rows) {
        body += "<tr><td>" + web_h(row[0].text) + "</td><td>" + web_h(row[1].text) + "</td><td>" +
                amount_cell(row) + "</td><td>";
        if (!row[6].null) {
            body +=
                web_tf("voided %s (was %s)", row[6].text.c_str(), web_money(row[7].text).c_str());
        } else if (!row[2].null || !row[3].null) {
            body += web_form(&v, "/manage/ledger", "class=\"inline void\"") +
                    "<input type=\"hidden\" name=\"action\" value=\"void\">"
                    "<input type=\"hidden\" name=\"uid\" value=\"" +
                    web_h(user.uid) + "\"><input type=\"hidden\" name=\"id\" value=\"" +
                    web_h(row[0].text) +
                    "\"><input name=\"note\" maxlength=\"255\" placeholder=\"" + web_t("why") +
                    "\"><button>" + web_t("Void") + "</button></form>";
        }
        body += "</td><td>" + web_h(row[4].text) + "</td><td>" + web_h(row[5].text) + "</td></tr>";
    }
    body +=
        "</tbody></table></div>" + web_pager("/manage/ledger?uid=" + web_q(user.uid), page, more);
    web_send_page(&v, 200, language_text("Ledger"), body);
}

void web_on_ledger_change(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v) || !web_need_post(&v))
        return;
    std::string action = web_param(req, "action");
    std::string uid = web_param(req, "uid");
    std::string note = web_param(req, "note");
    web_said said;
    if (action == "pay") {
        std::string amount = web_param(req, "amount");
        std::vector<const char *> args = {uid.c_str(), amount.c_str()};
        if (!note.empty())
            args.push_back(note.c_str());
        said = web_run(&v, books_pay, args);
    } else if (action == "void") {
        std::string id = web_param(req, "id");
        std::vector<const char *> args = {id.c_str()};
        if (!note.empty())
            args.push_back(note.c_str());
        said = web_run(&v, books_void, args);
    } else {
        said = {BOOKS_USAGE, language_text("No such change.")};
    }
    web_redirect(&v, "/manage/ledger?uid=" + web_q(uid), said.text, said.status != BOOKS_OK);
}

void web_on_report(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    MYSQL *db = web_db();
    std::vector<std::string> today;
    if (db == nullptr || !web_days(db, 1, &today)) {
        db_away(&v, language_text("Report"));
        return;
    }
    // This month unless the form says otherwise, as cuptally-admin report.
    std::string to = web_has_param(req, "to") ? web_param(req, "to") : today[0];
    std::string from = web_has_param(req, "from") ? web_param(req, "from") : books_report_from(to);
    std::string body = "<form method=\"get\" action=\"/manage/report\" id=\"period\"><label>" +
                       web_tc("period", "From") + " <input type=\"date\" name=\"from\" value=\"" +
                       web_h(from) + "\"></label><label>" + web_tc("period", "To") +
                       " <input type=\"date\" name=\"to\" value=\"" + web_h(to) +
                       "\"></label><button>" + web_t("Show") + "</button></form>";
    std::string complaints;
    books_complaints = &complaints;
    books_lines shown;
    books_shown = &shown;
    std::string first;
    std::string last;
    books_result r;
    int status = books_check_period(from.c_str(), to.c_str(), true, &first, &last);
    if (status == BOOKS_OK && books_report_rows(db, first, last, &r) != 0)
        status = BOOKS_REFUSED;
    books_complaints = nullptr;
    books_shown = nullptr;
    if (status != BOOKS_OK) {
        body += "<p class=\"refused\">" + web_h(shown.complaints) + "</p>";
        web_send_page(&v, 400, language_text("Report"), body);
        return;
    }
    std::string csv_link = "<a id=\"export\" href=\"/manage/export.csv?from=" + web_q(first) +
                           "&amp;to=" + web_q(last) + "\">" +
                           web_t("The ledger rows of these days as CSV") + "</a>";
    body += "<p>" + web_th("%s, for the accountant.", csv_link.c_str()) +
            "</p><div class=\"scroll\"><table id=\"report\"><thead><tr><th>" + web_t("Id") +
            "</th><th>" + web_t("Name") + "</th><th>" + web_t("Cups") +
            "</th><th class=\"money\">" + web_t("Spent") + "</th><th class=\"money\">" +
            web_t("Paid") + "</th><th class=\"money\">" + web_t("Balance") + "</th><th>" +
            web_t("Note") + "</th></tr></thead><tbody>";
    for (const books_row &row : r.rows) {
        body += "<tr><td>" + web_h(row[0].text) + "</td><td>" + web_h(web_name(row, 1)) +
                "</td><td>" + web_h(row[3].text) + "</td><td class=\"money\">" +
                web_h(web_money(row[4].text)) + "</td><td class=\"money\">" +
                web_h(web_money(row[5].text)) + "</td><td class=\"money\">" +
                web_h(web_money(row[6].text)) + "</td><td>" + report_note(row[7].text) +
                "</td></tr>";
    }
    body += "</tbody></table></div><p class=\"note\">" +
            web_t("Balances at the end of the last day; debtors first.") + "</p>";
    web_send_page(&v, 200, language_text("Report"), body);
}

void web_on_export(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    MYSQL *db = web_db();
    std::string complaints;
    books_complaints = &complaints;
    books_lines shown;
    books_shown = &shown;
    std::string from_text = web_param(req, "from");
    std::string to_text = web_param(req, "to");
    std::string from;
    std::string to;
    std::string csv;
    int status = BOOKS_REFUSED;
    if (db != nullptr)
        status = books_check_period(web_has_param(req, "from") ? from_text.c_str() : nullptr,
                                    web_has_param(req, "to") ? to_text.c_str() : nullptr, true,
                                    &from, &to);
    if (status == BOOKS_OK)
        status = books_export_csv(db, from, to, &csv);
    books_complaints = nullptr;
    books_shown = nullptr;
    if (status != BOOKS_OK) {
        web_send_page(&v, db == nullptr ? 503 : 400, language_text("Export"),
                      "<p class=\"refused\">" +
                          (shown.complaints.empty() ? web_t("The database cannot be reached.")
                                                    : web_h(shown.complaints)) +
                          "</p>");
        return;
    }
    web_log(PLATFORM_NOTICE, "%s: exported %s to %s", v.manager.c_str(), from.c_str(), to.c_str());
    web_header(res, "Content-Disposition",
               "attachment; filename=\"cuptally-" + from + "-" + to + ".csv\"");
    web_content(res, csv, "text/csv; charset=utf-8");
}
