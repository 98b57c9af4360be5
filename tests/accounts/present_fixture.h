// The kiosk's user-interface side for the accounting tests: its window
// procedure on the headless display and the virtual clock, the accounts
// thread on a real server, the status texts read back from standard error,
// a record of sounds and repaints, and helpers that post what the reader and
// the screen would and run the loop until the accounts thread has answered.
#pragma once

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mysql.h>

#include "accounts/accounts.h"
#include "accounts/accounts_thread.h"
#include "accounts/present.h"
#include "display/display.h"
#include "display/font.h"
#include "display/gfx.h"
#include "fixtures/mariadb_fixture.h"
#include "display/layout.h"
#include "display/screen.h"
#include "platform/seam.h"
#include "state/app_state.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"

// Real-time limit of any one wait for the accounts thread: generous, since a
// sanitized build on a loaded machine is slow; nothing asserts how long.
constexpr int PRESENT_WAIT_MS = 30000;

inline std::vector<std::string> *present_sounds = nullptr;
inline std::vector<RECT> *present_paints = nullptr;
inline std::vector<UINT> *present_answers = nullptr; // the accounts thread's, in order

// What the kiosk told of a sale: the outcome its answer carried and the
// sound played while it was handled ("" for none).
struct present_told {
    std::string key;
    std::string uid;
    UINT message; // WM_ACCOUNTS_SALE or WM_ACCOUNTS_SETTLED
    sale_outcome outcome;
    std::string sound;
};
inline std::vector<present_told> *present_told_log = nullptr;

