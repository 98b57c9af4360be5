// The books as the office and its accountant read them: the user list, a
// person's history, a month's report, the CSV export read back by a real
// CSV reader, the undo limit from the kiosk's configuration, and the
// upgrade of a database made before the admin tool's tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <jansson.h>

#include "admin_harness.h"
#include "books/books.h"
#include "fixtures/mariadb_fixture.h"

namespace {

// Each test makes a database of its own and fills it with fixed rows, by SQL or through the admin
// tool's own commands. It then runs the tool with admin_run and holds the exit status, the output
// and sometimes the tables against exact text, with balances worked out by hand from the inserted
// rows. Times the tool stamps itself cannot be known beforehand, so the tests read them back from
// the database and splice them into the expected text. For the export, the output goes through a
// file to Python and comes back as JSON, so an independent reader judges the quoting.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of a CSV file as Python's csv module reads it, as JSON.
std::string python_csv_rows(const std::string &path) {
    // The script stands in single quotes for the shell, so it uses only double quotes itself, and
    // the path must hold no single quote. newline="" leaves the line ends to the csv module,
    // utf-8-sig drops the byte order mark that would otherwise stick to the first heading, and
    // strict=True turns bad quoting into an error instead of a guess.
    std::string cmd = "python3 -c 'import csv, json, sys\n"
                      "with open(sys.argv[1], newline=\"\", encoding=\"utf-8-sig\") as f:\n"
                      "    print(json.dumps(list(csv.reader(f, strict=True))))' '" +
                      path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    // An empty string is no JSON, so the caller's json_loads gives null and its assertion stops
    // the test there.
    if (p == nullptr)
        return "";
    std::string out;
    char buf[4096];
    size_t n;
    // fread does not terminate the buffer, so the append goes by the count n.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for Python and gives its exit status, which is not 0 when the reader raised an
    // error. This is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(pclose(p), 0) << out;
    return out;
}

TEST(AdminBooks, UsersListsTheActiveWithCupsAsTheKioskCountsThem) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(mariadb_exec(
        db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe'), ('old', 'Olga', NULL), "
            "('bnew', NULL, NULL);"
            "INSERT INTO retired VALUES ('old', NOW());"
            "INSERT INTO transaction VALUES (0, NOW(), 'jdoe', 10.00, NULL, NULL, 'x'),"
            "(0, NOW(), 'jdoe', NULL, 0.50, NULL, 'Cuptally'),"
            "(0, NOW(), 'jdoe', NULL, 0.00, NULL, 'Cuptally'),"
            "(0, NOW() - INTERVAL 2 DAY, 'jdoe', NULL, 0.50, NULL, 'Cuptally'),"
            "(0, NOW(), 'old', 1.00, NULL, NULL, 'x')"));
    // A payment and a voided (zeroed) sale today are no cups.
    admin_run_result r = admin_run(db, "users");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "uid\tfirst\tlast\tbalance\tcups_today\n"
                     "bnew\t\t\t0.00\t0\n"
                     "jdoe\tJohn\tDoe\t9.00\t1\n");
    r = admin_run(db, "users --all");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nold\tOlga\t\t1.00\t0\t20"), std::string::npos) << r.out;
}

