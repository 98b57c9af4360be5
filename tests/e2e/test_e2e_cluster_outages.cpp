// What a drinker at the kiosk and an operator at the journal see when a
// Galera cluster of three nodes loses more than one node, measured on the
// real kiosk (online sales, mysql-host naming the nodes 0, 1, 2) and the
// real cluster: the kiosk's node cut off from the other two, which go
// silent as behind a cut cable; two nodes killed with a sale on its way;
// all three killed, and the cluster brought back as an operator would
// (each node's recovered position, the most advanced started as a new
// cluster, the others joining it). Each touch is timed from the finger to
// the sound (or to the text that stands for it), with the texts shown in
// between; afterwards the cash sounds must be exactly the ledger's rows, on
// every node.
//
// It runs for a few minutes, so only when asked:
//   CUPTALLY_CLUSTER_OUTAGES=1 build-test/tests/e2e/test_e2e_cluster_outages
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fixture_env.h"
#include "fixtures/galera_fixture.h"
#include "fixtures/kiosk_fixture.h"

namespace {

using steady = std::chrono::steady_clock;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double seconds_since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

long count_lines(kiosk *k, const std::string &pattern) {
    std::regex re(pattern);
    long n = 0;
    for (const std::string &line : kiosk_lines(k))
        n += std::regex_search(line, re) ? 1 : 0;
    return n;
}

// One touch as the drinker lives it: how long until its sound (the cash,
// the failure, or the wait of a sale not known yet), or until the text that
// says the sale is not known yet; and what the screen said meanwhile.
struct lived {
    double seconds;      // from the touch to the end below; the limit when none came
    std::string ended;   // the sound or text that ended it; "" when none came
    std::string between; // the status texts after the touch, '|' after each
};

lived touch_and_watch(kiosk *k, int limit_ms) {
    // A sound, or the text of a sale whose outcome is not known yet.
    static const std::regex end("^(sound: .*|status: Sale for jdoe not known yet(: [0-9]+)?)$");
    size_t mark = kiosk_mark(k);
    steady::time_point t = steady::now();
    EXPECT_EQ(kiosk_touch(k), 0);
    lived l{0, "", ""};
    size_t seen = mark;
    for (;;) {
        std::vector<std::string> lines = kiosk_lines(k);
        for (size_t i = seen; i < lines.size(); i++, seen++) {
            if (lines[i].rfind("status: ", 0) == 0 && !std::regex_match(lines[i], end))
                l.between += lines[i].substr(8) + "|";
            if (std::regex_match(lines[i], end)) {
                l.seconds = seconds_since(t);
                l.ended = lines[i];
                return l;
            }
        }
        if (seconds_since(t) * 1000 > limit_ms) {
            l.seconds = seconds_since(t);
            return l;
        }
        sleep_ms(20);
    }
}

void report(const char *what, const lived &l) {
    printf("  %-46s %6.1f s  %s  [%s]\n", what, l.seconds,
           l.ended.empty() ? "(nothing yet)" : l.ended.c_str(), l.between.c_str());
    fflush(stdout);
}

// Until the kiosk sells again: a touch every few seconds; the time until
// the first cash sound.
double until_it_sells(kiosk *k, int limit_s, const char *what) {
    steady::time_point t = steady::now();
    while (seconds_since(t) < limit_s) {
        lived l = touch_and_watch(k, 15000);
        if (l.ended.find("cash.wav") != std::string::npos) {
            printf("  %-46s %6.1f s  (%s)\n", what, seconds_since(t), l.between.c_str());
            fflush(stdout);
            return seconds_since(t);
        }
        sleep_ms(2000);
    }
    ADD_FAILURE() << what << ": no sale within " << limit_s << " s";
    return -1;
}

class ClusterOutages : public ::testing::Test {
  protected:
    kiosk a;
    std::string db;

