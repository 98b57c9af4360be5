// The fault run: drinkers come and go and touch the screen while the server
// is stalled (SIGSTOP, SIGCONT), killed (SIGKILL) and started again at
// random moments, and a proxy in front of it loses a statement of a sale or
// its answer, or holds a commit's answer while the server is killed; with
// the kiosk's window procedure and accounts thread and a real server that
// writes each commit. Afterwards every sale has been
// told once, and the ledger holds exactly the sales told with the cash
// sound (also those told later, when settled): none lost, none doubled,
// none charged to anyone but the drinker greeted at the touch.
//
// Short by default; the long form (docs/RELIABILITY.md):
//   CUPTALLY_FAULT_TOUCHES=1000 build/tests/accounts/test_fault_run
// CUPTALLY_FAULT_SEED=N repeats a run.
#include "fixtures/fixture_env.h"
#include "accounts/present_fixture.h"
#include "fixtures/db_proxy.h"

#include <atomic>
#include <csignal>
#include <map>
#include <random>
#include <set>

namespace {

constexpr int DEFAULT_TOUCHES = 120;

class FaultRun : public present_fixture {
  public:
    FaultRun() {
        // Short client time-outs, so that stalls become lost answers often;
        // a server that has written each commit when it answers it, so that
        // a kill loses no sale the kiosk was told of.
        connect_timeout_s = 2;
        io_timeout_s = 2;
        lock_wait_s = 3;
        mariadb_set_server_options({"--innodb-flush-log-at-trx-commit=1"});
        mariadb_start();
        proxy = db_proxy_start(mariadb_port());
        app_port = proxy != nullptr ? db_proxy_port(proxy) : 0;
    }
    void fill_database() override {
        sql("INSERT INTO user VALUES ('jdoe', 'John', 'Doe'), ('asmith', 'Alice', 'Smith'), "
            "('bob', 'Bob', 'Newman');"
            "INSERT INTO tag VALUES (1001, 'jdoe'), (1002, 'asmith'), (1003, 'bob')");
    }
    void SetUp() override {
        ASSERT_NE(proxy, nullptr);
        present_fixture::SetUp();
    }
    void TearDown() override {
        stop_chaos();
        present_fixture::TearDown();
        present_told_log = nullptr;
        db_proxy_stop(proxy);
    }

    // Stalls and kills the server at random until told to stop. A killed
    // server is started again by the test's own thread (restart_server): a
    // server goes with the thread that started it.
    void start_chaos(uint32_t seed) {
        chaos = std::thread([this, seed] {
            std::mt19937 rng(seed);
            auto pause = [&](int lo, int hi) {
                int ms = std::uniform_int_distribution<int>(lo, hi)(rng);
                for (int waited = 0; waited < ms && !chaos_stop; waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return ms;
            };
            // The first fault is a commit whose answer is lost with its
            // server, so that even a short run settles a sale later.
            bool first = true;
            while (!chaos_stop) {
                pause(100, 900);
                if (chaos_stop || down)
                    continue;
                int pick = first ? 80 : std::uniform_int_distribution<int>(0, 99)(rng);
                if (pick < 40) {
                    pid_t pid = mariadb_pid();
                    kill(pid, SIGSTOP);
                    stalls++;
                    pause(200, 3500);
                    kill(pid, SIGCONT);
                } else if (pick < 55) {
                    kill_server(&rng);
                } else if (pick < 75) {
                    const char *steps[] = {"START TRANSACTION", "INSERT INTO transaction",
                                           "INSERT INTO sale_key", "COMMIT"};
                    int step = std::uniform_int_distribution<int>(0, 3)(rng);
                    bool answer = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
                    db_proxy_arm(proxy, steps[step],
                                 answer ? PROXY_LOSE_ANSWER : PROXY_LOSE_REQUEST);
                    if (db_proxy_wait_fired(proxy, 3000))
                        losses++;
                    db_proxy_disarm(proxy);
                } else if (pick < 85) {
                    // A commit runs, its answer never comes, and the server dies.
                    db_proxy_arm(proxy, "COMMIT", PROXY_HOLD_ANSWER);
                    bool fired = db_proxy_wait_fired(proxy, 3000);
                    db_proxy_disarm(proxy);
                    if (fired) {
                        held_commits++;
                        kill_server(&rng);
                        first = false;
                    }
                    db_proxy_release(proxy);
                }
            }
        });
    }
    void kill_server(std::mt19937 *rng) {
        mariadb_kill();
        kills++;
        int ms = std::uniform_int_distribution<int>(0, 1500)(*rng);
        up_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        down = true;
    }
    void restart_server_when_due(bool now) {
        if (!down || (!now && std::chrono::steady_clock::now() < up_at.load()))
            return;
        if (!mariadb_start())
            start_failures++;
        down = false;
    }
    void stop_chaos() {
        chaos_stop = true;
        if (chaos.joinable())
            chaos.join();
        restart_server_when_due(true);
    }

    // Runs the loop for ms of real time, the virtual clock moving along.
    void run_for(int ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            restart_server_when_due(false);
            platform_run_until_idle();
            vclock_advance(10);
            platform_wait_for_message(10);
        } while (std::chrono::steady_clock::now() < deadline);
    }

