// The web page's pages over HTTP on the real server and broker: names and
// notes shown as text wherever they appear; every change the pages offer
// is the admin tool's own, made through the page's restricted account,
// with the tool's words; start-up refusals; the live list from the bus; and
// the unknown tags the kiosks tell, given to a user by the tags page.
#include "web_test_support.h"

#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fixtures/mosquitto_fixture.h"

namespace {

using WebPages = web_test;

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The flash message of the page a change was sent back to.
std::string said_after(web_client *c, const web_answer &change) {
    if (change.status != 303)
        return "status " + std::to_string(change.status);
    web_answer page = web_get(c, change.header("Location"));
    size_t at = page.body.find("id=\"flash\"");
    if (at == std::string::npos)
        return "";
    size_t start = page.body.find('>', at) + 1;
    return page.body.substr(start, page.body.find("</p>", start) - start);
}

// Sends the form found by marker on page with fields; what the next page says.
std::string send(web_client *c, const std::string &page, const std::string &marker,
                 const std::string &action, const httplib::Params &fields) {
    web_answer p = web_get(c, page);
    httplib::Params form = web_form_fields(p.body, marker);
    if (form.empty())
        return "no form " + marker + " on " + page;
    return said_after(c, web_post(c, action, web_with(form, fields)));
}

TEST_F(WebPages, NamesNotesAndIdsAreTextOnEveryPage) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_TRUE(mariadb_exec(
        w.db, "INSERT INTO user VALUES ('<u>', '<script>alert(1)</script>', '\"><b>bold</b>');"
              "INSERT INTO tag VALUES (4711, '<u>');"
              "INSERT INTO transaction VALUES (0, NOW(), '<u>', 5.00, NULL, "
              "'<img src=x onerror=alert(2)>', 'cash&co');"
              "INSERT INTO transaction VALUES (0, NOW(), '<u>', NULL, 0.50, NULL, 'Cuptally')"));
    ASSERT_TRUE(web_start(&w));
    web_client c;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&c));
    for (const char *path :
         {"/", "/person?uid=%3Cu%3E", "/manage/users", "/manage/tags", "/manage/ledger?uid=%3Cu%3E",
          "/manage/report", "/manage/user?uid=%3Cu%3E", "/manage/users?q=%3Cscript%3E"}) {
        SCOPED_TRACE(path);
        web_answer a = web_get(&c, path);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_TRUE(has(a.body, "&lt;script&gt;alert(1)&lt;/script&gt;"));
        EXPECT_FALSE(has(a.body, "<script>alert"));
        EXPECT_FALSE(has(a.body, "<b>bold"));
        EXPECT_FALSE(has(a.body, "<img src=x"));
        EXPECT_FALSE(has(a.body, "<u>"));
        EXPECT_FALSE(has(a.body, "\"><b>"));
    }
    web_answer ledger = web_get(&c, "/manage/ledger?uid=%3Cu%3E");
    EXPECT_TRUE(has(ledger.body, "&lt;img src=x onerror=alert(2)&gt;"));
    EXPECT_TRUE(has(ledger.body, "cash&amp;co"));
    // Links carry the id escaped for their address.
    EXPECT_TRUE(has(web_get(&c, "/").body, "href=\"/person?uid=%3Cu%3E\""));
    EXPECT_TRUE(has(web_get(&c, "/manage/users").body, "href=\"/manage/user?uid=%3Cu%3E\""));
}

