// cuptally-admin against the real server: the bookkeeping that feeds the
// kiosk's balances, and the refusals that keep typos out of the ledger.
#include <gtest/gtest.h>

#include <string>

#include "admin_harness.h"
#include "fixtures/mariadb_fixture.h"

namespace {

TEST(AdminTool, UsersTagsAndPaymentsMakeTheBalanceTheKioskShows) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(admin_run(db, "add-user jdoe John Doe").status, 0);
    EXPECT_EQ(admin_run(db, "add-tag 18446744073709551615 jdoe").status, 0);
    EXPECT_EQ(admin_run(db, "pay jdoe 10.50 cash").status, 0);
    mariadb_exec(db,
                 "INSERT INTO transaction VALUES (0, NOW(), 'jdoe', NULL, 0.50, NULL, 'Cuptally')");
    admin_run_result balance = admin_run(db, "balance jdoe");
    EXPECT_EQ(balance.status, 0);
    EXPECT_EQ(balance.out, "balance\n10.00\n");
    EXPECT_EQ(mariadb_query_value(db, "SELECT uid FROM tag WHERE tagid = 18446744073709551615"),
              "jdoe");
    EXPECT_EQ(mariadb_query_value(db, "SELECT paid - spent FROM balance WHERE uid = 'jdoe'"),
              "10.00");
    EXPECT_EQ(admin_run(db, "remove-tag 18446744073709551615").status, 0);
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM tag"), "0");
}

TEST(AdminTool, RefusesWhatWouldBeWrongMoneyOrAnotherStatement) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    struct {
        const char *args;
        int status;
    } cases[] = {
        {"pay jdoe 1e3", 2},     {"pay jdoe 10.505", 2},        {"pay jdoe -5", 2},
        {"add-tag 12x jdoe", 2}, {"add-user toolongid A B", 2}, {"remove-tag '1 OR 1=1'", 2},
        {"frobnicate", 2},
    };
    for (auto c : cases)
        EXPECT_EQ(admin_run(db, c.args).status, c.status) << c.args;
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM transaction"), "0");
    // Quotes in names are data, not SQL. (A quote in a new user id is
    // refused: ids travel on the bus and through shells.)
    EXPECT_EQ(admin_run(db, "add-user ob \"Pat'\" \"x'); DROP TABLE user; --\"").status, 0);
    EXPECT_EQ(mariadb_query_value(db, "SELECT last FROM user WHERE uid = 'ob'"),
              "x'); DROP TABLE user; --");
    EXPECT_EQ(admin_run(db, "add-user \"o'b\" Pat O").status, 2);
}

// Users and tags that an older tool or another writer left with ids the
// admin tool would not give out today still work with every command.
TEST(AdminTool, ExistingOddIdsAreTakenAsStored) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(mariadb_exec(db, "INSERT INTO user VALUES ('o''b', 'Pat', 'O''Brien')"));
    admin_run_result r = admin_run(db, "pay \"o'b\" 3");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "o'b paid \xC2\xA3"
                     "3.00 (transaction 1); balance \xC2\xA3"
                     "3.00\n");
    EXPECT_EQ(admin_run(db, "add-tag 77 \"o'b\"").out, "tag 77 given to o'b (Pat O'Brien)\n");
    EXPECT_EQ(admin_run(db, "balance \"o'b\"").out, "balance\n3.00\n");
}

TEST(AdminTool, HelpForTheToolAndForEachCommand) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    admin_run_result tool = admin_run(db, "--help");
    EXPECT_EQ(tool.status, 0);
    for (const char *command : {"users", "add-user", "rename", "rename-uid", "retire", "reinstate",
                                "tags", "add-tag", "remove-tag", "enrol", "pay", "balance", "void",
                                "undo", "history", "report", "export", "manager", "managers"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(tool.out.find(std::string("\n  ") + command + " "), std::string::npos);
        admin_run_result one = admin_run(db, std::string(command) + " --help");
        EXPECT_EQ(one.status, 0);
        EXPECT_EQ(one.out.rfind(std::string("usage: cuptally-admin [options] ") + command, 0), 0u)
            << one.out;
        EXPECT_NE(one.out.find(std::string("  cuptally-admin ") + command), std::string::npos);
        EXPECT_EQ(admin_run(db, std::string("help ") + command).out, one.out);
    }
}

} // namespace
