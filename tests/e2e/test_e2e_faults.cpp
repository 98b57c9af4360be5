// The fault run on the real program: the installed kiosk with the reader
// simulator and a server that writes each commit, touched from outside
// (`cuptally --touch`) while the server is stalled (SIGSTOP, SIGCONT) and
// killed (SIGKILL) and started again at random moments. What the kiosk
// wrote on standard error is all there is to go by: the ledger must hold
// exactly one row per cash sound, every "Debiting user" must end in exactly
// one sound, and no sale may be left not known at the end.
//
// Short by default; CUPTALLY_FAULT_TOUCHES=N for a longer run,
// CUPTALLY_FAULT_SEED=N to repeat one.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <regex>
#include <thread>

#include "fixtures/fixture_env.h"
#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"

namespace {

constexpr int DEFAULT_TOUCHES = 40;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long count_lines(kiosk *k, const std::string &pattern) {
    std::regex re(pattern);
    long n = 0;
    for (const std::string &line : kiosk_lines(k))
        n += std::regex_search(line, re) ? 1 : 0;
    return n;
}

class E2eFaults : public ::testing::Test {
  protected:
    kiosk k;
    void SetUp() override {
        mariadb_set_server_options({"--innodb-flush-log-at-trx-commit=1"});
    }
    void TearDown() override {
        if (mariadb_pid() > 0)
            kill(mariadb_pid(), SIGCONT);
        mariadb_start();
        if (HasFailure())
            fprintf(stderr, "kiosk's standard error:\n%s", kiosk_log(&k).c_str());
        kiosk_release(&k);
    }
};

TEST_F(E2eFaults, EveryCashSoundIsOneRowAndEveryOrderIsToldOnce) {
    int touches = fixture_env_int("CUPTALLY_FAULT_TOUCHES", DEFAULT_TOUCHES);
    uint32_t seed = static_cast<uint32_t>(fixture_env_int("CUPTALLY_FAULT_SEED", 0));
    if (seed == 0)
        seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    ASSERT_TRUE(kiosk_prepare(&k, false));
    ASSERT_TRUE(mariadb_exec(k.db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                   "INSERT INTO tag VALUES (1001, 'jdoe')"));
    kiosk_write_config(&k, kiosk_config(&k));
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(kiosk_wait_ready(&k));
    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: jdoe ", mark), 0);

    int stalls = 0, kills = 0;
    for (int t = 0; t < touches; t++) {
        int pick = between(0, 99);
        if (pick < 15) {
            // A touch while the server is stalled: its sale waits, or its
            // answer is lost when the stall outlasts the client's patience.
            pid_t pid = mariadb_pid();
            kill(pid, SIGSTOP);
            stalls++;
            EXPECT_EQ(kiosk_touch(&k), 0);
            sleep_ms(between(300, 3000));
            kill(pid, SIGCONT);
        } else if (pick < 30) {
            // The server dies while a sale may be on its way, and a touch
            // comes while it is down.
            EXPECT_EQ(kiosk_touch(&k), 0);
            sleep_ms(between(0, 3));
            mariadb_kill();
            kills++;
            sleep_ms(between(0, 300));
            EXPECT_EQ(kiosk_touch(&k), 0);
            sleep_ms(between(0, 1000));
            ASSERT_TRUE(mariadb_start());
            t++;
        } else {
            EXPECT_EQ(kiosk_touch(&k), 0);
        }
        sleep_ms(between(0, 500));
    }

    // The server answers again: the kiosk settles whatever is still open.
    auto settled = [&] {
        long orders = count_lines(&k, "^status: Debiting user jdoe$");
        long sounds = count_lines(&k, "^sound: \\\\Sounds\\\\cash\\.wav$") +
                      count_lines(&k, "^sound: \\\\Windows\\\\Default\\.wav$") -
                      count_lines(&k, "^status: No user to debit$");
        return orders == sounds;
    };
    for (int waited = 0; waited < 120000 && !settled(); waited += 200)
        sleep_ms(200);
    ASSERT_TRUE(settled()) << "an order without its sound";
    long cash = count_lines(&k, "^sound: \\\\Sounds\\\\cash\\.wav$");
    long orders = count_lines(&k, "^status: Debiting user jdoe$");
    long unknown = count_lines(&k, "^status: Sale for jdoe not known yet: ");
    long settled_later = count_lines(&k, "^status: Sale for jdoe (not )?recorded$");
    EXPECT_EQ(unknown, settled_later);
    EXPECT_EQ(mariadb_query_value(k.db, "SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe'"),
              std::to_string(cash));
    EXPECT_EQ(mariadb_query_value(k.db, "SELECT COUNT(*) FROM transaction t LEFT JOIN sale_key "
                                        "s ON s.transaction_id = t.id WHERE s.sale_key IS NULL"),
              "0");
    EXPECT_EQ(kiosk_stop(&k), 0);
    EXPECT_EQ(count_lines(&k, "not known: key "), 0);
    printf("kiosk fault run (seed %u): %d touches, %ld orders, %ld recorded, %ld not "
           "recorded, %ld not known at first and settled later; server stalled %d times, "
           "killed %d times\n",
           seed, touches, orders, cash, orders - cash, unknown, stalls, kills);
}

} // namespace
