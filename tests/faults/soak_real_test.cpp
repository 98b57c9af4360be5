// The real-time soak, by hand: the installed kiosk at high rates for as long
// as CUPTALLY_SOAK_REAL_SECONDS says (3600 for the hour; skipped when unset).
// Drinkers come to the reader one after another, each touches and leaves;
// another kiosk floods the bus with announcements (new ids and renewals);
// the database is restarted every five minutes and the broker too, two and
// a half minutes later. Every minute the kiosk's resident memory, open
// descriptors and threads are read from /proc and printed. At the end the
// kiosk stops with status 0 after its own leak check (in the sanitized
// build), and the ledger holds exactly the sales told with the cash sound.
//
//   CUPTALLY_SOAK_REAL_SECONDS=3600 build-test/tests/faults/test_fault_matrix
//       --gtest_filter='SoakReal.*'
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/mosquitto_fixture.h"

namespace {

constexpr int DRINKERS = 30;
constexpr int RESTART_EVERY_S = 300;

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

long entries(const std::string &dir) {
    long n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

long count_matching(const std::vector<std::string> &lines, const std::string &pattern) {
    std::regex re(pattern);
    long n = 0;
    for (const std::string &line : lines)
        n += std::regex_search(line, re) ? 1 : 0;
    return n;
}

struct real_sample {
    long minute, rss_kib, fds, threads;
};

TEST(SoakReal, HighRatesForAnHourLeaveNothingBehind) {
    const char *limit = getenv("CUPTALLY_SOAK_REAL_SECONDS");
    if (limit == nullptr || atoi(limit) <= 0)
        GTEST_SKIP() << "by hand: CUPTALLY_SOAK_REAL_SECONDS=3600";
    int64_t seconds = atoi(limit);
    mariadb_set_server_options({"--innodb-flush-log-at-trx-commit=1"});

    kiosk k;
    ASSERT_TRUE(kiosk_prepare(&k, false));
    std::string users, tags;
    for (int i = 1; i <= DRINKERS; i++) {
        char uid[8];
        snprintf(uid, sizeof uid, "d%02d", i);
        users += std::string(users.empty() ? "" : ",") + "('" + uid + "', 'Drinker', '" +
                 std::to_string(i) + "')";
        tags += std::string(tags.empty() ? "" : ",") + "(" + std::to_string(1000 + i) + ", '" +
                uid + "')";
    }
    ASSERT_TRUE(mariadb_exec(k.db, "INSERT INTO user VALUES " + users +
                                       "; INSERT INTO tag VALUES " + tags));
    kiosk_write_config(&k, kiosk_config(&k));
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(kiosk_wait_ready(&k));
    pid_t pid = k.pid;

    // Another kiosk's drinkers, ten a second: 200 ids, so that most are
    // renewals and some new, beyond the kiosk's rate for new drinkers.
    std::atomic<bool> done{false};
    std::atomic<bool> broker_down{false};
    std::atomic<long> published{0};
    std::thread flood([&] {
        std::mt19937 rng(1);
        while (!done) {
            std::string payload =
                R"({"RodadoVere":"k)" + std::to_string(rng() % 200) + R"(","TIMEOUT":10})";
            if (!broker_down && mosquitto_fixture_publish(&k.broker, "cuptally/coffee",
                                                          payload.data(), payload.size()))
                published++;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::vector<real_sample> samples;
    std::mt19937 rng(2);
    int64_t start = now_ms(), next_sample = start, next_db = start + RESTART_EVERY_S * 1000,
            next_broker = start + RESTART_EVERY_S * 500;
    long visits = 0, touches = 0, db_restarts = 0, broker_restarts = 0;
    while (now_ms() - start < seconds * 1000) {
        if (now_ms() >= next_sample) {
            samples.push_back({static_cast<long>((now_ms() - start) / 60000), resident_kib(pid),
                               entries("/proc/" + std::to_string(pid) + "/fd"),
                               entries("/proc/" + std::to_string(pid) + "/task")});
            const real_sample &s = samples.back();
            printf("soak minute %ld: %ld KiB resident, %ld descriptors, %ld threads; %ld visits, "
                   "%ld touches, %ld announcements\n",
                   s.minute, s.rss_kib, s.fds, s.threads, visits, touches, published.load());
            fflush(stdout);
            next_sample += 60000;
        }
        if (now_ms() >= next_db) {
            ASSERT_TRUE(mariadb_restart());
            db_restarts++;
            next_db += RESTART_EVERY_S * 1000;
        }
        if (now_ms() >= next_broker) {
            broker_down = true;
            mosquitto_fixture_stop(&k.broker);
            ASSERT_TRUE(mosquitto_fixture_start(&k.broker));
            broker_down = false;
            broker_restarts++;
            next_broker += RESTART_EVERY_S * 1000;
        }
        // One drinker: arrives, touches once or twice, leaves.
        std::string tag = std::to_string(1001 + rng() % DRINKERS);
        size_t mark = kiosk_mark(&k);
        ASSERT_TRUE(kiosk_sim(&k, "add " + tag));
        if (kiosk_wait_line(&k, "^status: (added: d|database error)", mark, 30000) >= 0) {
            int taps = 1 + static_cast<int>(rng() % 2);
            for (int t = 0; t < taps; t++) {
                size_t before = kiosk_mark(&k);
                EXPECT_EQ(kiosk_touch(&k), 0);
                touches++;
                kiosk_wait_line(&k,
                                "^sound: \\\\(Sounds\\\\cash|Windows\\\\Default)\\.wav$|not "
                                "known yet|in progress",
                                before, 30000);
            }
        }
        ASSERT_TRUE(kiosk_sim(&k, "remove " + tag));
        std::this_thread::sleep_for(std::chrono::milliseconds(700)); // the reader sees it go
        visits++;
    }
    done = true;
    flood.join();

    // Whatever is still open is settled, then the kiosk stops.
    auto open = [&] {
        std::vector<std::string> lines = kiosk_lines(&k);
        return count_matching(lines, "^status: Sale for d[0-9]+ not known yet: ") -
               count_matching(lines, "^status: Sale for d[0-9]+ (not )?recorded$");
    };
    for (int i = 0; i < 600 && open() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(kiosk_stop(&k), 0) << "the kiosk's own leak check, or a failure";
    std::vector<std::string> lines = kiosk_lines(&k);
    EXPECT_EQ(count_matching(lines, "LeakSanitizer|AddressSanitizer|runtime error"), 0);
    long cash = count_matching(lines, "^sound: \\\\Sounds\\\\cash\\.wav$");
    EXPECT_EQ(mariadb_query_value(k.db, "SELECT COUNT(*) FROM transaction"), std::to_string(cash));
    EXPECT_EQ(mariadb_query_value(k.db, "SELECT COUNT(*) FROM transaction t JOIN sale_key s ON "
                                        "s.transaction_id = t.id"),
              std::to_string(cash));
    // Flat: the last minute against the fifth (after the caches have filled).
    ASSERT_GE(samples.size(), 6u);
    const real_sample &warm = samples[5], &last = samples.back();
    EXPECT_LE(last.fds, warm.fds + 2);
    EXPECT_LE(last.threads, warm.threads);
    printf("real soak: %ld s, %ld visits, %ld touches, %ld cups recorded, %ld announcements "
           "published, %ld database and %ld broker restarts; resident %ld KiB at minute %ld, "
           "%ld KiB at minute %ld; descriptors %ld and %ld; threads %ld and %ld\n",
           static_cast<long>(seconds), visits, touches, cash, published.load(), db_restarts,
           broker_restarts, warm.rss_kib, warm.minute, last.rss_kib, last.minute, warm.fds,
           last.fds, warm.threads, last.threads);
    kiosk_release(&k);
}

} // namespace
