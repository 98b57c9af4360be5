// Offline sales on the real program: the installed kiosk with its sales
// journal and the reader simulator, touched from outside (`cuptally
// --touch`) while its server is killed (SIGKILL), stalled (SIGSTOP) or away
// for a while, and while the kiosk itself is killed (SIGKILL) and started
// again at random moments. What the kiosk wrote on standard error is all
// there is to go by: every sale it confirmed ("Sale KEY in the journal",
// after the cash sound) is in the ledger exactly once, in the order made;
// the only other rows are sales whose key was made ("Sale key KEY") when the
// kiosk was killed before it could confirm them, at most one per kill.
//
// Short by default; CUPTALLY_FAULT_TOUCHES=1000 for the long form,
// CUPTALLY_FAULT_SEED=N to repeat one.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures/fixture_env.h"
#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"
#include "journal/journal.h"

namespace {

constexpr int DEFAULT_TOUCHES = 60;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class E2eOffline : public ::testing::Test {
  protected:
    kiosk k;
    std::vector<std::string> earlier; // standard error of the kiosks killed before
    void SetUp() override {
        // A server that has written each commit when it answers it.
        mariadb_set_server_options({"--innodb-flush-log-at-trx-commit=1"});
    }
    void TearDown() override {
        if (mariadb_pid() > 0)
            kill(mariadb_pid(), SIGCONT);
        mariadb_start();
        if (HasFailure())
            fprintf(stderr, "kiosk's standard error (last run):\n%s", kiosk_log(&k).c_str());
        kiosk_release(&k);
    }
    std::vector<std::string> all_lines() {
        std::vector<std::string> lines = earlier;
        std::vector<std::string> now = kiosk_lines(&k);
        lines.insert(lines.end(), now.begin(), now.end());
        return lines;
    }
    // Starts the kiosk afresh (its standard error is collected from the
    // start again).
    bool start_kiosk() {
        if (!kiosk_start(&k) || !kiosk_wait_ready(&k))
            return false;
        // The tag is on the reader all along: greeted from the server, or
        // from the journal while the server is away.
        return kiosk_wait_line(&k, "^status: added: jdoe ", 0) >= 0;
    }
};

TEST_F(E2eOffline, EveryConfirmedSaleIsOneRowInTheOrderMade) {
    int touches = fixture_env_int("CUPTALLY_FAULT_TOUCHES", DEFAULT_TOUCHES);
    uint32_t seed = static_cast<uint32_t>(fixture_env_int("CUPTALLY_FAULT_SEED", 0));
    if (seed == 0)
        seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto started = std::chrono::steady_clock::now();

    ASSERT_TRUE(kiosk_prepare(&k, false));
    ASSERT_TRUE(mariadb_exec(k.db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                   "INSERT INTO tag VALUES (1001, 'jdoe');"
                                   "INSERT INTO transaction VALUES (0, NOW(), 'jdoe', 100.00, "
                                   "NULL, NULL, 'admin')"));
    kiosk_write_config(&k, kiosk_config(&k) + "offline-sales 1\n");
    ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
    ASSERT_TRUE(start_kiosk());

    int kiosk_kills = 0, server_kills = 0, stalls = 0, outages = 0, refused_touches = 0;
    bool down = false;
    int up_after = 0; // touches until a server that is down is started again
    for (int t = 0; t < touches; t++) {
        int pick = between(0, 99);
        if (pick < 8) {
            // The kiosk dies at once, perhaps with a sale in hand, and comes
            // back on the same root, with whatever its journal holds.
            EXPECT_EQ(kiosk_touch(&k), 0);
            sleep_ms(between(0, 20));
            kiosk_stop(&k, SIGKILL);
            kiosk_kills++;
            std::vector<std::string> lines = kiosk_lines(&k);
            earlier.insert(earlier.end(), lines.begin(), lines.end());
            ASSERT_TRUE(start_kiosk()) << "the kiosk did not come back";
        } else if (pick < 14 && !down) {
            // The server dies, perhaps during a delivery, and stays away for
            // a few touches.
            EXPECT_EQ(kiosk_touch(&k), 0);
            sleep_ms(between(0, 5));
            mariadb_kill();
            server_kills++;
            down = true;
            up_after = between(1, 8);
        } else if (pick < 18 && !down) {
            mariadb_stop();
            outages++;
            down = true;
            up_after = between(3, 15);
        } else if (pick < 24 && !down) {
            pid_t pid = mariadb_pid();
            kill(pid, SIGSTOP);
            stalls++;
            EXPECT_EQ(kiosk_touch(&k), 0);
            sleep_ms(between(200, 2500));
            kill(pid, SIGCONT);
        } else {
            EXPECT_EQ(kiosk_touch(&k), 0);
        }
        if (down && --up_after <= 0) {
            ASSERT_TRUE(mariadb_start());
            down = false;
        }
        sleep_ms(between(0, 150));
    }
    if (down) {
        ASSERT_TRUE(mariadb_start());
    }

    // The server answers again: the journal empties by itself.
    bool delivered = false;
    for (int waited = 0; waited < 120000 && !delivered; waited += 250) {
        delivered = kiosk_journal_waiting(&k) == 0;
        if (!delivered)
            sleep_ms(250);
    }
    if (!delivered) {
        ADD_FAILURE() << "sales left in the journal: " << kiosk_journal_waiting(&k);
        return;
    }

    std::vector<std::string> confirmed; // in the order told
    std::set<std::string> made;         // every key made, confirmed or not
    for (const std::string &line : all_lines()) {
        if (line.rfind("status: Sale key ", 0) == 0)
            made.insert(line.substr(17));
        const std::string in = "status: Sale ";
        const std::string end = " in the journal";
        if (line.rfind(in, 0) == 0 && line.size() == in.size() + JOURNAL_KEY_DIGITS + end.size() &&
            line.compare(in.size() + JOURNAL_KEY_DIGITS, end.size(), end) == 0)
            confirmed.push_back(line.substr(in.size(), JOURNAL_KEY_DIGITS));
        if (line == "status: Sales journal full: 0 sales wait" ||
            line.rfind("status: Unable to write sales journal", 0) == 0)
            refused_touches++;
    }
    std::string ledger = mariadb_query_value(
        k.db, "SELECT IFNULL(GROUP_CONCAT(s.sale_key ORDER BY t.id SEPARATOR ' '), '') FROM "
              "transaction t JOIN sale_key s ON s.transaction_id = t.id WHERE t.uid = 'jdoe'");
    std::vector<std::string> rows;
    std::istringstream words(ledger);
    for (std::string w; words >> w;)
        rows.push_back(w);
    // The confirmed sales, in their order, with at most the sales in hand at
    // a kill between them.
    size_t next = 0, extra = 0;
    std::set<std::string> seen;
    for (const std::string &key : rows) {
        EXPECT_TRUE(seen.insert(key).second) << "recorded twice: " << key;
        if (next < confirmed.size() && key == confirmed[next]) {
            next++;
            continue;
        }
        extra++;
        EXPECT_EQ(made.count(key), 1u) << "a row the kiosk never made: " << key;
        EXPECT_EQ(std::count(confirmed.begin(), confirmed.end(), key), 0)
            << "a confirmed sale out of its order: " << key;
    }
    EXPECT_EQ(next, confirmed.size()) << "confirmed sales missing from the ledger";
    EXPECT_LE(extra, static_cast<size_t>(kiosk_kills));
    EXPECT_EQ(mariadb_query_value(k.db, "SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe' AND "
                                        "sale > 0"),
              std::to_string(rows.size()))
        << "a ledger row without its key";
    EXPECT_EQ(refused_touches, 0);
    EXPECT_EQ(kiosk_stop(&k), 0);

    int seconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count());
    printf("offline fault run (seed %u): %d touches in %d s, %zu confirmed, %zu rows (%zu of "
           "them made just before a kill of the kiosk); kiosk killed %d times, server killed "
           "%d times, stopped %d times, stalled %d times\n",
           seed, touches, seconds, confirmed.size(), rows.size(), extra, kiosk_kills, server_kills,
           outages, stalls);
}

} // namespace
