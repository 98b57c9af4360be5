// A command whose COMMIT, or its answer, is lost on the way to the server:
// the tool cannot know whether the change was made, so it never says that
// nothing changed (a manager would book the payment again) and the ledger
// holds the change at most once. Through a proxy that loses exactly that.
#include <gtest/gtest.h>

#include <string>

#include "admin_harness.h"
#include "fixtures/db_proxy.h"
#include "fixtures/mariadb_fixture.h"

namespace {

TEST(AdminLostAnswer, ACommitThatMayHaveBeenMadeIsNeverSaidToHaveChangedNothing) {
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(mariadb_exec(db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe')"));
    db_proxy *proxy = db_proxy_start(mariadb_port());
    ASSERT_NE(proxy, nullptr);
    std::string via = "--host 127.0.0.1 --port " + std::to_string(db_proxy_port(proxy)) + " ";
    struct loss {
        db_proxy_fault fault;
        const char *amount;
        const char *payments; // rows of payments afterwards
    };
    const loss cases[] = {
        {PROXY_LOSE_ANSWER, "20", "20.00"}, // committed; the answer lost
        {PROXY_LOSE_REQUEST, "5", "20.00"}, // never reached the server
    };
    for (const loss &c : cases) {
        SCOPED_TRACE(c.amount);
        db_proxy_arm(proxy, "COMMIT", c.fault);
        admin_run_result r = admin_run(db, via + "pay jdoe " + c.amount + " cash");
        EXPECT_TRUE(db_proxy_wait_fired(proxy));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("the answer to COMMIT was lost (2013): the change may have been made; "
                             "look at the ledger before doing it again"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("nothing changed"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "no line claims the payment either";
        EXPECT_EQ(mariadb_query_value(db, "SELECT GROUP_CONCAT(payment ORDER BY id) FROM "
                                          "transaction WHERE uid = 'jdoe'"),
                  c.payments);
    }
    db_proxy_stop(proxy);
}

} // namespace