    std::thread chaos;
    std::atomic<bool> chaos_stop{false};
    std::atomic<bool> down{false}; // killed, to be started again at up_at
    std::atomic<std::chrono::steady_clock::time_point> up_at{};
    std::atomic<int> stalls{0}, kills{0}, losses{0}, held_commits{0}, start_failures{0};
    db_proxy *proxy = nullptr;
};

TEST_F(FaultRun, TheLedgerHoldsExactlyTheSalesToldWithTheCashSound) {
    int touches = fixture_env_int("CUPTALLY_FAULT_TOUCHES", DEFAULT_TOUCHES);
    uint32_t seed = static_cast<uint32_t>(fixture_env_int("CUPTALLY_FAULT_SEED", 0));
    if (seed == 0)
        seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<present_told> told;
    present_told_log = &told;
    const uint32_t tags[] = {1001, 1002, 1003};
    std::set<uint32_t> at_reader;
    std::map<std::string, int> orders_of; // uid -> touches that were orders
    int orders = 0, in_progress = 0, nobody = 0;

    start_chaos(seed ^ 0x5a5a5a5au);
    for (int t = 0; t < touches; t++) {
        // Now and then someone comes or goes; nobody stays away for long.
        if (at_reader.empty() || std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
            uint32_t tag = tags[std::uniform_int_distribution<int>(0, 2)(rng)];
            bool leaving = at_reader.count(tag) != 0;
            post_now(leaving ? WM_TAG_DEPARTED : WM_TAG_ARRIVED, tag);
            if (leaving)
                at_reader.erase(tag);
            else
                at_reader.insert(tag);
        }
        // The touch charges the drinker the screen greets, or nobody.
        std::string greeted = app_state.greeting_shown ? app_state.greeted_uid : "";
        testing::internal::CaptureStderr();
        post_now(WM_LBUTTONUP);
        for (const std::string &line : status_lines(testing::internal::GetCapturedStderr())) {
            if (line.rfind("Debiting user ", 0) == 0) {
                orders++;
                orders_of[line.substr(14)]++;
                EXPECT_EQ(line.substr(14), greeted) << "a touch charged someone not greeted";
            } else if (line.rfind("Sale in progress for ", 0) == 0) {
                in_progress++;
                EXPECT_EQ(line.substr(21), greeted);
            } else if (line == "No user to debit") {
                nobody++;
            }
        }
        run_for(std::uniform_int_distribution<int>(0, 400)(rng));
    }
    stop_chaos();
    // The server answers again: everything still open is settled by the
    // kiosk itself.
    ASSERT_TRUE(pump_until([] { return app_state.open_sales == nullptr; }, 120000))
        << "sales left unsettled";
    ASSERT_TRUE(pump_answered());

    // Each sale told once as final, with the sound that says it.
    std::map<std::string, sale_outcome> final_outcome;
    std::map<std::string, std::string> uid_of; // key -> drinker
    std::map<std::string, int> answered_of;    // uid -> sales told as final
    int recorded = 0, not_recorded = 0, unknown_first = 0, settled_later = 0;
    std::map<std::string, int> confirmed; // uid -> cash sounds
    for (const present_told &w : told) {
        if (uid_of.count(w.key) != 0) {
            EXPECT_EQ(uid_of[w.key], w.uid) << "one sale, two drinkers";
        }
        uid_of[w.key] = w.uid;
        if (w.outcome == SALE_UNKNOWN) {
            unknown_first++;
            EXPECT_EQ(w.sound, "") << "not known yet: no sound";
            continue;
        }
        EXPECT_EQ(final_outcome.count(w.key), 0u) << "told twice: " << w.key;
        final_outcome[w.key] = w.outcome;
        answered_of[w.uid]++;
        settled_later += w.message == WM_ACCOUNTS_SETTLED ? 1 : 0;
        if (w.outcome == SALE_RECORDED) {
            recorded++;
            confirmed[w.uid]++;
            EXPECT_EQ(w.sound, CASH);
        } else {
            not_recorded++;
            EXPECT_EQ(w.sound, REFUSED);
        }
    }
    EXPECT_EQ(answered_of, orders_of) << "every order told once as final";

    // The ledger: exactly the sales told with the cash sound, per drinker,
    // each with its key; the keys of sales told not recorded have no row.
    for (const char *uid : {"jdoe", "asmith", "bob"}) {
        EXPECT_EQ(value(std::string("SELECT COUNT(*) FROM transaction WHERE uid = '") + uid + "'"),
                  std::to_string(confirmed[uid]))
            << uid;
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction t LEFT JOIN sale_key k ON "
                    "k.transaction_id = t.id WHERE k.sale_key IS NULL"),
              "0");
    for (const auto &[key, outcome] : final_outcome) {
        std::string row = value("SELECT IFNULL(t.uid, 'none') FROM sale_key k LEFT JOIN "
                                "transaction t ON t.id = k.transaction_id WHERE k.sale_key = '" +
                                key + "'");
        if (outcome == SALE_RECORDED)
            EXPECT_EQ(row, uid_of[key]) << key;
        else
            EXPECT_TRUE(row == "" || row == "none") << key << " " << row;
    }

    char figures[400];
    snprintf(figures, sizeof figures,
             "fault run (seed %u): %d touches, %d orders: %d recorded, %d not recorded, %d of "
             "them not known at first and settled later; %d taps while the drinker's sale was "
             "open, %d with nobody greeted; server stalled %d times, killed %d times (%d of "
             "them with a commit's answer held); %d statements or answers lost",
             seed, touches, orders, recorded, not_recorded, settled_later, in_progress, nobody,
             stalls.load(), kills.load(), held_commits.load(), losses.load());
    printf("%s\n", figures);
    RecordProperty("figures", figures);
    EXPECT_EQ(unknown_first, settled_later);
    EXPECT_EQ(start_failures.load(), 0);
    EXPECT_GT(orders, 0);
}

} // namespace
