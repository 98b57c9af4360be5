// cuptally-admin against the real server: the bookkeeping that feeds the
// kiosk's balances, and the refusals that keep typos out of the ledger.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "fixtures/mariadb_fixture.h"

namespace {

// `status` is the exit code, or -1 when no pipe could be opened or the shell did not exit
// normally; `out` mixes standard output and error.
struct run_result {
    int status;
    std::string out;
};

// Runs the tool as root over the fixture's socket; options files are not
// read from the test's home directory.
run_result admin(const std::string &db, const std::string &args) {
    // The shell splits `args`, so a caller quotes whatever must arrive as one argument, as in '1
    // OR 1=1'.
    std::string cmd = "HOME=/nonexistent " CUPTALLY_BINARY_DIR
                      "/tools/admin/cuptally-admin --socket '" +
                      mariadb_socket() + "' --user root --database " + db + " " + args + " 2>&1";
    run_result r = {-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[512];
    // Reads to the end before pclose, so the tool can't block on a full pipe; longer lines arrive
    // in pieces and are joined.
    while (fgets(buf, sizeof buf, p) != nullptr)
        r.out += buf;
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(AdminTool, UsersTagsAndPaymentsMakeTheBalanceTheKioskShows) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(admin(db, "add-user jdoe John Doe").status, 0);
    // The largest unsigned 64-bit number: a signed or narrower type on the way would lose it.
    EXPECT_EQ(admin(db, "add-tag 18446744073709551615 jdoe").status, 0);
    EXPECT_EQ(admin(db, "pay jdoe 10.50 cash").status, 0);
    // The sale goes straight into the ledger, as a kiosk's would: 10.50 paid less 0.50 leaves
    // 10.00.
    mariadb_exec(db,
                 "INSERT INTO transaction VALUES (0, NOW(), 'jdoe', NULL, 0.50, NULL, 'Cuptally')");
    run_result balance = admin(db, "balance jdoe");
    EXPECT_EQ(balance.status, 0);
    EXPECT_EQ(balance.out, "balance\n10.00\n");
    EXPECT_EQ(mariadb_query_value(db, "SELECT uid FROM tag WHERE tagid = 18446744073709551615"),
              "jdoe");
    // The trigger-kept sums must give the same figure as the tool.
    EXPECT_EQ(mariadb_query_value(db, "SELECT paid - spent FROM balance WHERE uid = 'jdoe'"),
              "10.00");
    EXPECT_EQ(admin(db, "remove-tag 18446744073709551615").status, 0);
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
        EXPECT_EQ(admin(db, c.args).status, c.status) << c.args;
    // An exit code alone would not reveal a payment written before the refusal.
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM transaction"), "0");
    // Quotes in names and ids are data, not SQL.
    EXPECT_EQ(admin(db, "add-user \"o'b\" \"Pat'\" \"x'); DROP TABLE user; --\"").status, 0);
    // Reading the name back whole also shows that the table survived.
    EXPECT_EQ(mariadb_query_value(db, "SELECT last FROM user WHERE uid = 'o''b'"),
              "x'); DROP TABLE user; --");
}

} // namespace
