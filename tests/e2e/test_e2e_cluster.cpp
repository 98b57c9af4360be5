// The ledger on a Galera cluster of three nodes, with two real kiosks that
// charge the same drinker, so that their sales race for the same rows (the
// drinker's kept balance) on different nodes: kiosk A sells online and
// names the nodes 0, 1, 2; kiosk B keeps offline sales and names them
// 2, 0, 1. Meanwhile nodes are killed (SIGKILL) and started again, one at a
// time, so the cluster keeps its quorum. Afterwards: every sale of A told
// with the cash sound and every sale B confirmed is one row, B's in the
// order made; every row has its key; the kept balance agrees with the
// ledger; every node holds the same ledger.
//
// Short by default (one node killed for sure); CUPTALLY_CLUSTER_TOUCHES=1000
// for the long form (nodes killed at random),
// CUPTALLY_FAULT_SEED=N to repeat one.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "fixtures/fixture_env.h"
#include "fixtures/galera_fixture.h"
#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"

namespace {

constexpr int DEFAULT_TOUCHES = 30;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

long count_lines(kiosk *k, const std::string &pattern) {
    std::regex re(pattern);
    long n = 0;
    for (const std::string &line : kiosk_lines(k))
        n += std::regex_search(line, re) ? 1 : 0;
    return n;
}

class E2eCluster : public ::testing::Test {
  protected:
    kiosk a, b;
    std::string db;