TEST(AdminBooks, HistoryShowsEveryRowWithItsVoid) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(mariadb_exec(
        db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
            "INSERT INTO transaction VALUES "
            "(1, '2024-03-01 09:00:00', 'jdoe', 20.00, NULL, 'cash', 'cuptally-admin'),"
            "(2, '2024-03-01 10:00:00', 'jdoe', NULL, 0.50, NULL, 'Cuptally'),"
            "(3, '2024-03-01 10:00:05', 'jdoe', NULL, 0.50, NULL, 'Cuptally')"));
    // The void is made by the tool, not by SQL, so the history is read from what the void command
    // really leaves behind.
    ASSERT_EQ(admin_run(db, "void 3 'touched twice'").status, 0);
    admin_run_result r = admin_run(db, "history jdoe");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string voided = mariadb_query_value(db, "SELECT time FROM voided WHERE id = 3");
    // The voided cup keeps its line: its sale now reads 0.00, and the 0.50 it had stands under
    // voided_amount. Missing payments, sales and notes come out as empty fields here, not as the
    // word NULL that the user list prints for a missing name.
    EXPECT_EQ(r.out, "id\ttime\tpayment\tsale\tnote\tsource\tvoided\tvoided_amount\n"
                     "1\t2024-03-01 09:00:00\t20.00\t\tcash\tcuptally-admin\t\t\n"
                     "2\t2024-03-01 10:00:00\t\t0.50\t\tCuptally\t\t\n"
                     "3\t2024-03-01 10:00:05\t\t0.00\t\tCuptally\t" +
                         voided + "\t0.50\n");
    r = admin_run(db, "history jdoe --limit 1");
    // The text after the heading's line end starts with the id, so the one row kept is the latest,
    // 3. The two line ends counted next are the heading's and that row's.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, 2), "3\t");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST(AdminBooks, AMonthsReportPutsDebtorsFirst) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(mariadb_exec(
        db, "INSERT INTO user VALUES ('a', 'Ann', 'A'), ('b', 'Bob', 'B'), ('c', 'Cy', 'C'),"
            "('d', 'Dan', 'D'), ('e', 'Eve', 'E');"
            "INSERT INTO retired VALUES ('c', '2024-02-01'), ('d', '2024-02-01');"
            "INSERT INTO transaction VALUES "
            "(0, '2024-02-10 12:00:00', 'a', 1.00, NULL, NULL, 'x'),"
            "(0, '2024-03-05 12:00:00', 'a', NULL, 0.50, NULL, 'Cuptally'),"
            "(0, '2024-03-06 12:00:00', 'a', NULL, 0.50, NULL, 'Cuptally'),"
            "(0, '2024-03-07 12:00:00', 'a', NULL, 0.50, NULL, 'Cuptally'),"
            "(0, '2024-03-08 12:00:00', 'a', NULL, 0.00, NULL, 'Cuptally'),"
            "(0, '2024-04-01 00:00:00', 'a', NULL, 0.50, NULL, 'Cuptally'),"
            "(0, '2024-03-01 00:00:00', 'b', 20.00, NULL, NULL, 'x'),"
            "(0, '2024-03-02 12:00:00', 'b', NULL, 0.50, NULL, 'Cuptally'),"
            "(0, '2024-03-31 23:59:59', 'b', NULL, 0.50, NULL, 'Cuptally'),"
            "(0, '2024-02-29 23:59:59', 'b', NULL, 0.50, NULL, 'Cuptally'),"
            "(0, '2024-01-10 12:00:00', 'c', 1.00, NULL, NULL, 'x'),"
            "(0, '2024-01-11 12:00:00', 'c', NULL, 1.00, NULL, 'Cuptally'),"
            "(0, '2024-01-10 12:00:00', 'd', 5.00, NULL, NULL, 'x'),"
            "(0, '2024-03-03 12:00:00', 'ghost', NULL, 0.50, NULL, 'Cuptally')"));
    // c is retired and settled: no longer on the books. ghost has no user
    // row, but its money is shown, not lost.
    admin_run_result r = admin_run(db, "report --from 2024-03-01 --to 2024-03-31");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "uid\tfirst\tlast\tcups\tspent\tpaid\tbalance\tnote\n"
                     "a\tAnn\tA\t3\t1.50\t0.00\t-0.50\t\n"
                     "ghost\t\t\t1\t0.50\t0.00\t-0.50\tno such user\n"
                     "e\tEve\tE\t0\t0.00\t0.00\t0.00\t\n"
                     "d\tDan\tD\t0\t0.00\t0.00\t5.00\tretired\n"
                     "b\tBob\tB\t2\t1.00\t20.00\t18.50\t\n");
    // --to alone: that day's month up to it.
    r = admin_run(db, "report --to 2024-03-31");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1) + 1),
              "uid\tfirst\tlast\tcups\tspent\tpaid\tbalance\tnote\n"
              "a\tAnn\tA\t3\t1.50\t0.00\t-0.50\t\n");
    // Without dates: this month up to today, as the web page's report; a
    // cup of last month is not in it.
    ASSERT_TRUE(mariadb_exec(db,
                             "INSERT INTO transaction VALUES "
                             "(0, NOW(), 'e', NULL, 0.50, NULL, 'Cuptally'),"
                             "(0, NOW() - INTERVAL 1 MONTH, 'e', NULL, 0.50, NULL, 'Cuptally')"));
    r = admin_run(db, "report");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\ne\tEve\tE\t1\t0.50\t0.00\t-1.00\t\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\na\tAnn\tA\t0\t0.00\t0.00\t-1.00\t\n"), std::string::npos) << r.out;
}

