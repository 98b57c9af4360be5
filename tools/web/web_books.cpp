// The manager's pages for the money: a user's ledger in pages, newest
// first, with payments and signed corrections and a void for each row, the
// report of a period, and the accountant's CSV export. The statements, the
// checks and the CSV are the admin tool's own.
#include "platform/log.h"
#include "web.h"

namespace {

std::string amount_cell(const books_row &row) {
    if (!row[3].null)
        return "sale " + row[3].text;
    if (!row[2].null)
        return "payment " + row[2].text;
    return "";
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
        web_send_page(&v, 503, "Ledger",
                      "<p class=\"refused\">The database cannot be reached.</p>");
        return;
    }
    std::string body = "<form method=\"get\" action=\"/manage/ledger\" id=\"pick-user\">"
                       "<label>User " +
                       web_uid_input("uid", uid) +
                       "</label><button>Show</button></form><p class=\"note\">Find an id on "
                       "the <a href=\"/manage/users\">users page</a>.</p>";
    books_user user;
    if (uid.empty() || !books_check_uid(uid.c_str(), false) ||
        books_find_user(db, uid.c_str(), &user) != 0) {
        if (!uid.empty())
            body += "<p class=\"refused\">No user " + web_h(uid) + ".</p>";
        web_send_page(&v, 200, "Ledger", body);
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
        web_send_page(&v, 503, "Ledger",
                      "<p class=\"refused\">The database cannot be reached.</p>");
        return;
    }
    body += "<h2>" + web_h(user.name.empty() ? user.uid : user.name) + " (" + web_h(user.uid) +
            ")</h2><p>Balance <strong id=\"balance\">" + web_h(balance) + "</strong></p>" +
            web_form(&v, "/manage/ledger", "id=\"pay\"") +
            "<input type=\"hidden\" name=\"action\" value=\"pay\">"
            "<input type=\"hidden\" name=\"uid\" value=\"" +
            web_h(user.uid) +
            "\"><label>Amount <input name=\"amount\" required inputmode=\"decimal\" "
            "placeholder=\"10.00 or -0.50\"></label>"
            "<label>Note <input name=\"note\" maxlength=\"255\" placeholder=\"cash\"></label>"
            "<button>Book it</button></form><p class=\"note\">A payment is an amount paid in; a "
            "correction has a sign (-0.50 takes 50 pence off the balance). A row that should "
            "never have been is voided.</p>"
            "<div class=\"scroll\"><table id=\"history\"><thead><tr><th>Id</th><th>Time</th>"
            "<th>Amount</th><th></th><th>Note</th><th>Source</th></tr></thead><tbody>";
    bool more = rows.rows.size() > static_cast<size_t>(WEB_PAGE_ROWS * 2);
    if (more)
        rows.rows.pop_back();
    // The void beside the amount, so that a phone shows it without scrolling.
    for (const books_row &row : rows.rows) {
        body += "<tr><td>" + web_h(row[0].text) + "</td><td>" + web_h(row[1].text) + "</td><td>" +
                web_h(amount_cell(row)) + "</td><td>";
        if (!row[6].null) {
            body += "voided " + web_h(row[6].text) + " (was " + web_h(row[7].text) + ")";
        } else if (!row[2].null || !row[3].null) {
            body += web_form(&v, "/manage/ledger", "class=\"inline void\"") +
                    "<input type=\"hidden\" name=\"action\" value=\"void\">"
                    "<input type=\"hidden\" name=\"uid\" value=\"" +
                    web_h(user.uid) + "\"><input type=\"hidden\" name=\"id\" value=\"" +
                    web_h(row[0].text) +
                    "\"><input name=\"note\" maxlength=\"255\" placeholder=\"why\">"
                    "<button>Void</button></form>";
        }
        body += "</td><td>" + web_h(row[4].text) + "</td><td>" + web_h(row[5].text) + "</td></tr>";
    }
    body +=
        "</tbody></table></div>" + web_pager("/manage/ledger?uid=" + web_q(user.uid), page, more);
    web_send_page(&v, 200, "Ledger", body);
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
        said = {BOOKS_USAGE, "No such change."};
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
        web_send_page(&v, 503, "Report",
                      "<p class=\"refused\">The database cannot be reached.</p>");
        return;
    }
    // This month unless the form says otherwise, as cuptally-admin report.
    std::string to = web_has_param(req, "to") ? web_param(req, "to") : today[0];
    std::string from = web_has_param(req, "from") ? web_param(req, "from") : books_report_from(to);
    std::string body = "<form method=\"get\" action=\"/manage/report\" id=\"period\">"
                       "<label>From <input type=\"date\" name=\"from\" value=\"" +
                       web_h(from) +
                       "\"></label><label>To <input type=\"date\" name=\"to\" value=\"" +
                       web_h(to) + "\"></label><button>Show</button></form>";
    std::string complaints;
    books_complaints = &complaints;
    std::string first;
    std::string last;
    books_result r;
    int status = books_check_period(from.c_str(), to.c_str(), true, &first, &last);
    if (status == BOOKS_OK && books_report_rows(db, first, last, &r) != 0)
        status = BOOKS_REFUSED;
    books_complaints = nullptr;
    if (status != BOOKS_OK) {
        body += "<p class=\"refused\">" + web_h(complaints) + "</p>";
        web_send_page(&v, 400, "Report", body);
        return;
    }
    body += "<p><a id=\"export\" href=\"/manage/export.csv?from=" + web_q(first) +
            "&amp;to=" + web_q(last) +
            "\">The ledger rows of these days as CSV</a>, for the accountant.</p>"
            "<div class=\"scroll\"><table "
            "id=\"report\"><thead><tr><th>Id</th><th>Name</th><th>Cups</th>"
            "<th class=\"money\">Spent</th><th class=\"money\">Paid</th>"
            "<th class=\"money\">Balance</th><th>Note</th></tr></thead><tbody>";
    for (const books_row &row : r.rows) {
        body += "<tr><td>" + web_h(row[0].text) + "</td><td>" + web_h(web_name(row, 1)) +
                "</td><td>" + web_h(row[3].text) + "</td><td class=\"money\">" +
                web_h(row[4].text) + "</td><td class=\"money\">" + web_h(row[5].text) +
                "</td><td class=\"money\">" + web_h(row[6].text) + "</td><td>" +
                web_h(row[7].text) + "</td></tr>";
    }
    body += "</tbody></table></div><p class=\"note\">Balances at the end of the last day; debtors "
            "first.</p>";
    web_send_page(&v, 200, "Report", body);
}

void web_on_export(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_manager(&v))
        return;
    MYSQL *db = web_db();
    std::string complaints;
    books_complaints = &complaints;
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
    if (status != BOOKS_OK) {
        web_send_page(
            &v, db == nullptr ? 503 : 400, "Export",
            "<p class=\"refused\">" +
                web_h(complaints.empty() ? "The database cannot be reached." : complaints) +
                "</p>");
        return;
    }
    web_log(PLATFORM_NOTICE, "%s: exported %s to %s", v.manager.c_str(), from.c_str(), to.c_str());
    web_header(res, "Content-Disposition",
               "attachment; filename=\"cuptally-" + from + "-" + to + ".csv\"");
    web_content(res, csv, "text/csv; charset=utf-8");
}