    void TearDown() override {
        if (HasFailure()) {
            fprintf(stderr, "kiosk A:\n%s", kiosk_log(&a).c_str());
            fprintf(stderr, "kiosk B:\n%s", kiosk_log(&b).c_str());
        }
        kiosk_release(&a);
        kiosk_release(&b);
        galera_stop_all();
    }
    bool prepare(kiosk *k, int first_node, bool offline) {
        if (!kiosk_make_root(k) || !mosquitto_fixture_start(&k->broker) || !kiosk_sim_start(k))
            return false;
        std::ostringstream c;
        c << "mysql-host " << galera_hosts(first_node) << "\n"
          << "mysql-user root\n"
          << "mysql-database " << db << "\n"
          << "elvin-url " << mosquitto_fixture_url(&k->broker, "cuptally/coffee") << "\n"
          << "price 0.50\n"
          << "offline-sales " << (offline ? 1 : 0) << "\n";
        kiosk_write_config(k, c.str());
        return kiosk_sim(k, "add 1001") && kiosk_start(k) && kiosk_wait_ready(k) &&
               kiosk_wait_line(k, "^status: added: jdoe ", 0) >= 0;
    }
};

TEST_F(E2eCluster, TwoKiosksLoseAndDoubleNothingWhileNodesDie) {
    int touches = fixture_env_int("CUPTALLY_CLUSTER_TOUCHES", DEFAULT_TOUCHES);
    uint32_t seed = static_cast<uint32_t>(fixture_env_int("CUPTALLY_FAULT_SEED", 0));
    if (seed == 0)
        seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto started = std::chrono::steady_clock::now();

    ASSERT_TRUE(galera_start());
    int cluster_start_ms = ms_since(started);
    db = galera_create_database();
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(galera_exec(0, db,
                            "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                            "INSERT INTO tag VALUES (1001, 'jdoe');"
                            "INSERT INTO transaction VALUES (0, NOW(), 'jdoe', 500.00, NULL, "
                            "NULL, 'admin')"));
    ASSERT_TRUE(prepare(&a, 0, false));
    ASSERT_TRUE(prepare(&b, 2, true));

    int kills = 0, restarts = 0;
    int down = -1, up_after = 0;
    // The short form kills one node for sure; the long one at random.
    int forced = between(2, 6);
    int rejoin_ms = 0;
    for (int t = 0; t < touches; t++) {
        if (down < 0 && (t == forced || between(0, 99) < 6)) {
            // A node dies, perhaps in the middle of a sale of either kiosk.
            down = between(0, GALERA_NODES - 1);
            EXPECT_EQ(kiosk_touch(&a), 0);
            EXPECT_EQ(kiosk_touch(&b), 0);
            sleep_ms(between(0, 10));
            galera_kill(down);
            kills++;
            up_after = between(3, std::min(20, std::max(3, touches - t - 3)));
        }
        // Both kiosks at once, so that their sales meet on the cluster.
        EXPECT_EQ(kiosk_touch(between(0, 1) == 0 ? &a : &b), 0);
        if (between(0, 2) == 0) {
            EXPECT_EQ(kiosk_touch(&a), 0);
        }
        if (between(0, 2) == 0) {
            EXPECT_EQ(kiosk_touch(&b), 0);
        }
        if (down >= 0 && --up_after <= 0) {
            auto rejoining = std::chrono::steady_clock::now();
            ASSERT_TRUE(galera_start_node(down));
            rejoin_ms = std::max(rejoin_ms, ms_since(rejoining));
            restarts++;
            down = -1;
        }
        sleep_ms(between(0, 60));
    }
    if (down >= 0) {
        ASSERT_TRUE(galera_start_node(down));
        restarts++;
    }

    // A: every order told once (cash or refusal); B: its journal empty.
    auto settled = [&] {
        long orders = count_lines(&a, "^status: Debiting user jdoe$");
        long sounds = count_lines(&a, "^sound: \\\\Sounds\\\\cash\\.wav$") +
                      count_lines(&a, "^sound: \\\\Windows\\\\Default\\.wav$") -
                      count_lines(&a, "^status: No user to debit$");
        return orders == sounds && kiosk_journal_waiting(&b) == 0;
    };
    for (int waited = 0; waited < 180000 && !settled(); waited += 250)
        sleep_ms(250);
    ASSERT_TRUE(settled()) << "A has an order without its sound, or B's journal is not empty";

    long a_cash = count_lines(&a, "^sound: \\\\Sounds\\\\cash\\.wav$");
    long a_orders = count_lines(&a, "^status: Debiting user jdoe$");
    std::vector<std::string> b_confirmed;
    for (const std::string &line : kiosk_lines(&b)) {
        std::smatch m;
        static const std::regex confirmed("^status: Sale ([0-9a-f]{32}) in the journal$");
        if (std::regex_match(line, m, confirmed))
            b_confirmed.push_back(m[1]);
    }
    // B's sales in the ledger, in the ledger's order: exactly those it
    // confirmed, in the order it confirmed them.
    std::string in_list;
    for (const std::string &key : b_confirmed)
        in_list += (in_list.empty() ? "'" : ",'") + key + "'";
    std::string b_rows =
        b_confirmed.empty()
            ? ""
            : galera_query_value(0, db,
                                 "SELECT GROUP_CONCAT(s.sale_key ORDER BY t.id SEPARATOR ' ') "
                                 "FROM transaction t JOIN sale_key s ON s.transaction_id = t.id "
                                 "WHERE s.sale_key IN (" +
                                     in_list + ")");
    std::string b_expected;
    for (const std::string &key : b_confirmed)
        b_expected += (b_expected.empty() ? "" : " ") + key;
    EXPECT_EQ(b_rows, b_expected) << "B's confirmed sales, once each, in order";

    std::string rows = galera_query_value(
        0, db, "SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe' AND sale > 0");
    EXPECT_EQ(rows, std::to_string(a_cash + static_cast<long>(b_confirmed.size())))
        << "A's cash sounds and B's confirmed sales are all the rows";
    EXPECT_EQ(galera_query_value(0, db,
                                 "SELECT COUNT(*) FROM transaction t LEFT JOIN sale_key s ON "
                                 "s.transaction_id = t.id WHERE t.sale > 0 AND s.sale_key IS NULL"),
              "0")
        << "a row without its key";
    EXPECT_EQ(galera_query_value(0, db,
                                 "SELECT b.spent = (SELECT SUM(sale) FROM transaction WHERE uid = "
                                 "'jdoe') FROM balance b WHERE uid = 'jdoe'"),
              "1")
        << "the kept balance disagrees with the ledger";
    for (int node = 1; node < GALERA_NODES; node++)
        EXPECT_EQ(galera_query_value(node, db, "SELECT COUNT(*) FROM transaction"),
                  galera_query_value(0, db, "SELECT COUNT(*) FROM transaction"))
            << "node " << node;
    std::string conflicts;
    for (int node = 0; node < GALERA_NODES; node++)
        conflicts += " " + galera_query_value(node, "",
                                              "SELECT VARIABLE_VALUE FROM "
                                              "information_schema.GLOBAL_STATUS WHERE "
                                              "VARIABLE_NAME = 'WSREP_LOCAL_CERT_FAILURES'");
    EXPECT_EQ(kiosk_stop(&a), 0);
    EXPECT_EQ(kiosk_stop(&b), 0);
    EXPECT_EQ(count_lines(&a, "not known: key "), 0);

    int seconds = ms_since(started) / 1000;
    printf("cluster started in %.1f s; a killed node rejoined in %.1f s at most\n",
           cluster_start_ms / 1000.0, rejoin_ms / 1000.0);
    printf("cluster run (seed %u): %d rounds in %d s; kiosk A %ld orders, %ld recorded, %ld not "
           "recorded; kiosk B %zu confirmed; %s rows; nodes killed %d times, started again %d "
           "times; certification failures per node since its last start:%s\n",
           seed, touches, seconds, a_orders, a_cash, a_orders - a_cash, b_confirmed.size(),
           rows.c_str(), kills, restarts, conflicts.c_str());
}

} // namespace