// Every change the pages offer, in order, through the page's own account:
// what the page then says (the admin tool's own line) and what the books
// then hold. Refusals change nothing.
TEST_F(WebPages, EveryChangeIsTheAdminToolsOwnThroughThePagesAccount) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client c;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&c));
    std::string paid_id;
    struct step {
        const char *name;
        const char *page;
        const char *marker;
        const char *action;
        httplib::Params fields;
        std::string says;  // the start of what the next page says
        const char *check; // a query, and what it must give
        std::string expect;
    };
    std::vector<step> steps = {
        {"add user",
         "/manage/users",
         "id=\"add-user\"",
         "/manage/users",
         {{"action", "add"}, {"uid", "nina"}, {"first", "Nina"}, {"last", ""}},
         "added user nina (Nina)",
         "SELECT first FROM user WHERE uid = 'nina'",
         "Nina"},
        {"a taken id",
         "/manage/users",
         "id=\"add-user\"",
         "/manage/users",
         {{"action", "add"}, {"uid", "jdoe"}, {"first", "J"}, {"last", "D"}},
         "user jdoe exists already (John Doe)",
         "SELECT COUNT(*) FROM user",
         "6"},
        {"rename",
         "/manage/user?uid=nina",
         "id=\"rename-user\"",
         "/manage/users",
         {{"action", "rename"}, {"uid", "nina"}, {"first", "Nina"}, {"last", "Novak"}},
         "renamed nina: Nina -&gt; Nina Novak",
         "SELECT last FROM user WHERE uid = 'nina'",
         "Novak"},
        {"give a tag",
         "/manage/tags",
         "id=\"add-tag\"",
         "/manage/tags",
         {{"action", "give"}, {"tag", "4243"}, {"uid", "nina"}},
         "tag 4243 given to nina (Nina Novak)",
         "SELECT uid FROM tag WHERE tagid = 4243",
         "nina"},
        {"a tag someone owns",
         "/manage/tags",
         "id=\"add-tag\"",
         "/manage/tags",
         {{"action", "give"}, {"tag", "1001"}, {"uid", "nina"}},
         "tag 1001 already belongs to jdoe (John Doe)",
         "SELECT uid FROM tag WHERE tagid = 1001",
         "jdoe"},
        {"a payment",
         "/manage/ledger?uid=nina",
         "id=\"pay\"",
         "/manage/ledger",
         {{"action", "pay"}, {"uid", "nina"}, {"amount", "20"}, {"note", "cash"}},
         "nina paid £20.00 (transaction ",
         "SELECT paid FROM balance WHERE uid = 'nina'",
         "20.00"},
        {"a correction",
         "/manage/ledger?uid=nina",
         "id=\"pay\"",
         "/manage/ledger",
         {{"action", "pay"}, {"uid", "nina"}, {"amount", "-0.50"}, {"note", "charged twice"}},
         "nina corrected by -£0.50 (transaction ",
         "SELECT paid FROM balance WHERE uid = 'nina'",
         "19.50"},
        {"an amount with three decimals",
         "/manage/ledger?uid=nina",
         "id=\"pay\"",
         "/manage/ledger",
         {{"action", "pay"}, {"uid", "nina"}, {"amount", "0.505"}},
         "an amount looks like 10 or £10.50",
         "SELECT COUNT(*) FROM transaction WHERE uid = 'nina'",
         "2"},
        {"a payment for nobody",
         "/manage/ledger?uid=nina",
         "id=\"pay\"",
         "/manage/ledger",
         {{"action", "pay"}, {"uid", "ghost"}, {"amount", "5"}},
         "no user ghost",
         "SELECT COUNT(*) FROM transaction WHERE uid = 'ghost'",
         "0"},
        {"a void",
         "/manage/ledger?uid=nina",
         "class=\"inline void\"",
         "/manage/ledger",
         {{"action", "void"}, {"uid", "nina"}, {"id", "@paid"}, {"note", "typed twice"}},
         "voided transaction ",
         "SELECT paid FROM balance WHERE uid = 'nina'",
         "-0.50"},
        {"a void again",
         "/manage/ledger?uid=nina",
         "id=\"pay\"",
         "/manage/ledger",
         {{"action", "void"}, {"uid", "nina"}, {"id", "@paid"}},
         "transaction @paid was voided already",
         "SELECT COUNT(*) FROM voided",
         "1"},
        {"an undo",
         "/person?uid=jdoe",
         "action=\"/person/undo\"",
         "/person/undo",
         {{"uid", "jdoe"}, {"id", sql("SELECT MAX(id) FROM transaction WHERE uid = 'jdoe'")}},
         "undid the cup of jdoe from ",
         "SELECT source FROM voided ORDER BY time DESC, id DESC LIMIT 1",
         "cuptally-web"},
        {"an undo of a cup too old",
         "/person?uid=mmuster",
         "id=\"balance\"",
         "/person/undo",
         {{"uid", "asmith"},
          {"id", sql("SELECT MAX(id) FROM transaction WHERE uid = 'asmith' AND sale > 0")}},
         "the last cup of asmith",
         "SELECT COUNT(*) FROM voided",
         "2"},
        {"retire",
         "/manage/user?uid=nina",
         "id=\"retire-user\"",
         "/manage/users",
         {{"action", "retire"}, {"uid", "nina"}},
         "retired nina (Nina Novak): tags 4243 removed; balance -£0.50 stays on the books",
         "SELECT COUNT(*) FROM tag WHERE uid = 'nina'",
         "0"},
        {"reinstate",
         "/manage/user?uid=nina",
         "id=\"retire-user\"",
         "/manage/users",
         {{"action", "reinstate"}, {"uid", "nina"}},
         "reinstated nina (Nina Novak)",
         "SELECT COUNT(*) FROM retired",
         "0"},
        {"take a tag away",
         "/manage/tags",
         "id=\"add-tag\"",
         "/manage/tags",
         {{"action", "remove"}, {"tag", "1005"}},
         "tag 1005 taken from mmuster",
         "SELECT COUNT(*) FROM tag WHERE tagid = 1005",
         "0"},
    };
    for (step &s : steps) {
        SCOPED_TRACE(s.name);
        for (auto &kv : s.fields)
            if (kv.second == "@paid")
                kv.second = paid_id;
        size_t at = s.says.find("@paid");
        if (at != std::string::npos)
            s.says.replace(at, 5, paid_id);
        std::string said = send(&c, s.page, s.marker, s.action, s.fields);
        EXPECT_EQ(said.rfind(s.says, 0), 0u) << said;
        EXPECT_EQ(sql(s.check), s.expect);
        if (std::string(s.name) == "a payment")
            paid_id = sql("SELECT MAX(id) FROM transaction WHERE uid = 'nina'");
    }
    // The page writes its rows as its own.
    EXPECT_EQ(sql("SELECT GROUP_CONCAT(DISTINCT source) FROM transaction WHERE uid = 'nina'"),
              "cuptally-web");
}