    void SetUp() override {
        if (fixture_env_int("CUPTALLY_CLUSTER_OUTAGES", 0) == 0)
            GTEST_SKIP() << "by hand: CUPTALLY_CLUSTER_OUTAGES=1";
        ASSERT_TRUE(galera_start());
        db = galera_create_database();
        ASSERT_FALSE(db.empty());
        ASSERT_TRUE(galera_exec(0, db,
                                "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                "INSERT INTO tag VALUES (1001, 'jdoe');"
                                "INSERT INTO transaction VALUES (0, NOW(), 'jdoe', 500.00, NULL, "
                                "NULL, 'admin')"));
        ASSERT_TRUE(kiosk_make_root(&a) && mosquitto_fixture_start(&a.broker) &&
                    kiosk_sim_start(&a));
        std::ostringstream c;
        c << "mysql-host " << galera_hosts(0) << "\nmysql-user root\nmysql-database " << db
          << "\nelvin-url " << mosquitto_fixture_url(&a.broker, "cuptally/coffee")
          << "\nprice 0.50\n";
        kiosk_write_config(&a, c.str());
        ASSERT_TRUE(kiosk_sim(&a, "add 1001") && kiosk_start(&a) && kiosk_wait_ready(&a) &&
                    kiosk_wait_line(&a, "^status: added: jdoe ", 0) >= 0);
        lived first = touch_and_watch(&a, 30000);
        ASSERT_NE(first.ended.find("cash.wav"), std::string::npos) << kiosk_log(&a);
    }

    void TearDown() override {
        if (HasFailure())
            fprintf(stderr, "kiosk:\n%s", kiosk_log(&a).c_str());
        for (int node = 0; node < GALERA_NODES; node++)
            galera_pause(node, false);
        kiosk_release(&a);
        galera_stop_all();
    }