TEST(AdminBooks, TheExportReadsBackInACsvReader) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_EQ(admin_run(db, "add-user zoe 'Zoë, \"Z\"' 'Ørsted-Łukasz'").status, 0);
    // Here the cells start with = and @, and the note two lines down starts with a minus; each
    // must come out with an apostrophe. The amount -1.25 starts with a minus as well but has to
    // stay a plain number.
    ASSERT_EQ(admin_run(db, "add-user eq '=HYPERLINK(\"x\")' '@Sum'").status, 0);
    ASSERT_EQ(admin_run(db, "pay zoe 20 'cash, \"thanks\"'").status, 0);
    ASSERT_EQ(admin_run(db, "pay eq -- -1.25 '-correction'").status, 0);
    // The two payments were stamped with the present time, so they are moved into March as rows 1
    // and 2 of an empty ledger. Row 3 is in the last second of the range, and rows 4 and 5 lie one
    // second outside it on either side, so neither may show up in the export.
    ASSERT_TRUE(mariadb_exec(db,
                             "UPDATE transaction SET time = '2024-03-01 00:00:00' WHERE id = 1;"
                             "UPDATE transaction SET time = '2024-03-15 08:30:00' WHERE id = 2;"
                             "INSERT INTO transaction VALUES "
                             "(3, '2024-03-31 23:59:59', 'zoe', NULL, 0.50, NULL, 'Cuptally'),"
                             "(4, '2024-04-01 00:00:00', 'zoe', NULL, 0.50, NULL, 'Cuptally'),"
                             "(5, '2024-02-29 23:59:59', 'zoe', NULL, 0.50, NULL, 'Cuptally')"));
    ASSERT_EQ(admin_run(db, "void 3 'wrong, \"button\"'").status, 0);
    admin_run_result r = admin_run(db, "export --from 2024-03-01 --to 2024-03-31 --csv");
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 tests only the start of the text: the UTF-8 byte order mark, then the
    // headings. The last hex escape ends by itself before "id", since i is no hex digit.
    EXPECT_EQ(r.out.rfind("\xef\xbb\xbfid,time,", 0), 0u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
    std::string voided = mariadb_query_value(db, "SELECT time FROM voided WHERE id = 3");

    json_error_t error;
    json_t *rows =
        json_loads(python_csv_rows(admin_write_file("march.csv", r.out)).c_str(), 0, &error);
    ASSERT_NE(rows, nullptr) << error.text;
    char *text = json_dumps(rows, JSON_COMPACT | JSON_ENSURE_ASCII);
    json_decref(rows);
    // Formulas stay text: a leading apostrophe marks the cell as such.
    EXPECT_EQ(std::string(text),
              "[[\"id\",\"time\",\"uid\",\"first\",\"last\",\"payment\",\"sale\",\"note\","
              "\"source\",\"voided\",\"voided_amount\",\"void_note\"],"
              "[\"1\",\"2024-03-01 00:00:00\",\"zoe\",\"Zo\\u00EB, \\\"Z\\\"\","
              "\"\\u00D8rsted-\\u0141ukasz\",\"20.00\",\"\",\"cash, \\\"thanks\\\"\","
              "\"cuptally-admin\",\"\",\"\",\"\"],"
              "[\"2\",\"2024-03-15 08:30:00\",\"eq\",\"'=HYPERLINK(\\\"x\\\")\",\"'@Sum\","
              "\"-1.25\",\"\",\"'-correction\",\"cuptally-admin\",\"\",\"\",\"\"],"
              "[\"3\",\"2024-03-31 23:59:59\",\"zoe\",\"Zo\\u00EB, \\\"Z\\\"\","
              "\"\\u00D8rsted-\\u0141ukasz\",\"\",\"0.00\",\"\",\"Cuptally\",\"" +
                  std::string(voided) + "\",\"0.50\",\"wrong, \\\"button\\\"\"]]");
    // json_dumps hands its string over to the caller, who has to free it.
    free(text);
}

