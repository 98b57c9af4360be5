// The soak: the kiosk's window procedure, its clock, accounts thread and
// event bus, on the virtual clock against a real database and a real
// broker, through office days: drinkers arrive at the reader, touch the
// screen (once, twice, or not at all) and leave; other kiosks announce their
// drinkers; and every simulated hour the database and the broker are
// restarted. Each simulated midnight the process's open descriptors,
// threads, resident memory and heap in use are taken. At the end the ledger
// holds exactly the sales told with the cash sound, each drinker's own,
// each with its key; descriptors and threads are where the first day left
// them and the heap has not grown. (LeakSanitizer checks the rest at exit.)
//
// One simulated day by default (CI); CUPTALLY_SOAK_DAYS=7 for the week.
// CUPTALLY_SOAK_SEED=N repeats a run. Each day's figures are printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The heap in use, from the address sanitizer's allocator where the test
// runs under it (GCC ships no header for it; the call is the sanitizers'
// public interface): null, and the heap not measured, elsewhere.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

#include "fixtures/fixture_env.h"
#include "accounts/accounts.h"
#include "accounts/accounts_thread.h"
#include "accounts/present.h"
#include "alerts/bus.h"
#include "display/screen.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/mosquitto_fixture.h"
#include "platform/elvin.h"
#include "platform/elvin_seam.h"
#include "platform/seam.h"
#include "platform/window.h"
#include "state/app_state.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"

namespace {

// Monday, 2 March 2026, 00:00 UTC: the week starts with a working day.
constexpr int64_t SOAK_START_MS = 1772409600000;
constexpr int64_t HOUR_MS = 3600 * 1000;
constexpr int64_t DAY_MS = 24 * HOUR_MS;
constexpr int DRINKERS = 30;
constexpr int REAL_WAIT_MS = 30000; // any one wait for a server; generous, never asserted

// What the kiosk did, counted as it happened.
struct soak_counts {
    long cash = 0;       // cash sounds
    long refused = 0;    // refusal sounds
    long alerts = 0;     // announcements handled (other kiosks' and its own)
    long connected = 0;  // "Elvin: connected"
    long sales_told = 0; // sale answers and settlements handled
};
soak_counts counts;
std::string current_uid;              // the drinker at the reader, for the sounds' owner
std::vector<long> *cash_of = nullptr; // cash sounds per drinker, by number

int drinker_number(const std::string &uid) {
    return atoi(uid.c_str() + 1); // "d07" -> 7
}

LRESULT soak_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COFFEE_ALERT)
        counts.alerts++;
    if (msg == WM_BUS_STATUS &&
        strcmp(reinterpret_cast<const char *>(wparam), "Elvin: connected") == 0)
        counts.connected++;
    if (msg == WM_ACCOUNTS_SALE || msg == WM_ACCOUNTS_SETTLED)
        counts.sales_told++;
    return main_window_proc(hwnd, msg, wparam, lparam);
}

void on_sound(const char *path) {
    if (strcmp(path, "\\Sounds\\cash.wav") == 0) {
        counts.cash++;
        if (cash_of != nullptr && !current_uid.empty())
            (*cash_of)[static_cast<size_t>(drinker_number(current_uid))]++;
    } else if (strcmp(path, "\\Windows\\Default.wav") == 0) {
        counts.refused++;
    }
}