    // Every cash sound is one row, none twice, on every node that runs.
    void expect_the_ledger_holds_the_cash_sounds() {
        // Sales still not known are settled once the cluster answers.
        for (int waited = 0; waited < 120000; waited += 250) {
            long orders = count_lines(&a, "^status: Debiting user jdoe$");
            long told = count_lines(&a, "^sound: \\\\Sounds\\\\cash\\.wav$") +
                        count_lines(&a, "^sound: \\\\Windows\\\\Default\\.wav$") -
                        count_lines(&a, "^status: No user to debit$");
            if (orders == told)
                break;
            sleep_ms(250);
        }
        long cash = count_lines(&a, "^sound: \\\\Sounds\\\\cash\\.wav$");
        for (int node = 0; node < GALERA_NODES; node++) {
            if (!galera_running(node))
                continue;
            EXPECT_EQ(
                galera_query_value(node, db, "SELECT COUNT(*) FROM transaction WHERE sale > 0"),
                std::to_string(cash))
                << "node " << node;
            EXPECT_EQ(galera_query_value(node, db,
                                         "SELECT COUNT(*) FROM transaction t LEFT JOIN sale_key "
                                         "s ON s.transaction_id = t.id WHERE t.sale > 0 AND "
                                         "s.sale_key IS NULL"),
                      "0")
                << "node " << node;
        }
        printf("  ledger: %ld cash sounds, %ld sales told not recorded, the same rows on every "
               "node\n",
               cash, count_lines(&a, "^sound: \\\\Windows\\\\Default\\.wav$"));
    }
};

// The kiosk's node (first in mysql-host) cut off: the other two go silent
// to it (paused, as behind a cut cable, and so to the kiosk too, which is on
// the node's side of the cut). Then the cable is mended.
TEST_F(ClusterOutages, TheKiosksNodeCutOffFromTheOtherTwo) {
    printf("the kiosk's node cut off from the other two:\n");
    galera_pause(1, true);
    galera_pause(2, true);
    steady::time_point cut = steady::now();
    report("a touch at once", touch_and_watch(&a, 60000));
    report("a touch after that", touch_and_watch(&a, 60000));
    sleep_ms(5000);
    report("a touch 5 s later", touch_and_watch(&a, 60000));
    steady::time_point mended = steady::now();
    galera_pause(1, false);
    galera_pause(2, false);
    printf("  the cut lasted %.0f s\n", seconds_since(cut));
    until_it_sells(&a, 120, "mended: the first cash sound after");
    for (int node = 0; node < GALERA_NODES; node++)
        ASSERT_TRUE(galera_start_node(node)); // those that left are back
    printf("  all three synced %.1f s after the mend\n", seconds_since(mended));
    expect_the_ledger_holds_the_cash_sounds();
}

// Two nodes killed just after a touch: the sale is on its way on node 0,
// which is left alone, outside any majority, until the operator makes it
// the cluster on its own.
TEST_F(ClusterOutages, TwoNodesLostWithASaleOnItsWay) {
    printf("two nodes killed with a sale on its way:\n");
    size_t mark = kiosk_mark(&a);
    steady::time_point touched = steady::now();
    EXPECT_EQ(kiosk_touch(&a), 0);
    galera_kill(1);
    galera_kill(2);
    long said = kiosk_wait_line(&a, "^(sound: |status: Sale for jdoe not known yet)", mark);
    printf("  the sale on its way: %.1f s, %s\n", seconds_since(touched),
           said >= 0 ? kiosk_lines(&a)[static_cast<size_t>(said)].c_str() : "nothing");
    for (int n = 0; n < 4; n++) {
        char what[64];
        snprintf(what, sizeof what, "a touch %.0f s after", seconds_since(touched));
        report(what, touch_and_watch(&a, 20000));
        sleep_ms(8000);
    }
    // The two killed nodes' processes are new members when they start
    // again: they cannot make the survivor's component the majority. The
    // operator tells the survivor, which holds every commit, to be the
    // cluster on its own; the others then join it.
    steady::time_point bootstrapped = steady::now();
    ASSERT_TRUE(galera_exec(0, "", "SET GLOBAL wsrep_provider_options = 'pc.bootstrap=YES'"));
    long settled = kiosk_wait_line(&a, "^status: Sale for jdoe (recorded|not recorded)", mark);
    printf("  node 0 told to bootstrap; the sale not known settled %.1f s after: %s\n",
           seconds_since(bootstrapped),
           settled >= 0 ? kiosk_lines(&a)[static_cast<size_t>(settled)].c_str() : "not yet");
    until_it_sells(&a, 120, "the first cash sound after the bootstrap");
    steady::time_point joining = steady::now();
    ASSERT_TRUE(galera_start_node(1));
    ASSERT_TRUE(galera_start_node(2));
    printf("  the two others started again and synced in %.1f s\n", seconds_since(joining));
    expect_the_ledger_holds_the_cash_sounds();
}

// All three killed (a power cut of the room): none is marked safe to
// start a cluster; the operator compares their recovered positions,
// starts the most advanced as a new cluster, and the others join it.
TEST_F(ClusterOutages, TheWholeClusterDownAndBroughtBack) {
    printf("the whole cluster killed and brought back:\n");
    for (int node = 0; node < GALERA_NODES; node++)
        galera_kill(node);
    steady::time_point down = steady::now();
    report("a touch with every node down", touch_and_watch(&a, 30000));
    steady::time_point recovering = steady::now();
    int best = 0;
    long best_seqno = -2;
    for (int node = 0; node < GALERA_NODES; node++) {
        std::string position = galera_recover_position(node);
        long seqno = atol(position.substr(position.rfind(':') + 1).c_str());
        printf("  node %d recovered position %s\n", node, position.c_str());
        if (seqno > best_seqno) {
            best = node;
            best_seqno = seqno;
        }
    }
    printf("  the positions recovered in %.1f s; node %d is the most advanced\n",
           seconds_since(recovering), best);
    steady::time_point bootstrapping = steady::now();
    ASSERT_TRUE(galera_bootstrap(best));
    printf("  node %d started as a new cluster in %.1f s (%.0f s after the cut)\n", best,
           seconds_since(bootstrapping), seconds_since(down));
    until_it_sells(&a, 120, "the first cash sound after the bootstrap");
    steady::time_point joining = steady::now();
    for (int node = 0; node < GALERA_NODES; node++)
        ASSERT_TRUE(galera_start_node(node));
    printf("  the other two joined and synced in %.1f s\n", seconds_since(joining));
    expect_the_ledger_holds_the_cash_sounds();
}

} // namespace