inline bool operator==(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline RECT as_rect(const rect &r) {
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// The kiosk's own procedure, with each repaint's area noted first.
inline LRESULT present_recording_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    RECT r;
    if (msg == WM_PAINT && present_paints != nullptr && GetUpdateRect(hwnd, &r, FALSE))
        present_paints->push_back(r);
    if (msg >= WM_ACCOUNTS_ARRIVAL && msg <= WM_ACCOUNTS_NAMES && present_answers != nullptr)
        present_answers->push_back(msg);
    if ((msg == WM_ACCOUNTS_SALE || msg == WM_ACCOUNTS_SETTLED) && present_told_log != nullptr &&
        present_sounds != nullptr) {
        const auto *job = reinterpret_cast<const accounts_job *>(wparam);
        present_told told = {job->sale.key, job->sale.uid, msg, job->sale.outcome, ""};
        size_t before = present_sounds->size();
        LRESULT result = main_window_proc(hwnd, msg, wparam, lparam);
        for (size_t i = before; i < present_sounds->size(); i++)
            told.sound += (*present_sounds)[i];
        present_told_log->push_back(told);
        return result;
    }
    return main_window_proc(hwnd, msg, wparam, lparam);
}

class present_fixture : public ::testing::Test {
  protected:
    // Before SetUp: a test may shorten the client's time-outs.
    unsigned connect_timeout_s = 5;
    unsigned io_timeout_s = 10;
    unsigned lock_wait_s = 3;
    int app_port = 0; // a proxy's, when set

    void SetUp() override {
        platform_reset();
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        platform_set_root(CUPTALLY_SOURCE_DIR "/assets");
        vclock_enable(static_cast<int64_t>(time(nullptr)) * 1000);
        kiosk_defaults();
        present_sounds = &sound_log;
        present_paints = &paint_log;
        present_answers = &answer_log;
        platform_set_sound_hook([](const char *path) {
            if (present_sounds != nullptr)
                present_sounds->push_back(path);
        });

        ASSERT_EQ(kiosk_open_window(nullptr, present_recording_proc, SW_SHOW), 0u);
        ASSERT_EQ(screen_open(app_state.main_window), 0u);

        db = mariadb_create_database();
        ASSERT_FALSE(db.empty());
        ASSERT_NO_FATAL_FAILURE(fill_database());
        // The server's clock stands still for the kiosk's connections, so
        // that a sale and the statistics read after it fall in the same
        // second however slowly a loaded machine runs them.
        accounts_set_session_statement("SET timestamp = UNIX_TIMESTAMP()");
        accounts_set_timeouts(connect_timeout_s, io_timeout_s, lock_wait_s);
        accounts_set_settle_pause(50, 400);
        ASSERT_EQ(mariadb_connect_app(db, app_port), 0u);
        ASSERT_NO_FATAL_FAILURE(before_thread());
        ASSERT_EQ(accounts_thread_start(), 0u);
        thread_running = true;
        platform_run_until_idle();
        paint_log.clear();
    }

    void TearDown() override {
        for (MYSQL *m : lockers)
            mysql_close(m);
        if (thread_running) {
            EXPECT_EQ(accounts_thread_stop(PRESENT_WAIT_MS), 0u);
        }
        after_thread();
        // Answers posted before the end: handled, so that their jobs are freed.
        platform_run_until_idle();
        mariadb_disconnect_app();
        accounts_set_session_statement(nullptr);
        accounts_set_timeouts(5, 10, 3);
        accounts_set_settle_pause(1000, 30000);
        present_free_lists();
        screen_close();
        DestroyWindow(app_state.main_window);
        memset(&app_state, 0, sizeof app_state);
        platform_set_sound_hook(nullptr);
        present_sounds = nullptr;
        present_paints = nullptr;
        present_answers = nullptr;
        platform_reset();
        vclock_disable();
    }

    // Around the accounts thread: a test may set up what it needs first
    // (the sales journal) and release it after.
    virtual void before_thread() {}
    virtual void after_thread() {}

    // Users, tags and a ledger every test starts with.
    virtual void fill_database() {
        sql("INSERT INTO user VALUES ('jdoe', 'John', 'Doe'), ('asmith', 'Alice', 'Smith');"
            "INSERT INTO tag VALUES (1001, 'jdoe'), (1002, 'asmith');"
            "INSERT INTO transaction VALUES "
            "(0, NOW() - INTERVAL 3 DAY, 'jdoe', 10.00, NULL, NULL, 'admin'),"
            "(0, NOW() - INTERVAL 90 SECOND, 'jdoe', NULL, 0.50, NULL, 'Cuptally')");
    }

    void sql(const std::string &text) {
        ASSERT_TRUE(mariadb_exec(db, text));
    }
    // Another client holding LOCK TABLES ... WRITE on the tables named, until
    // unlock (or the end of the test).
    MYSQL *lock_tables(const std::string &tables) {
        MYSQL *m = mysql_init(nullptr);
        EXPECT_TRUE(mysql_real_connect(m, nullptr, "root", nullptr, db.c_str(), 0,
                                       mariadb_socket().c_str(), 0));
        std::string text = "LOCK TABLES " + tables;
        EXPECT_EQ(mysql_query(m, text.c_str()), 0) << mysql_error(m);
        lockers.push_back(m);
        return m;
    }
    static void unlock(MYSQL *m) {
        EXPECT_EQ(mysql_query(m, "UNLOCK TABLES"), 0);
    }
    // Until n of the kiosk's statements wait for a table another client
    // has locked: then the accounts thread is surely busy with them.
    bool wait_for_lock_waiters(int n) {
        std::string query = "SELECT COUNT(*) FROM information_schema.processlist WHERE db = '" +
                            db + "' AND state LIKE 'Waiting for table%'";
        return pump_until([&] { return value(query) == std::to_string(n); });
    }
    std::string value(const std::string &text) {
        return mariadb_query_value(db, text);
    }

    // Runs the loop, waiting for posted messages on the real clock, until
    // done() holds; false after the limit.
    static bool pump_until(const std::function<bool()> &done, int limit_ms = PRESENT_WAIT_MS) {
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
    // Until every request sent has been answered and the answer handled.
    static bool pump_answered() {
        return pump_until([] { return accounts_outstanding() == 0; });
    }

    // Posts a window message as the reader thread (or the screen) would and
    // runs the loop until the accounts thread has answered; returns the
    // status texts shown meanwhile.
    std::vector<std::string> post(UINT msg, uint32_t tag = 0) {
        testing::internal::CaptureStderr();
        PostMessageW(app_state.main_window, msg, 0, static_cast<LPARAM>(static_cast<int32_t>(tag)));
        bool answered = pump_answered();
        std::vector<std::string> lines = status_lines(testing::internal::GetCapturedStderr());
        EXPECT_TRUE(answered) << "the accounts thread did not answer";
        return lines;
    }
    // Posts without waiting for the answer; the loop runs until idle.
    void post_now(UINT msg, uint32_t tag = 0) {
        PostMessageW(app_state.main_window, msg, 0, static_cast<LPARAM>(static_cast<int32_t>(tag)));
        platform_run_until_idle();
    }
    std::vector<std::string> advance(int64_t ms) {
        testing::internal::CaptureStderr();
        vclock_advance(ms);
        return status_lines(testing::internal::GetCapturedStderr());
    }
    static std::vector<std::string> status_lines(const std::string &err) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < err.size()) {
            size_t end = err.find('\n', at);
            if (end == std::string::npos)
                end = err.size();
            std::string line = err.substr(at, end - at);
            if (line.rfind("status: ", 0) == 0)
                lines.push_back(line.substr(8));
            at = end + 1;
        }
        return lines;
    }
    // Repaints other than the status line's clearing 1.5 s after a message.
    std::vector<RECT> screen_paints() {
        std::vector<RECT> found;
        for (const RECT &r : paint_log)
            if (!(r == as_rect(STATUS_RECT)))
                found.push_back(r);
        return found;
    }
    std::vector<std::string> present_uids() {
        std::vector<std::string> uids;
        for (user_entry *e = app_state.present_users; e != nullptr; e = e->next)
            uids.push_back(e->uid);
        return uids;
    }
    int sales_of(const char *uid) {
        return std::stoi(value(std::string("SELECT COUNT(*) FROM transaction WHERE sale > 0 "
                                           "AND uid = '") +
                               uid + "'"));
    }
    int count_sounds(const char *path) {
        int n = 0;
        for (const std::string &s : sound_log)
            n += s == path ? 1 : 0;
        return n;
    }

    std::string db;
    std::vector<std::string> sound_log;
    std::vector<RECT> paint_log;
    std::vector<UINT> answer_log;
    std::vector<MYSQL *> lockers;
    bool thread_running = false;
};

using lines = std::vector<std::string>;
constexpr const char *CASH = "\\Sounds\\cash.wav";
constexpr const char *REFUSED = "\\Windows\\Default.wav";
// A touch while the drinker's sale is on its way: no order.
constexpr const char *WAIT = "\\Sounds\\wait.wav";