// Every browser offers brotli too; the library's brotli takes half a
// second for the board, its gzip a few milliseconds.
TEST_F(WebPages, PagesGoOutWithGzipWhateverElseTheBrowserOffers) {
    ASSERT_NO_FATAL_FAILURE(start());
    httplib::Client c(w.base);
    for (const char *path : {"/", "/static/chart.min.js", "/static/app.js", "/now.json"}) {
        SCOPED_TRACE(path);
        auto r = c.Get(path, {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
    }
    auto plain = c.Get("/", {{"Accept-Encoding", "br"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
    EXPECT_TRUE(has(plain->body, "John Doe"));
}

// Days whose kept cups (the sum of their slots in `cups_day`) differ from
// the ledger's count of sales above 0, and slots out of their range or
// below 0. 0 when the kept figures are right.
const char *const CUPS_DISAGREE =
    "SELECT (SELECT COUNT(*) FROM (SELECT d FROM (SELECT day d, cups kept, 0 counted FROM "
    "cups_day UNION ALL SELECT DATE(time), 0, 1 FROM transaction WHERE sale > 0) x GROUP BY d "
    "HAVING SUM(kept) <> SUM(counted)) y) + (SELECT COUNT(*) FROM cups_day WHERE cups < 0 OR "
    "slot > 15)";

// What other writers do to the ledger: sales on several days (many today,
// so that they spread over the slots), payments, sales of nothing, voids,
// cups moved between days, a void taken back, deletions.
const char *const CUPS_STEPS[] = {
    "INSERT INTO transaction (time, uid, payment, sale, note, source) SELECT NOW() - INTERVAL "
    "seq % 3 DAY, IF(seq % 2, 'jdoe', 'asmith'), NULL, 0.50, NULL, 'Cuptally' FROM seq_1_to_90",
    "INSERT INTO transaction VALUES (0, NOW() - INTERVAL 5 DAY, 'jdoe', 5.00, NULL, 'cash', "
    "'admin'), (0, NOW() - INTERVAL 5 DAY, 'jdoe', NULL, 0.00, 'free', 'admin'),"
    "(0, NOW() - INTERVAL 40 DAY, 'jdoe', NULL, 0.50, NULL, 'Cuptally')",
    "UPDATE transaction SET sale = 0 WHERE sale > 0 AND id % 7 = 0",
    "UPDATE transaction SET time = time - INTERVAL 4 DAY WHERE sale > 0 AND id % 11 = 0",
    "UPDATE transaction SET uid = 'jdoe' WHERE uid = 'asmith' AND id % 5 = 0",
    "UPDATE transaction SET sale = 0.50 WHERE sale = 0 AND id % 14 = 0",
    "DELETE FROM transaction WHERE sale > 0 AND id % 3 = 0",
    "DELETE FROM transaction WHERE payment IS NOT NULL",
    // Every cup of one day taken back: its slots go to 0, none below.
    "DELETE FROM transaction WHERE sale > 0 AND DATE(time) = CURDATE() - INTERVAL 1 DAY",
};

// The office's chart on the board: its days and their cups.
std::map<std::string, long> board_cups(web_client *c) {
    std::map<std::string, long> cups;
    web_answer board = web_get(c, "/");
    std::smatch m;
    if (board.status != 200 ||
        !std::regex_search(board.body, m,
                           std::regex("id=\"cups-office\"[^>]*data-days=\"([^\"]*)\" "
                                      "data-cups=\"([^\"]*)\"")))
        return cups;
    std::stringstream days(m[1].str());
    std::stringstream counts(m[2].str());
    std::string day;
    std::string count;
    while (std::getline(days, day, ',') && std::getline(counts, count, ','))
        cups[day] = std::stol(count);
    return cups;
}

// The same days counted in the ledger itself.
std::map<std::string, long> ledger_cups(const std::string &db,
                                        const std::map<std::string, long> &days) {
    std::map<std::string, long> cups;
    for (const auto &[day, shown] : days)
        cups[day] = std::stol(mariadb_query_value(
            db, "SELECT COUNT(*) FROM transaction WHERE sale > 0 AND DATE(time) = '" + day + "'"));
    return cups;
}

// The kept cups per day follow every writer's change of the ledger, and the
// board's chart shows for each day the ledger's count of its cups.
TEST_F(WebPages, TheBoardsCupsPerDayAreTheLedgersCountAfterEveryChange) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char *step : CUPS_STEPS) {
        sql(step);
        EXPECT_EQ(sql(CUPS_DISAGREE), "0") << step;
    }
    // Today's 30 sales landed on more than one slot.
    EXPECT_GT(std::stol(sql("SELECT COUNT(*) FROM cups_day WHERE day = CURDATE()")), 1);
    web_client c;
    open(&c);
    std::map<std::string, long> shown = board_cups(&c);
    ASSERT_EQ(shown.size(), 30u);
    EXPECT_EQ(shown, ledger_cups(w.db, shown));
    EXPECT_GT(shown.rbegin()->second, 0) << "today has cups";
    EXPECT_EQ(shown[sql("SELECT CURDATE() - INTERVAL 1 DAY")], 0) << "every cup deleted";
}

// A database with the table of one row a day and its old triggers, with
// cups in it: the upgrade brings it to slots, keeps every day's count (and
// counts afresh one that had gone wrong), and may be run again; the new
// triggers keep the counts from there on.
TEST_F(WebPages, TheUpgradeSpreadsTheOneRowADayTableOverSlots) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    std::ifstream in(CUPTALLY_SOURCE_DIR "/db/upgrade-web.sql");
    std::stringstream script;
    script << in.rdbuf();
    ASSERT_FALSE(script.str().empty());
    ASSERT_TRUE(mariadb_exec(
        w.db,
        "DROP TRIGGER transaction_cups_insert; DROP TRIGGER transaction_cups_update_new;"
        "DROP TRIGGER transaction_cups_update; DROP TRIGGER transaction_cups_delete;"
        "DROP TABLE cups_day;"
        "CREATE TABLE cups_day (day DATE NOT NULL, cups INT NOT NULL DEFAULT 0, "
        "PRIMARY KEY (day)) ENGINE=InnoDB;"
        "INSERT INTO cups_day SELECT DATE(time), COUNT(*) FROM transaction WHERE sale > 0 "
        "GROUP BY DATE(time);"
        "CREATE TRIGGER transaction_cups_insert AFTER INSERT ON transaction FOR EACH ROW "
        "INSERT INTO cups_day (day, cups) SELECT DATE(NEW.time), 1 FROM DUAL WHERE NEW.sale > 0 "
        "ON DUPLICATE KEY UPDATE cups = cups + 1;"
        "CREATE TRIGGER transaction_cups_update AFTER UPDATE ON transaction FOR EACH ROW "
        "INSERT INTO cups_day (day, cups) SELECT DATE(OLD.time), -1 FROM DUAL "
        "WHERE OLD.sale > 0 AND NOT (NEW.sale > 0 AND DATE(NEW.time) = DATE(OLD.time)) "
        "UNION ALL SELECT DATE(NEW.time), 1 FROM DUAL "
        "WHERE NEW.sale > 0 AND NOT (OLD.sale > 0 AND DATE(NEW.time) = DATE(OLD.time)) "
        "ON DUPLICATE KEY UPDATE cups = cups + VALUES(cups);"
        "CREATE TRIGGER transaction_cups_delete AFTER DELETE ON transaction FOR EACH ROW "
        "UPDATE cups_day SET cups = cups - 1 WHERE day = DATE(OLD.time) AND OLD.sale > 0;"));
    sql(CUPS_STEPS[0]);
    sql(CUPS_STEPS[2]);
    // A day counted wrong (as a count made while sales went on may be).
    sql("UPDATE cups_day SET cups = cups + 3 WHERE day = CURDATE() - INTERVAL 2 DAY");
    std::string before = sql("SELECT GROUP_CONCAT(CONCAT(d, '=', n) ORDER BY d) FROM (SELECT "
                             "DATE(time) d, COUNT(*) n FROM transaction WHERE sale > 0 GROUP BY "
                             "d) x");
    for (int run = 0; run < 2; run++) {
        ASSERT_TRUE(mariadb_exec(w.db, script.str()));
        EXPECT_EQ(sql(CUPS_DISAGREE), "0") << "run " << run;
    }
    EXPECT_EQ(sql("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM "
                  "information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = DATABASE() AND "
                  "TABLE_NAME = 'cups_day' AND CONSTRAINT_NAME = 'PRIMARY'"),
              "day,slot");
    EXPECT_EQ(sql("SELECT GROUP_CONCAT(CONCAT(day, '=', n) ORDER BY day) FROM (SELECT day, "
                  "SUM(cups) n FROM cups_day GROUP BY day HAVING n > 0) x"),
              before);
    for (size_t i = 1; i < std::size(CUPS_STEPS); i++) {
        sql(CUPS_STEPS[i]);
        EXPECT_EQ(sql(CUPS_DISAGREE), "0") << CUPS_STEPS[i];
    }
    sql(CUPS_STEPS[0]);
    EXPECT_GT(std::stol(sql("SELECT COUNT(*) FROM cups_day WHERE day = CURDATE()")), 1);
    ASSERT_TRUE(mariadb_exec(w.db, script.str()));
    EXPECT_EQ(sql(CUPS_DISAGREE), "0") << "run 3";
    // The page's account reads the table as before.
    ASSERT_TRUE(web_start(&w));
    web_client c;
    open(&c);
    std::map<std::string, long> shown = board_cups(&c);
    ASSERT_EQ(shown.size(), 30u);
    EXPECT_EQ(shown, ledger_cups(w.db, shown));
}

// The office's language and money: a person reads the page's words and
// what a change says in the configuration's language, with amounts in its
// currency, and types amounts in that form; the log and the audit, which
// operators and scripts read, stay in English (with the office's amounts,
// as cuptally-admin prints them), and the export stays plain.
TEST_F(WebPages, APersonReadsTheOfficesLanguageTheLogAndTheAuditStayEnglish) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    struct office {
        const char *config;
        const char *lang;
        const char *board;   // the board's heading
        const char *typed;   // 2.50 as a person there types it
        const char *amount;  // ... and as the page writes it
        const char *paid;    // what the page says, up to the transaction's number
        const char *refused; // an amount that is none
    };
    const office offices[] = {
        {"language de\ncurrency 0,00_\xE2\x82\xAC\n", "de",
         "\xC3\x9C"
         "bersicht",
         "2,50 \xE2\x82\xAC", "2,50 \xE2\x82\xAC", "jdoe hat 2,50 \xE2\x82\xAC gezahlt (Buchung ",
         "ein Betrag sieht aus wie 10 oder 10,50 \xE2\x82\xAC"},
        {"language fr\ncurrency CHF_0.00\n", "fr", "Le tableau", "CHF 2.50", "CHF 2.50",
         "jdoe a pay\xC3\xA9 CHF 2.50 (op\xC3\xA9ration ",
         "un montant s&#39;\xC3\xA9"
         "crit 10 ou CHF 10.50"},
    };
    for (const office &o : offices) {
        SCOPED_TRACE(o.lang);
        w.extra = o.config;
        ASSERT_TRUE(web_start(&w));
        web_client c;
        open(&c);
        ASSERT_EQ(web_login(&c, MANAGER, MANAGER_PASSWORD), 303);
        std::string board = web_get(&c, "/").body;
        EXPECT_TRUE(has(board, std::string("<html lang=\"") + o.lang + "\">"));
        EXPECT_TRUE(has(board, std::string("<h1>") + o.board + "</h1>"));
        std::string said = send(&c, "/manage/ledger?uid=jdoe", "id=\"pay\"", "/manage/ledger",
                                {{"action", "pay"}, {"uid", "jdoe"}, {"amount", o.typed}});
        EXPECT_EQ(said.rfind(o.paid, 0), 0u) << said;
        std::string id = sql("SELECT MAX(id) FROM transaction WHERE uid = 'jdoe'");
        EXPECT_EQ(sql("SELECT payment FROM transaction WHERE id = " + id), "2.50");
        std::string english = std::string("jdoe paid ") + o.amount + " (transaction " + id + ")";
        EXPECT_GE(
            web_wait_line(&w, "alice: " + std::regex_replace(english, std::regex("[().]"), "\\$&")),
            0);
        EXPECT_EQ(sql("SELECT what FROM audit ORDER BY id DESC LIMIT 1").rfind(english, 0), 0u);
        said = send(&c, "/manage/ledger?uid=jdoe", "id=\"pay\"", "/manage/ledger",
                    {{"action", "pay"}, {"uid", "jdoe"}, {"amount", "zehn"}});
        EXPECT_EQ(said.rfind(o.refused, 0), 0u) << said;
        EXPECT_GE(web_wait_line(&w, "alice: refused: an amount looks like 10 or "), 0);
        // The payment's row of the accountant's file: a full stop, no symbol.
        std::string csv = web_get(&c, "/manage/export.csv?from=2000-01-01&to=2999-12-31").body;
        size_t row = csv.find("\n" + id + ",");
        ASSERT_NE(row, std::string::npos) << csv;
        EXPECT_TRUE(has(csv.substr(row, csv.find('\n', row + 1) - row), ",jdoe,John,Doe,2.50,,"))
            << csv;
        EXPECT_EQ(web_stop(&w), 0);
        web_release(&w);
    }
}

TEST_F(WebPages, StartUpRefusesWhatItCannotUseAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    struct refusal {
        const char *name;
        std::string extra; // configuration lines after the fixture's
        const char *sql;   // done to the database first, or null
        const char *says;
    };
    const refusal cases[] = {
        {"a port beyond 65535", "web-port 70000\n", nullptr, "web-port: not a number 0 to 65535"},
        {"a certificate without a key", "web-tls-cert /etc/ssl/certs/ca-certificates.crt\n",
         nullptr, "web-tls-cert and web-tls-key go together"},
        {"certificate files that are none",
         "web-tls-cert /nonexistent/c\nweb-tls-key /nonexistent/k\n", nullptr,
         "cannot use web-tls-cert /nonexistent/c with web-tls-key /nonexistent/k"},
        {"a short read key", "web-read-key short\n", nullptr, "web-read-key: at least 16"},
        {"a debt limit in words", "web-debt-limit ten\n", nullptr, "web-debt-limit: not an amount"},
        {"a currency that is no form", "currency EUR\n", nullptr,
         "currency: not a form like \xC2\xA3"
         "0\\.00, 0,00_\xE2\x82\xAC or CHF_0\\.00"},
        {"a language without its catalogue", "language sv\n", nullptr,
         "language: no catalogue of that language"},
        // The name becomes part of a path: a name of another form is none.
        {"a language that is a path", "language ../../../tmp/x\n", nullptr,
         "language: no catalogue of that language"},
        // An address of no machine here (TEST-NET-1): nothing is opened to
        // the network, and the warning comes before the listen fails.
        {"an address beyond loopback without HTTPS", "web-listen 192.0.2.1\n", nullptr,
         "warning: web-listen 192\\.0\\.2\\.1 without web-tls-cert: passwords and sessions "
         "cross the network in the clear(.|\\n)*cannot listen on 192\\.0\\.2\\.1"},
        {"the wrong password", "web-mysql-password not-the-password\n", nullptr,
         "cannot connect to the database at 127\\.0\\.0\\.1: Access denied for user "
         "'cuptally_web'"},
        {"an empty server in mysql-host", "mysql-host 127.0.0.1,,db2\n", nullptr,
         "mysql-host: not host\\[:port\\], comma-separated"},
        {"a port beyond 65535 in mysql-host", "mysql-host 127.0.0.1:70000\n", nullptr,
         "mysql-host: not host\\[:port\\]"},
        // Last: it leaves the database without the table.
        {"no cups_day", "", "DROP TABLE cups_day",
         "cannot read table cups_day \\(1146\\): run /.*/db/upgrade-web\\.sql"},
    };
    for (const refusal &r : cases) {
        SCOPED_TRACE(r.name);
        web_server attempt;
        attempt.db = w.db;
        attempt.extra = r.extra;
        if (r.sql != nullptr) {
            ASSERT_TRUE(mariadb_exec(w.db, r.sql));
        }
        std::string said;
        EXPECT_EQ(web_run_to_exit(&attempt, &said), 1);
        EXPECT_TRUE(std::regex_search(said, std::regex(r.says))) << said;
        EXPECT_FALSE(has(said, "not-the-password")) << "a password was shown";
        web_release(&attempt);
    }
}

// Whether this process's user namespace maps the user id (a container may
// map only a few).
bool uid_mapped(unsigned uid) {
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0, outside = 0, count = 0;
    while (map >> inside >> outside >> count)
        if (uid >= inside && uid - inside < count)
            return true;
    return false;
}

// Each thread the page needs, refused in turn by a process limit (a
// unit's LimitNPROC): the bus's loop, the server library's own, the head
// limit's, the logins', the one that waits for SIGTERM. Every start that
// cannot have them all says why at error priority and ends with status 1,
// never by a signal; with enough room it serves and stops on SIGTERM. The
// limit counts a user's threads, and root has none: the page runs as a
// user id nobody else has, so that only its own threads count.
TEST_F(WebPages, EveryThreadRefusedInTurnIsATextAndStatusOne) {
    if (geteuid() != 0 || access("/usr/bin/prlimit", X_OK) != 0 ||
        access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, prlimit and setpriv to run the page under a process limit";
    unsigned uid = 3000000 + static_cast<unsigned>(getpid());
    if (!uid_mapped(uid))
        GTEST_SKIP() << "user id " << uid << " has no mapping in this user namespace";
    ASSERT_NO_FATAL_FAILURE(prepare());
    std::map<std::string, int> refusals; // each refusal's text, and how often
    int started = 0;
    for (int threads = 1; threads <= 12; threads++) {
        SCOPED_TRACE("at most " + std::to_string(threads) + " threads");
        web_server attempt;
        attempt.db = w.db;
        attempt.journal_stream = true;
        char dir[] = "/tmp/cuptally-web-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        attempt.dir = dir;
        // The configuration is the page's user's own, as under its unit.
        attempt.program = attempt.dir + "/limited";
        {
            std::ofstream out(attempt.program);
            out << "#!/bin/sh\n"
                << "chown " << uid << " \"$2\" && chmod 0711 \"$(dirname \"$2\")\" || exit 126\n"
                << "exec /usr/bin/prlimit --nproc=" << threads
                << " /usr/bin/setpriv --reuid=" << uid << " --regid=" << uid << " --clear-groups "
                << CUPTALLY_BINARY_DIR << "/tools/web/cuptally-web \"$@\"\n";
        }
        ASSERT_EQ(chmod(attempt.program.c_str(), 0755), 0);
        ASSERT_TRUE(web_spawn(&attempt));
        bool listening = web_wait_line(&attempt, "listening on http://") >= 0;
        int status = web_stop(&attempt);
        std::string said = web_log_text(&attempt);
        web_release(&attempt);
        long refused = -1;
        {
            std::lock_guard<std::mutex> g(attempt.lock);
            for (size_t i = 0; i < attempt.lines.size() && refused < 0; i++)
                if (attempt.lines[i].rfind("<3>", 0) == 0)
                    refused = static_cast<long>(i);
            if (refused >= 0)
                refusals[attempt.lines[static_cast<size_t>(refused)]]++;
        }
        if (refused < 0) {
            EXPECT_TRUE(listening) << said;
            EXPECT_EQ(status, 0) << said;
            started++;
        } else {
            EXPECT_EQ(status, 1) << said;
        }
    }
    std::string texts;
    for (const auto &[text, count] : refusals)
        texts += "  " + text + " (" + std::to_string(count) + ")\n";
    EXPECT_GT(started, 0) << texts;
    EXPECT_GE(refusals.size(), 4u) << texts;
}

// Under systemd each line says its priority, as the kiosk's do: what
// needs a look (a refused start, a failed login) above what only tells.
TEST_F(WebPages, UnderSystemdEachLineCarriesItsPriority) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    w.journal_stream = true;
    ASSERT_TRUE(web_start(&w));
    EXPECT_GE(web_wait_line(&w, "^<5>cuptally-web: listening on "), 0);
    web_client c;
    open(&c);
    EXPECT_EQ(web_login(&c, MANAGER, "not the password"), 401);
    EXPECT_GE(web_wait_line(&w, "^<4>cuptally-web: login as alice from 127\\.0\\.0\\.1 failed$"),
              0);
    ASSERT_EQ(web_login(&c, MANAGER, MANAGER_PASSWORD), 303);
    EXPECT_GE(web_wait_line(&w, "^<5>cuptally-web: alice logged in from "), 0);
    EXPECT_EQ(send(&c, "/manage/ledger?uid=jdoe", "id=\"pay\"", "/manage/ledger",
                   {{"action", "pay"}, {"uid", "jdoe"}, {"amount", "1"}})
                  .rfind("jdoe paid £1.00", 0),
              0u);
    EXPECT_GE(web_wait_line(&w, "^<5>cuptally-web: alice: jdoe paid £1\\.00 "), 0);
    web_server refused;
    refused.db = w.db;
    refused.journal_stream = true;
    refused.extra = "web-public everything\n";
    std::string said;
    EXPECT_EQ(web_run_to_exit(&refused, &said), 1);
    EXPECT_TRUE(has(said, "<3>cuptally-web: ")) << said;
    EXPECT_TRUE(has(said, "web-public: board, names or nothing")) << said;
    web_release(&refused);
}

// mysql-host as the kiosk reads it: several servers of a cluster, each with
// its port or mysql-port, tried in order.
TEST_F(WebPages, TheServersOfMysqlHostAreTriedInOrder) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    // Nothing listens on port 1: the first server is away, the second is the
    // test server (on mysql-port, the fixture's).
    w.extra = "mysql-host 127.0.0.1:1,[::1]:1,127.0.0.1\n";
    ASSERT_TRUE(web_start(&w));
    EXPECT_GE(web_wait_line(&w, "cannot connect to the database at 127\\.0\\.0\\.1: "), 0);
    web_client c;
    open(&c);
    web_answer board = web_get(&c, "/");
    EXPECT_EQ(board.status, 200);
    EXPECT_TRUE(has(board.body, "John Doe"));
}

