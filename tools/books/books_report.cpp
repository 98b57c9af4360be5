// The books for a period: a report per person (cups, spent, paid, balance,
// debtors first) and the ledger rows as CSV for the accountant.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "books/books.h"

namespace {

constexpr const char *EARLIEST = "1000-01-01";
constexpr const char *LATEST = "9999-12-30";

} // namespace

int books_check_period(const char *from_text, const char *to_text, bool required, std::string *from,
                       std::string *to) {
    if (required && (from_text == nullptr || to_text == nullptr))
        return books_usage("export needs --from DATE and --to DATE");
    if ((from_text != nullptr && !books_check_date(from_text)) ||
        (to_text != nullptr && !books_check_date(to_text)))
        return books_usage("a date is YYYY-MM-DD, a day of the calendar");
    *from = from_text != nullptr ? from_text : EARLIEST;
    *to = to_text != nullptr ? to_text : LATEST;
    // Both are YYYY-MM-DD, so text order is day order.
    if (*from > *to)
        return books_usage("--from %s is after --to %s", from->c_str(), to->c_str());
    return BOOKS_OK;
}

namespace {

// Spreadsheets run a cell that begins with one of these as a formula; a
// name or note typed as "=HYPERLINK(...)" must stay text, so it gets the
// apostrophe that marks a text cell.
bool looks_like_formula(const std::string &text) {
    return !text.empty() && strchr("=+-@\t\r", text[0]) != nullptr;
}

// One field, quoted by RFC 4180 where it needs it.
void put_field(std::string *csv, const books_value &value, bool is_text, bool last) {
    std::string text = value.null ? "" : value.text;
    if (is_text && looks_like_formula(text))
        text.insert(0, "'");
    if (text.find_first_of(",\"\r\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char ch : text) {
            if (ch == '"')
                quoted += '"';
            quoted += ch;
        }
        text = quoted + "\"";
    }
    *csv += text;
    *csv += last ? "\r\n" : ",";
}

} // namespace

unsigned books_report_rows(MYSQL *db, const std::string &from, const std::string &to,
                           books_result *out) {
    // Everyone with a user row or a ledger row; retired users and ids without
    // a user row only while they have figures in the period or a balance.
    // The balance is the one at the end of the period.
    return books_db_run(
        db,
        "SELECT p.uid, u.first, u.last, "
        "COALESCE(SUM(t.sale > 0 AND t.time >= ?), 0) AS cups, "
        "CAST(COALESCE(SUM(IF(t.time >= ?, t.sale, 0)), 0) AS DECIMAL(14,2)) AS spent, "
        "CAST(COALESCE(SUM(IF(t.time >= ?, t.payment, 0)), 0) AS DECIMAL(14,2)) AS paid, "
        "CAST(COALESCE(SUM(t.payment), 0) - COALESCE(SUM(t.sale), 0) AS DECIMAL(14,2)) "
        "AS balance, "
        "CASE WHEN u.uid IS NULL THEN 'no such user' "
        "WHEN MAX(r.uid) IS NOT NULL THEN 'retired' ELSE '' END AS note "
        "FROM (SELECT uid FROM user UNION SELECT uid FROM transaction) p "
        "LEFT JOIN user u ON u.uid = p.uid LEFT JOIN retired r ON r.uid = p.uid "
        "LEFT JOIN transaction t ON t.uid = p.uid AND t.time < DATE_ADD(?, INTERVAL 1 DAY) "
        "GROUP BY p.uid, u.uid, u.first, u.last "
        "HAVING note = '' OR cups <> 0 OR spent <> 0 OR paid <> 0 OR balance <> 0 "
        "ORDER BY balance, p.uid",
        {from.c_str(), from.c_str(), from.c_str(), to.c_str()}, out);
}

std::string books_report_from(const std::string &to) {
    return to.size() == 10 ? to.substr(0, 8) + "01" : to;
}

int books_report(books_command *c) {
    // The web page's period too: the month up to the server's today, or up
    // to --to; --from alone runs to today.
    std::string today;
    if (c->from == nullptr || c->to == nullptr) {
        books_result day;
        if (books_db_run(c->db, "SELECT CURDATE()", {}, &day) != 0)
            return BOOKS_REFUSED;
        today = books_first(day);
    }
    std::string to_text = c->to != nullptr ? c->to : today;
    std::string from_text = c->from != nullptr ? c->from : books_report_from(to_text);
    std::string from;
    std::string to;
    int status = books_check_period(from_text.c_str(), to_text.c_str(), true, &from, &to);
    if (status != BOOKS_OK)
        return status;
    books_result r;
    if (books_report_rows(c->db, from, to, &r) != 0)
        return BOOKS_REFUSED;
    books_print_table(r, "");
    return BOOKS_OK;
}

int books_export_csv(MYSQL *db, const std::string &from, const std::string &to, std::string *csv) {
    books_result r;
    if (books_db_run(db,
                     "SELECT t.id, t.time, t.uid, u.first, u.last, t.payment, t.sale, t.note, "
                     "t.source, v.time AS voided, COALESCE(v.sale, v.payment) AS voided_amount, "
                     "v.note AS void_note FROM transaction t "
                     "LEFT JOIN user u ON u.uid = t.uid LEFT JOIN voided v ON v.id = t.id "
                     "WHERE t.time >= ? AND t.time < DATE_ADD(?, INTERVAL 1 DAY) "
                     "ORDER BY t.time, t.id",
                     {from.c_str(), to.c_str()}, &r) != 0)
        return BOOKS_REFUSED;
    // Which columns hold typed text (names, notes) rather than numbers and times.
    static constexpr std::array<bool, 12> TEXT = {false, false, true, true,  true,  false,
                                                  false, true,  true, false, false, true};
    if (r.columns.size() != TEXT.size())
        return books_refuse("internal error: the export has %zu columns", r.columns.size());
    // A byte order mark, so that spreadsheets read the names as UTF-8.
    *csv = "\xef\xbb\xbf";
    for (size_t i = 0; i < r.columns.size(); i++)
        put_field(csv, {false, r.columns[i]}, false, i + 1 == r.columns.size());
    for (const books_row &row : r.rows)
        for (size_t i = 0; i < row.size(); i++)
            put_field(csv, row[i], TEXT[i], i + 1 == row.size());
    return BOOKS_OK;
}

int books_export(books_command *c) {
    if (!c->csv)
        return books_usage("export writes CSV only: give --csv");
    std::string from;
    std::string to;
    int status = books_check_period(c->from, c->to, true, &from, &to);
    if (status != BOOKS_OK)
        return status;
    std::string csv;
    status = books_export_csv(c->db, from, to, &csv);
    if (status == BOOKS_OK)
        fwrite(csv.data(), 1, csv.size(), stdout);
    return status;
}