// The lines people read carry amounts in the office's currency, and what
// they type is read in it (or in the plain form scripts write); tables and
// the export stay plain, a full stop and no symbol.
TEST(AdminBooks, AmountsAreWrittenAndReadInTheOfficesCurrency) {
    struct {
        const char *currency; // the configuration's word; null: no key
        const char *args;
        int status;
        const char *said; // success: standard output; refusal: part of standard error
    } cases[] = {
        {nullptr, "pay jdoe 10.5", 0,
         "jdoe paid \xC2\xA3"
         "10.50 (transaction 3); balance \xC2\xA3"
         "20.00\n"},
        {nullptr,
         "pay jdoe '\xC2\xA3"
         "10.50'",
         0,
         "jdoe paid \xC2\xA3"
         "10.50 (transaction 3); balance \xC2\xA3"
         "20.00\n"},
        {nullptr, "pay jdoe 10,50", 2,
         "an amount looks like 10 or \xC2\xA3"
         "10.50 (a correction: -- -\xC2\xA3"
         "0.50); not 0, at most 8 digits before the point"},
        {"0,00_\xE2\x82\xAC", "pay jdoe '10,50 \xE2\x82\xAC'", 0,
         "jdoe paid 10,50 \xE2\x82\xAC (transaction 3); balance 20,00 \xE2\x82\xAC\n"},
        {"0,00_\xE2\x82\xAC", "pay jdoe 10,5\xE2\x82\xAC", 0,
         "jdoe paid 10,50 \xE2\x82\xAC (transaction 3); balance 20,00 \xE2\x82\xAC\n"},
        {"0,00_\xE2\x82\xAC", "pay jdoe 10.50", 0,
         "jdoe paid 10,50 \xE2\x82\xAC (transaction 3); balance 20,00 \xE2\x82\xAC\n"},
        {"0,00_\xE2\x82\xAC", "pay jdoe -- '-0,50 \xE2\x82\xAC' 'charged twice'", 0,
         "jdoe corrected by -0,50 \xE2\x82\xAC (transaction 3); balance 9,00 \xE2\x82\xAC\n"},
        {"0,00_\xE2\x82\xAC",
         "pay jdoe '\xC2\xA3"
         "10'",
         2,
         "an amount looks like 10 or 10,50 \xE2\x82\xAC (a correction: -- -0,50 \xE2\x82\xAC); "
         "not 0, at most 8 digits before the comma"},
        {"0,00_\xE2\x82\xAC", "pay jdoe 1.000,50", 2, "an amount looks like"},
        {"0,00_\xE2\x82\xAC", "void 1", 0,
         "voided transaction 1 of jdoe (payment 10,00 \xE2\x82\xAC); balance -0,50 \xE2\x82\xAC\n"},
        {"CHF_0.00", "pay jdoe 'CHF 2'", 0,
         "jdoe paid CHF 2.00 (transaction 3); balance CHF 11.50\n"},
        {"CHF_0.00", "undo jdoe", 0,
         "undid the cup of jdoe from 0 minutes ago (transaction 2, sale CHF 0.50); balance CHF "
         "10.00\n"},
        {"0,00kr", "retire jdoe", 0,
         "retired jdoe (John Doe): no tags; balance 9,50kr stays on the books\n"},
        {"0,00_\xE2\x82\xAC", "balance jdoe", 0, "balance\n9.50\n"},
        {"EUR", "pay jdoe 1", 1, "currency is not a form like"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args + std::string(" with ") + (c.currency ? c.currency : "no currency"));
        std::string db = mariadb_create_database();
        ASSERT_FALSE(db.empty());
        ASSERT_TRUE(mariadb_exec(db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                     "INSERT INTO transaction VALUES "
                                     "(1, NOW(), 'jdoe', 10.00, NULL, 'cash', 'cuptally-admin'),"
                                     "(2, NOW(), 'jdoe', NULL, 0.50, NULL, 'Cuptally')"));
        std::string config = admin_write_file(
            "config.txt", c.currency ? std::string("currency ") + c.currency + "\n" : "");
        admin_run_result r = admin_run(db, "--config '" + config + "' " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.said);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
            EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM transaction"), "2");
        }
    }

    // The export and the tables keep the plain form for programs.
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    std::string euro = admin_write_file("config.txt", "currency 0,00_\xE2\x82\xAC\n");
    ASSERT_EQ(admin_run(db, "--config '" + euro + "' add-user jdoe John Doe").status, 0);
    ASSERT_EQ(admin_run(db, "--config '" + euro + "' pay jdoe '12,50 \xE2\x82\xAC'").status, 0);
    ASSERT_TRUE(mariadb_exec(db, "UPDATE transaction SET time = '2024-03-05 10:00:00'"));
    admin_run_result csv =
        admin_run(db, "--config '" + euro + "' export --from 2024-03-01 --to 2024-03-31 --csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.find(",12.50,"), std::string::npos) << csv.out;
    EXPECT_EQ(csv.out.find("\xE2\x82\xAC"), std::string::npos) << csv.out;
    admin_run_result users = admin_run(db, "--config '" + euro + "' users");
    EXPECT_NE(users.out.find("\t12.50\t"), std::string::npos) << users.out;

    // A configuration this user may not read leaves the default, and says so.
    admin_run_result unread = admin_run(db, "--config /nonexistent/config.txt pay jdoe 1");
    EXPECT_EQ(unread.status, 0) << unread.err;
    EXPECT_EQ(unread.out, "jdoe paid \xC2\xA3"
                          "1.00 (transaction 2); balance \xC2\xA3"
                          "13.50\n");
    EXPECT_NE(unread.err.find("warning: cannot read /nonexistent/config.txt"), std::string::npos)
        << unread.err;
}