// Waits (real time, generous) until the live list's answer holds text.
bool now_shows(web_client *c, const std::string &text, bool present = true, int timeout_s = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (has(web_get(c, "/now.json").body, text) == present)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class WebBus : public web_test {
  protected:
    mosquitto_fixture broker{};
    void SetUp() override {
        ASSERT_TRUE(mosquitto_fixture_start(&broker));
        w.bus_url = mosquitto_fixture_url(&broker, "cuptally/coffee");
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_GE(web_wait_line(&w, "event bus: connected"), 0);
    }
    void TearDown() override {
        web_test::TearDown();
        mosquitto_fixture_release(&broker);
    }
    bool publish(const char *topic, const std::string &payload) {
        return mosquitto_fixture_publish(&broker, topic, payload.data(), payload.size());
    }
};

TEST_F(WebBus, TheLiveListFollowsTheAnnouncementsAsTheKioskDoes) {
    web_client c;
    open(&c);
    // The subscription may still be on its way: announce until it is heard.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool heard = false;
    while (!heard && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(publish("cuptally/coffee", R"({"RodadoVere":"jdoe","TIMEOUT":10})"));
        heard = now_shows(&c, "\"uid\":\"jdoe\"", true, 2);
    }
    ASSERT_TRUE(heard);
    EXPECT_TRUE(has(web_get(&c, "/now.json").body, "\"name\":\"John Doe\""));
    // As the kiosk's subscriptions take them: a TIMEOUT of 0, of another
    // type, or none at all lists nobody; ids are cut to 8 characters; more
    // than an hour holds an hour; what is no announcement is passed over.
    const char *payloads[] = {
        R"({"RodadoVere":"asmith","TIMEOUT":5})",          R"({"RodadoVere":"bnew","TIMEOUT":0})",
        R"({"RodadoVere":"guest","TIMEOUT":"10"})",        R"({"RodadoVere":"nobody"})",
        R"({"RodadoVere":"averyverylongid","TIMEOUT":5})", "not json",
        R"({"RodadoVere":"mmuster","TIMEOUT":600})",
    };
    for (const char *p : payloads)
        ASSERT_TRUE(publish("cuptally/coffee", p));
    ASSERT_TRUE(now_shows(&c, "\"uid\":\"mmuster\""));
    std::string now = web_get(&c, "/now.json").body;
    EXPECT_TRUE(has(now, "\"uid\":\"asmith\""));
    EXPECT_TRUE(has(now, "\"uid\":\"averyver\""));
    EXPECT_FALSE(has(now, "\"uid\":\"bnew\""));
    EXPECT_FALSE(has(now, "\"uid\":\"guest\""));
    EXPECT_FALSE(has(now, "\"uid\":\"nobody\""));
    EXPECT_TRUE(std::regex_search(now, std::regex("\"mmuster\",\"name\":\"[^\"]*\","
                                                  "\"seconds_left\":3[0-9]{3}")))
        << "held an hour at most: " << now;
    EXPECT_TRUE(has(now, "\"connected\":true"));
    EXPECT_TRUE(has(web_get(&c, "/").body, "<li>Alice Smith</li>"));
    ASSERT_TRUE(publish("cuptally/coffee", R"({"RodadoVere":"jdoe","CANCEL":1})"));
    EXPECT_TRUE(now_shows(&c, "\"uid\":\"jdoe\"", false));
}

TEST_F(WebBus, AnUnknownTagToldByAKioskIsGivenToAUserByAClick) {
    web_client c;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&c));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string tags;
    while (std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(publish("cuptally/coffee/unknown-tag", R"({"tag":"x"})"));
        ASSERT_TRUE(publish("cuptally/coffee/unknown-tag", R"({"tag":"18446744073709551615"})"));
        tags = web_get(&c, "/manage/tags").body;
        if (has(tags, "<td>18446744073709551615</td>"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(has(tags, "<td>18446744073709551615</td>")) << tags;
    EXPECT_FALSE(has(tags, "<td>x</td>"));
    httplib::Params form = web_form_fields(tags, "class=\"inline give\"");
    web_answer give = web_post(
        &c, "/manage/tags",
        web_with(form, {{"action", "give"}, {"tag", "18446744073709551615"}, {"uid", "bnew"}}));
    EXPECT_EQ(said_after(&c, give), "tag 18446744073709551615 given to bnew (Bob Newman)");
    EXPECT_EQ(sql("SELECT uid FROM tag WHERE tagid = 18446744073709551615"), "bnew");
    EXPECT_FALSE(has(web_get(&c, "/manage/tags").body, "class=\"inline give\""));
}

} // namespace