long count_entries(const char *dir) {
    long n = 0;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

long resident_kib() {
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long heap_kib() {
    if (__sanitizer_get_current_allocated_bytes == nullptr)
        return -1;
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
}

struct soak_sample {
    long fds, threads, rss_kib, heap_kib;
};

soak_sample sample() {
    return {count_entries("/proc/self/fd"), count_entries("/proc/self/task"), resident_kib(),
            heap_kib()};
}

class Soak : public ::testing::Test {
  protected:
    mosquitto_fixture broker{};
    std::string db;
    std::vector<long> cash_per_drinker = std::vector<long>(DRINKERS + 1, 0);
    int saved_stderr = -1;

    void SetUp() override {
        // Status texts of a week go to a file, not to the test's output.
        std::string log = std::string(CUPTALLY_BINARY_DIR) + "/soak-stderr.log";
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        saved_stderr = dup(2);
        dup2(fd, 2);
        close(fd);

        mariadb_set_server_options({"--innodb-flush-log-at-trx-commit=1"});
        platform_reset();
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        platform_set_root(CUPTALLY_SOURCE_DIR "/assets");
        platform_set_timezone("UTC");
        vclock_enable(SOAK_START_MS);
        kiosk_defaults();
        counts = {};
        cash_of = &cash_per_drinker;
        platform_set_sound_hook(on_sound);
        // Shown, as the kiosk's: paint requests reach visible windows only.
        ASSERT_EQ(kiosk_open_window(nullptr, soak_proc, SW_SHOW), 0u);
        ASSERT_EQ(screen_open(app_state.main_window), 0u);
        clock_update();
        ASSERT_NE(SetTimer(app_state.main_window, CLOCK_TIMER_ID, CLOCK_PERIOD_MS, clock_tick), 0u);

        db = mariadb_create_database();
        ASSERT_FALSE(db.empty());
        std::string users, tags;
        for (int i = 1; i <= DRINKERS; i++) {
            char uid[8];
            snprintf(uid, sizeof uid, "d%02d", i);
            users += std::string(users.empty() ? "" : ",") + "('" + uid + "', 'Drinker', '" +
                     std::to_string(i) + "')";
            tags += std::string(tags.empty() ? "" : ",") + "(" + std::to_string(1000 + i) + ", '" +
                    uid + "')";
        }
        ASSERT_TRUE(mariadb_exec(db, "INSERT INTO user VALUES " + users +
                                         "; INSERT INTO tag VALUES " + tags));
        ASSERT_EQ(mariadb_connect_app(db), 0u);
        ASSERT_EQ(accounts_thread_start(), 0u);

        ASSERT_TRUE(mosquitto_fixture_start(&broker));
        app_state.elvin_url = strdup(mosquitto_fixture_url(&broker, "cuptally/coffee").c_str());
        ASSERT_EQ(bus_start(), 0);
        ASSERT_TRUE(pump_until([] { return counts.connected >= 1; }));
    }

    void TearDown() override {
        if (app_state.bus_client != nullptr)
            elvin_mainloop_stop(app_state.bus_client);
        EXPECT_EQ(accounts_thread_stop(REAL_WAIT_MS), 0u);
        platform_run_until_idle();
        mariadb_disconnect_app();
        present_free_lists();
        for (user_entry *e = app_state.drinkers; e != nullptr;) {
            user_entry *next = e->next;
            free(e);
            e = next;
        }
        screen_close();
        DestroyWindow(app_state.main_window);
        free(app_state.elvin_url);
        memset(&app_state, 0, sizeof app_state);
        platform_set_sound_hook(nullptr);
        cash_of = nullptr;
        platform_reset();
        vclock_disable();
        mosquitto_fixture_release(&broker);
        if (saved_stderr >= 0) {
            dup2(saved_stderr, 2);
            close(saved_stderr);
        }
    }

    // Runs the loop, waiting on the real clock for what the threads post,
    // until done() holds; false after the limit.
    static bool pump_until(const std::function<bool()> &done, int limit_ms = REAL_WAIT_MS) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        for (;;) {
            platform_run_until_idle();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            platform_wait_for_message(20);
        }
    }

    static bool answered() {
        return pump_until([] { return accounts_outstanding() == 0; });
    }

    // Moves the virtual clock on, with everything that falls due meanwhile.
    static void pass(int64_t ms) {
        vclock_advance(ms);
        platform_run_until_idle();
    }

    void restart_servers() {
        long connected = counts.connected;
        mosquitto_fixture_stop(&broker);
        ASSERT_TRUE(mariadb_restart());
        ASSERT_TRUE(mosquitto_fixture_start(&broker));
        // The bus comes back by itself, in real time.
        ASSERT_TRUE(pump_until([&] { return counts.connected > connected; }))
            << "the bus did not come back";
    }

    void announce_other(std::mt19937 &rng) {
        char uid[16];
        snprintf(uid, sizeof uid, "k%02d", static_cast<int>(rng() % 40));
        std::string payload = std::string(R"({"RodadoVere":")") + uid + R"(","TIMEOUT":10})";
        long before = counts.alerts;
        // Right after a restart of the broker the kiosk is connected before
        // its subscriptions are back, and the broker drops what nobody has
        // subscribed to yet: sent again each second until it is heard.
        bool heard = false;
        for (int waited = 0; !heard && waited < REAL_WAIT_MS; waited += 1000) {
            ASSERT_TRUE(mosquitto_fixture_publish(&broker, "cuptally/coffee", payload.data(),
                                                  payload.size()));
            heard = pump_until([&] { return counts.alerts > before; }, 1000);
        }
        ASSERT_TRUE(heard) << "an announcement never arrived";
        ASSERT_TRUE(answered()); // its names looked up
    }

    // A drinker comes, touches 0 to 2 times, and leaves.
    void visit(std::mt19937 &rng, long *touches) {
        int n = 1 + static_cast<int>(rng() % DRINKERS);
        char uid[8];
        snprintf(uid, sizeof uid, "d%02d", n);
        current_uid = uid;
        LPARAM tag = 1000 + n;
        PostMessageW(app_state.main_window, WM_TAG_ARRIVED, 0, tag);
        ASSERT_TRUE(answered());
        pass(1000 + static_cast<int64_t>(rng() % 3000)); // reads the greeting
        int wanted = static_cast<int>(rng() % 10);
        int taps = wanted < 1 ? 0 : wanted < 9 ? 1 : 2;
        for (int t = 0; t < taps; t++) {
            PostMessageW(app_state.main_window, WM_LBUTTONDOWN, 0, 0);
            PostMessageW(app_state.main_window, WM_LBUTTONUP, 0, 0);
            ASSERT_TRUE(answered());
            (*touches)++;
            pass(500 + static_cast<int64_t>(rng() % 2000));
        }
        PostMessageW(app_state.main_window, WM_TAG_DEPARTED, 0, tag);
        ASSERT_TRUE(answered());
        current_uid.clear();
    }
};

TEST_F(Soak, OfficeDaysWithHourlyRestartsLeaveNothingBehind) {
    int days = fixture_env_int("CUPTALLY_SOAK_DAYS", 1);
    uint32_t seed = static_cast<uint32_t>(fixture_env_int("CUPTALLY_SOAK_SEED", 0));
    if (seed == 0)
        seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    long visits = 0, touches = 0, announcements = 0, restarts = 0;
    std::vector<soak_sample> samples;
    soak_sample baseline = {};
    auto started = std::chrono::steady_clock::now();

    for (int day = 0; day < days; day++) {
        bool working = day % 7 < 5;
        for (int hour = 0; hour < 24; hour++) {
            ASSERT_NO_FATAL_FAILURE(restart_servers());
            restarts++;
            // The first hour warms up what stays (the connections, the
            // bus's threads, the libraries' caches): the baseline.
            if (day == 0 && hour == 1)
                baseline = sample();
            if (getenv("CUPTALLY_SOAK_HOURLY") != nullptr) {
                soak_sample h = sample();
                printf("soak day %d hour %d: %ld descriptors, %ld threads, %ld KiB resident, %ld "
                       "KiB heap\n",
                       day + 1, hour, h.fds, h.threads, h.rss_kib, h.heap_kib);
            }
            int64_t hour_end = vclock_now_ms() + HOUR_MS;
            bool office = hour >= 8 && hour < 18;
            // Office hours: a visit every 7 minutes and another kiosk's
            // announcement every 2, on average; at night and at weekends,
            // now and then.
            int64_t visit_gap = office && working ? 7 * 60000 : 90 * 60000;
            int64_t alert_gap = office && working ? 2 * 60000 : 60 * 60000;
            std::exponential_distribution<double> next_visit(1.0 / static_cast<double>(visit_gap));
            std::exponential_distribution<double> next_alert(1.0 / static_cast<double>(alert_gap));
            int64_t visit_at = vclock_now_ms() + static_cast<int64_t>(next_visit(rng));
            int64_t alert_at = vclock_now_ms() + static_cast<int64_t>(next_alert(rng));
            for (;;) {
                int64_t next = std::min({visit_at, alert_at, hour_end});
                pass(std::max<int64_t>(0, next - vclock_now_ms()));
                if (next == hour_end)
                    break;
                if (next == visit_at) {
                    ASSERT_NO_FATAL_FAILURE(visit(rng, &touches));
                    visits++;
                    visit_at = vclock_now_ms() + static_cast<int64_t>(next_visit(rng));
                } else {
                    ASSERT_NO_FATAL_FAILURE(announce_other(rng));
                    announcements++;
                    alert_at = vclock_now_ms() + static_cast<int64_t>(next_alert(rng));
                }
            }
        }
        samples.push_back(sample());
        const soak_sample &s = samples.back();
        printf("soak day %d: %ld visits, %ld touches, %ld announcements so far; %ld "
               "descriptors, %ld threads, %ld KiB resident, %ld KiB heap in use\n",
               day + 1, visits, touches, announcements, s.fds, s.threads, s.rss_kib, s.heap_kib);
    }
    ASSERT_TRUE(answered());

    // The money: one row per cash sound, each drinker's own, each with its key.
    std::string rows = mariadb_query_value(db, "SELECT COUNT(*) FROM transaction");
    EXPECT_EQ(rows, std::to_string(counts.cash));
    for (int n = 1; n <= DRINKERS; n++) {
        char uid[8];
        snprintf(uid, sizeof uid, "d%02d", n);
        EXPECT_EQ(mariadb_query_value(db, std::string("SELECT COUNT(*) FROM transaction WHERE uid "
                                                      "= '") +
                                              uid + "'"),
                  std::to_string(cash_per_drinker[static_cast<size_t>(n)]))
            << uid;
    }
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM transaction t JOIN sale_key s ON "
                                      "s.transaction_id = t.id"),
              rows);
    // Every touch with a drinker greeted was told once: recorded or not.
    EXPECT_EQ(counts.sales_told, counts.cash + counts.refused);

    // Flat: what the first hour left is what the last day ends with.
    const soak_sample &last = samples.back();
    EXPECT_LE(last.fds, baseline.fds) << "descriptors grew";
    EXPECT_LE(last.threads, baseline.threads) << "threads grew";
    if (baseline.heap_kib >= 0) {
        EXPECT_LE(last.heap_kib, baseline.heap_kib + 256) << "the heap grew";
    }
    printf("soak baseline after the first hour: %ld descriptors, %ld threads, %ld KiB "
           "resident, %ld KiB heap in use\n",
           baseline.fds, baseline.threads, baseline.rss_kib, baseline.heap_kib);
    long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count());
    printf("soak (seed %u): %d simulated days in %ld s: %ld visits, %ld touches, %ld cups "
           "recorded, %ld refused, %ld announcements from other kiosks, %ld restarts of the "
           "database and of the broker\n",
           seed, days, seconds, visits, touches, counts.cash, counts.refused, announcements,
           restarts);
}

} // namespace