TEST(AdminBooks, UndoTakesItsLimitFromTheKiosksConfiguration) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(mariadb_exec(db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                 "INSERT INTO transaction VALUES "
                                 "(1, NOW() - INTERVAL 30 MINUTE, 'jdoe', NULL, 0.50, NULL, "
                                 "'Cuptally')"));
    // The kiosk's own keys are passed over; a comment may hold anything.
    std::string generous = admin_write_file(
        "config.txt", "# the kiosk\nmysql-host db.example.org\nmysql-password s3cret\n"
                      "price 0.50\nundo-minutes 45 # a long queue at the machine\n");
    std::string bad = admin_write_file("config.txt", "undo-minutes ten\n");
    std::string dangling = admin_write_file("config.txt", "price 0.50 undo-minutes\n");

    admin_run_result r = admin_run(db, "undo jdoe");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is 30 minutes old; undo takes back cups of the last 10 minutes"),
              std::string::npos)
        << r.err;
    for (const std::string &path : {bad, dangling, std::string("/nonexistent/config.txt")}) {
        r = admin_run(db, "--config '" + path + "' undo jdoe");
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    }
    EXPECT_EQ(mariadb_query_value(db, "SELECT sale FROM transaction WHERE id = 1"), "0.50");
    r = admin_run(db, "--config '" + generous + "' undo jdoe");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "undid the cup of jdoe from 30 minutes ago (transaction 1, sale \xC2\xA3"
                     "0.50); balance "
                     "\xC2\xA3"
                     "0.00\n");
    // Undone once: nothing is left to undo.
    r = admin_run(db, "--config '" + generous + "' undo jdoe");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM voided"), "1");
}

// Every change is audited in its own transaction, as the system's user
// that ran the tool; a line longer than the audit's column is cut there,
// never a reason to refuse the change.
TEST(AdminBooks, EveryChangeIsAuditedAndALongLineIsCutNotRefused) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(mariadb_exec(db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                 "INSERT INTO tag SELECT 18446744073709551615 - seq, 'jdoe' "
                                 "FROM seq_1_to_200"));
    admin_run_result r = admin_run(db, "users");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM audit"), "0") << "a list is no change";
    r = admin_run(db, "retire jdoe");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(r.out.size(), 2048u);
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM tag"), "0");
    EXPECT_EQ(mariadb_query_value(db, "SELECT CONCAT_WS(' ', actor_kind, uid, CHAR_LENGTH(what), "
                                      "RIGHT(what, 3)) FROM audit"),
              "admin jdoe 2003 ...");
    EXPECT_EQ(mariadb_query_value(db, "SELECT LEFT(what, 30) FROM audit"), r.out.substr(0, 30));
    r = admin_run(db, "retire jdoe");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM audit"), "1") << "a refusal is none";
}

