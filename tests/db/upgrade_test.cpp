// The upgrade scripts, run as README says (the mariadb client, one file at
// a time) on a database made by each earlier db/schema.sql with rows in it:
// in any order, and again, they end in the tables, columns, keys and
// triggers of today's schema, with every user's sums, latest cup and the
// office's cups per day taken from the ledger, and the triggers keeping
// them for the sales after. On a database they cannot upgrade they fail
// with the client's error, which names what is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fixtures/mariadb_fixture.h"

namespace {

namespace fs = std::filesystem;

struct client_run {
    int status;         // the client's exit status
    std::string output; // standard output and error
};

// The mariadb client as an operator runs it: as root on the server's
// socket, in database db, with a file as its input or a statement.
client_run client(const std::string &db, const std::string &input_file,
                  const std::string &statement = "") {
    std::string command =
        "mariadb --no-defaults -N -B -u root --socket='" + mariadb_socket() + "' '" + db + "'";
    if (!statement.empty())
        command += " -e \"" + statement + "\"";
    command += input_file.empty() ? " </dev/null" : " <'" + input_file + "'";
    command += " 2>&1";
    client_run r{-1, ""};
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string query(const std::string &db, const std::string &statement) {
    client_run r = client(db, "", statement);
    EXPECT_EQ(r.status, 0) << statement << "\n" << r.output;
    return r.output;
}

// What a database is made of, line by line: its tables, their columns in
// order, their keys and their triggers with the statements they run. The
// width of the user id columns is left out: the oldest schema made them
// wider, and an upgrade keeps what a ledger's ids may need.
std::string structure(const std::string &db) {
    std::string s;
    s += query(db, "SELECT table_name, engine, table_collation FROM information_schema.tables "
                   "WHERE table_schema = DATABASE() ORDER BY table_name");
    s += query(db, "SELECT table_name, ordinal_position, column_name, "
                   "IF(column_name = 'uid', 'UID', column_type), is_nullable, "
                   "IFNULL(column_default, '-'), extra, IFNULL(collation_name, '-') "
                   "FROM information_schema.columns WHERE table_schema = DATABASE() "
                   "ORDER BY table_name, ordinal_position");
    s += query(db, "SELECT table_name, index_name, seq_in_index, column_name, non_unique "
                   "FROM information_schema.statistics WHERE table_schema = DATABASE() "
                   "ORDER BY table_name, index_name, seq_in_index");
    // Which table's triggers came first is the scripts' order, and neither
    // reads the other's table; within a change, the day's cup comes off
    // before it is added again.
    s += query(db, "SELECT trigger_name, event_manipulation, event_object_table, action_timing, "
                   "REPLACE(action_statement, '\\n', ' ') "
                   "FROM information_schema.triggers WHERE trigger_schema = DATABASE() "
                   "ORDER BY trigger_name");
    s += query(db, "SELECT (SELECT action_order FROM information_schema.triggers WHERE "
                   "trigger_schema = DATABASE() AND trigger_name = 'transaction_cups_update') < "
                   "(SELECT action_order FROM information_schema.triggers WHERE trigger_schema = "
                   "DATABASE() AND trigger_name = 'transaction_cups_update_new')");
    return s;
}

// Every upgrade script, as the loop of README takes them.
std::vector<std::string> upgrade_scripts() {
    std::vector<std::string> scripts;
    for (const auto &e : fs::directory_iterator(CUPTALLY_SOURCE_DIR "/db")) {
        std::string name = e.path().filename().string();
        if (name.rfind("upgrade-", 0) == 0 && e.path().extension() == ".sql")
            scripts.push_back(e.path().string());
    }
    std::sort(scripts.begin(), scripts.end());
    return scripts;
}

std::vector<std::string> old_schemas() {
    std::vector<std::string> schemas;
    for (const auto &e : fs::directory_iterator(CUPTALLY_SOURCE_DIR "/tests/db/schemas"))
        if (e.path().extension() == ".sql")
            schemas.push_back(e.path().filename().string());
    std::sort(schemas.begin(), schemas.end());
    return schemas;
}

// An empty database of the test server; "" on failure.
std::string empty_database() {
    static int made = 0;
    std::string name = "upgrade_" + std::to_string(getpid()) + "_" + std::to_string(made++);
    if (!mariadb_start() || !mariadb_exec("", "CREATE DATABASE `" + name + "`"))
        return "";
    return name;
}

enum order { ALPHABETICAL, REVERSED, ROTATED };

struct upgrade_case {
    std::string schema;
    order in;
};

void PrintTo(const upgrade_case &c, std::ostream *out) {
    *out << c.schema << " order " << c.in;
}

class DbUpgrade : public ::testing::TestWithParam<upgrade_case> {};

// The ledger's own figures, computed afresh, beside those the tables keep.
void expect_kept_figures(const std::string &db) {
    EXPECT_EQ(query(db, "SELECT uid, IFNULL(SUM(payment), 0), IFNULL(SUM(sale), 0), "
                        "IFNULL(MAX(IF(sale > 0, time, NULL)), '-') FROM transaction "
                        "GROUP BY uid ORDER BY uid"),
              query(db, "SELECT uid, paid, spent, IFNULL(last_cup, '-') FROM balance "
                        "ORDER BY uid"));
    EXPECT_EQ(query(db, "SELECT DATE(time), COUNT(*) FROM transaction WHERE sale > 0 "
                        "GROUP BY DATE(time) ORDER BY 1"),
              query(db, "SELECT day, SUM(cups) FROM cups_day GROUP BY day HAVING SUM(cups) > 0 "
                        "ORDER BY day"));
}

TEST_P(DbUpgrade, EndsInTodaysSchemaWithTheLedgersFiguresInAnyOrderAndAgain) {
    const upgrade_case &c = GetParam();
    std::string today = empty_database();
    ASSERT_FALSE(today.empty());
    ASSERT_EQ(client(today, CUPTALLY_SOURCE_DIR "/db/schema.sql").status, 0);

    std::string db = empty_database();
    ASSERT_FALSE(db.empty());
    client_run made = client(db, CUPTALLY_SOURCE_DIR "/tests/db/schemas/" + c.schema);
    ASSERT_EQ(made.status, 0) << made.output;
    // A ledger with history: payments, cups on two days, a cup taken back
    // (0.00), a user with payments only.
    ASSERT_EQ(client(db, "",
                     "INSERT INTO user VALUES ('jdoe', 'John', 'Doe'), ('asmith', 'Alice', "
                     "NULL), ('payer', 'Pay', 'Only'); INSERT INTO tag VALUES (1001, 'jdoe'), "
                     "(1002, 'asmith'); INSERT INTO transaction (time, uid, payment, sale, note, "
                     "source) VALUES ('2024-03-01 08:00:00', 'jdoe', 20.00, NULL, 'cash', "
                     "'admin'), ('2024-03-01 09:00:00', 'jdoe', NULL, 0.50, NULL, 'Cuptally'), "
                     "('2024-03-02 09:30:00', 'jdoe', NULL, 0.50, NULL, 'Cuptally'), "
                     "('2024-03-02 10:00:00', 'asmith', NULL, 0.50, NULL, 'Cuptally'), "
                     "('2024-03-02 11:00:00', 'asmith', NULL, 0.00, NULL, 'Cuptally'), "
                     "('2024-03-03 12:00:00', 'payer', 5.00, NULL, 'cash', 'admin')")
                  .status,
              0);

    std::vector<std::string> scripts = upgrade_scripts();
    ASSERT_GE(scripts.size(), 4u);
    if (c.in == REVERSED)
        std::reverse(scripts.begin(), scripts.end());
    if (c.in == ROTATED)
        std::rotate(scripts.begin(), scripts.begin() + scripts.size() / 2, scripts.end());
    for (int round = 0; round < 2; round++) {
        for (const std::string &script : scripts) {
            client_run r = client(db, script);
            ASSERT_EQ(r.status, 0) << "round " << round + 1 << ": " << script << "\n" << r.output;
        }
    }
    EXPECT_EQ(structure(db), structure(today));
    EXPECT_EQ(query(db, "SELECT column_type FROM information_schema.columns WHERE table_schema "
                        "= DATABASE() AND table_name = 'balance' AND column_name = 'uid'"),
              query(db, "SELECT column_type FROM information_schema.columns WHERE table_schema "
                        "= DATABASE() AND table_name = 'transaction' AND column_name = 'uid'"));
    expect_kept_figures(db);

    // The triggers keep the figures for what comes after: a sale as the
    // kiosk writes it, a payment, a void.
    ASSERT_EQ(
        client(db, "",
               "INSERT INTO transaction VALUES (0, NOW(), 'jdoe', NULL, 0.50, NULL, "
               "'Cuptally'); INSERT INTO sale_key VALUES ('0123456789abcdef0123456789abcdef', "
               "LAST_INSERT_ID(), NOW()); INSERT INTO transaction (time, uid, payment, "
               "source) VALUES (NOW(), 'asmith', 3.00, 'admin'); UPDATE transaction SET "
               "sale = 0.00 WHERE uid = 'jdoe' AND time = '2024-03-02 09:30:00'")
            .status,
        0);
    expect_kept_figures(db);
    mariadb_exec("", "DROP DATABASE `" + db + "`; DROP DATABASE `" + today + "`");
}

std::vector<upgrade_case> every_case() {
    std::vector<upgrade_case> cases;
    for (const std::string &schema : old_schemas())
        for (order in : {ALPHABETICAL, REVERSED, ROTATED})
            cases.push_back({schema, in});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<upgrade_case> &info) {
    std::string schema = info.param.schema.substr(0, info.param.schema.size() - 4);
    std::replace(schema.begin(), schema.end(), '-', '_');
    static constexpr std::array<const char *, 3> ORDERS = {"Alphabetical", "Reversed", "Rotated"};
    return "Schema" + schema + "_" + ORDERS[info.param.in];
}

INSTANTIATE_TEST_SUITE_P(, DbUpgrade, ::testing::ValuesIn(every_case()), case_name);

// Without the ledger a script either does its own part (a table of its own)
// or stops with the client's error and status, which name the ledger, so
// that the loop of README stops there and says so.
TEST(DbUpgradeRefused, WithoutTheLedgerEachScriptFinishesOrNamesWhatIsMissing) {
    for (const std::string &script : upgrade_scripts()) {
        SCOPED_TRACE(script);
        std::string db = empty_database();
        ASSERT_FALSE(db.empty());
        client_run r = client(db, script);
        if (r.status != 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.output.find("ERROR 1146"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(".transaction' doesn't exist"), std::string::npos) << r.output;
        }
        mariadb_exec("", "DROP DATABASE `" + db + "`");
    }
}

} // namespace