// A table missing from a database made by an older schema is named with
// the one script, as installed, that adds it.
TEST(AdminBooks, AMissingTableIsNamedWithTheScriptThatAddsIt) {
    struct {
        const char *message;
        const char *table;
        const char *script;
    } cases[] = {
        {"Table 'cuptally.cups_day' doesn't exist", "cups_day", "upgrade-web.sql"},
        {"Table 'office.db.balance' doesn't exist", "balance", "upgrade-last-cup.sql"},
        {"Table 'cuptally.sale_key' doesn't exist", "sale_key", "upgrade-sale-key.sql"},
        {"Table 'cuptally.voided' doesn't exist", "voided", "upgrade-admin.sql"},
        {"Table 'cuptally.manager' doesn't exist", "manager", "upgrade-admin.sql"},
        {"Table 'cuptally.audit' doesn't exist", "audit", "upgrade-audit.sql"},
        {"Table 'cuptally.user_link' doesn't exist", "user_link", "upgrade-audit.sql"},
        {"Table 'cuptally.transaction' doesn't exist", "transaction", "schema.sql"},
        {"Unknown column 'x' in 'field list'", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(books_missing_table(c.message), c.table);
        if (c.script != nullptr) {
            EXPECT_EQ(books_table_script(c.table),
                      std::string(CUPTALLY_DATA_DIR "/db/") + c.script);
        }
    }
}

TEST(AdminBooks, AnOlderDatabaseIsUpgradedInPlaceAndTheUpgradeRunsAgain) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(mariadb_exec(db, "DROP TABLE retired, voided, manager, audit, user_link;"
                                 "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                 "INSERT INTO tag VALUES (1001, 'jdoe');"
                                 "INSERT INTO transaction VALUES "
                                 "(0, NOW(), 'jdoe', 3.00, NULL, NULL, 'x')"));
    admin_run_result r = admin_run(db, "retire jdoe");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(1146); " CUPTALLY_DATA_DIR "/db/upgrade-admin.sql adds retired\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM tag"), "1");
    std::string upgrade = read_file(CUPTALLY_SOURCE_DIR "/db/upgrade-admin.sql");
    ASSERT_FALSE(upgrade.empty());
    ASSERT_TRUE(mariadb_exec(db, upgrade));
    ASSERT_TRUE(mariadb_exec(db, upgrade));
    // The admin tables alone: a change that cannot be audited is not made.
    r = admin_run(db, "retire jdoe");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(1146); " CUPTALLY_DATA_DIR "/db/upgrade-audit.sql adds audit\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM tag"), "1");
    std::string audit = read_file(CUPTALLY_SOURCE_DIR "/db/upgrade-audit.sql");
    ASSERT_FALSE(audit.empty());
    ASSERT_TRUE(mariadb_exec(db, audit));
    ASSERT_TRUE(mariadb_exec(db, audit));
    r = admin_run(db, "retire jdoe");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "retired jdoe (John Doe): tags 1001 removed; balance \xC2\xA3"
                     "3.00 stays on the "
                     "books\n");
    // The upgraded tables are the ones a new database gets.
    std::string fresh = mariadb_create_database();
    // A fresh database that could not be made (its failure is reported
    // above) would compare as the one under test, or as nothing.
    ASSERT_FALSE(fresh.empty());
    ASSERT_NE(mariadb_query_value(fresh, "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                         "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'retired'"),
              "0")
        << "the schema made no table retired in " << fresh;
    for (const char *table : {"retired", "voided", "manager", "audit", "user_link"}) {
        std::string q = std::string("SELECT GROUP_CONCAT(CONCAT_WS(' ', COLUMN_NAME, COLUMN_TYPE, "
                                    "IS_NULLABLE, COLLATION_NAME) ORDER BY ORDINAL_POSITION) FROM "
                                    "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                                    "AND TABLE_NAME = '") +
                        table + "'";
        EXPECT_EQ(mariadb_query_value(db, q), mariadb_query_value(fresh, q)) << table;
        std::string keys =
            std::string("SELECT GROUP_CONCAT(CONCAT_WS(' ', INDEX_NAME, COLUMN_NAME, "
                        "NON_UNIQUE) ORDER BY INDEX_NAME, SEQ_IN_INDEX) FROM "
                        "information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                        "DATABASE() AND TABLE_NAME = '") +
            table + "'";
        EXPECT_EQ(mariadb_query_value(db, keys), mariadb_query_value(fresh, keys)) << table;
    }
    EXPECT_EQ(mariadb_query_value(db, "SELECT CONCAT_WS(' ', actor_kind, uid) FROM audit"),
              "admin jdoe");
}

} // namespace
