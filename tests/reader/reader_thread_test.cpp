// The polling thread against the reader simulator (and, where the timing of
// a reply matters, a bare pseudo-terminal): arrivals and departures in
// order, recoveries, a silent reader emptying the field, a stuck port, the
// errors that end it, and stopping.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "../fixtures/reader_sim.h"
#include "pty_link.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/window.h"
#include "reader/s6000.h"
#include "state/app_state.h"
#include "state/records.h"

namespace {

using namespace std::chrono_literals;

struct posted {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    bool operator==(const posted &) const = default;
};

std::vector<posted> messages;

LRESULT record_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg >= WM_APP) {
        messages.push_back({msg, wparam, lparam});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

std::ostream &operator<<(std::ostream &out, const posted &p) {
    return out << "{0x" << std::hex << p.message << ", 0x" << p.wparam << ", 0x" << p.lparam
               << std::dec << "}";
}

posted arrived(uint32_t tag) {
    return {WM_TAG_ARRIVED, 0, static_cast<LPARAM>(tag)};
}
posted departed(uint32_t tag) {
    return {WM_TAG_DEPARTED, 0, static_cast<LPARAM>(tag)};
}
posted version(WPARAM packed, LPARAM engineering) {
    return {WM_READER_VERSION, packed, engineering};
}
posted error(WPARAM number) {
    return {WM_READER_ERROR, number, 0};
}

size_t count_of(UINT message) {
    size_t n = 0;
    for (const posted &p : messages) {
        n += p.message == message;
    }
    return n;
}

// Messages after the first `from`, with the versions taken out.
std::vector<posted> tag_messages(size_t from = 0) {
    std::vector<posted> out;
    for (size_t i = from; i < messages.size(); i++) {
        if (messages[i].message == WM_TAG_ARRIVED || messages[i].message == WM_TAG_DEPARTED) {
            out.push_back(messages[i]);
        }
    }
    return out;
}

class reader_thread_test : public testing::Test {
  protected:
    static constexpr DWORD DEFAULT_ANSWER_LIMIT_MS = 180000;
    void SetUp() override {
        static bool lock_ready = false;
        if (!lock_ready) {
            InitializeCriticalSection(&app_state.running_lock);
            lock_ready = true;
        }
        platform_reset();
        messages.clear();
        root = reader_make_root();
        ASSERT_FALSE(root.empty());
        platform_set_root(root);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = record_proc;
        wc.lpszClassName = u"ReaderThreadTest";
        ASSERT_NE(RegisterClassW(&wc), 0);
        app_state.main_window =
            CreateWindowExW(0, u"ReaderThreadTest", u"ReaderThreadTest", WS_POPUP, 0, 0, 240, 320,
                            nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(app_state.main_window, nullptr);
        app_state.running = 1;
        reader_answer_limit_ms = DEFAULT_ANSWER_LIMIT_MS;
    }

    void TearDown() override {
        if (thread != nullptr) {
            stop_thread();
        }
        reader_answer_limit_ms = DEFAULT_ANSWER_LIMIT_MS;
        if (link != nullptr) {
            s6000_driver_free(link);
        }
        reader_sim_stop(&sim);
        reader_pty_close(&pty);
        DestroyWindow(app_state.main_window);
        platform_reset();
        app_state.main_window = nullptr;
        reader_remove_root(root);
    }

    void start_sim(const std::vector<std::string> &args = {}) {
        ASSERT_TRUE(reader_sim_start(&sim, root, args));
    }

    void start_thread() {
        ASSERT_EQ(s6000_driver_alloc(u"COM1:", &link), 0u);
        thread = CreateThread(nullptr, 0, reader_thread, link, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }

    // Dispatches what the thread posts until done() holds or time runs out.
    bool pump_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            platform_run_until_idle();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            platform_wait_for_message(50);
        }
    }

    bool wait_for(UINT message, size_t count, std::chrono::milliseconds limit = 15s) {
        return pump_until([=] { return count_of(message) >= count; }, limit);
    }

    // Waits for the thread to end by itself; its exit code.
    DWORD wait_for_end(std::chrono::milliseconds limit = 10s) {
        EXPECT_EQ(WaitForSingleObject(thread, static_cast<DWORD>(limit.count())), WAIT_OBJECT_0);
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        CloseHandle(thread);
        thread = nullptr;
        platform_run_until_idle();
        return code;
    }

    DWORD stop_thread() {
        EnterCriticalSection(&app_state.running_lock);
        app_state.running = 0;
        LeaveCriticalSection(&app_state.running_lock);
        return wait_for_end();
    }

    std::string root;
    reader_sim sim;
    reader_pty pty;
    s6000_driver *link = nullptr;
    HANDLE thread = nullptr;
};

struct compare_case {
    const char *name;
    std::vector<uint32_t> before;
    std::vector<uint32_t> now;
    std::vector<posted> expected;
};

TEST_F(reader_thread_test, comparing_inventories_posts_each_change) {
    const compare_case cases[] = {
        {"first inventory", {}, {3, 1, 2}, {arrived(3), arrived(1), arrived(2)}},
        {"unchanged, in another order", {1, 2}, {2, 1}, {}},
        {"arrivals before departures",
         {1, 2, 3},
         {4, 2, 5},
         {arrived(4), arrived(5), departed(1), departed(3)}},
        {"empty field", {0xA, 0xB}, {}, {departed(0xA), departed(0xB)}},
        {"tag 0 arrives", {}, {0}, {arrived(0)}},
        {"tag 0 departs", {0}, {}, {departed(0)}},
        {"tag 0 stays", {4, 0}, {0, 4}, {}},
        {"tag 0 beside a tag found again", {5}, {5, 0}, {arrived(0)}},
        {"a duplicate is matched once", {7}, {7, 7}, {arrived(7)}},
    };
    for (const compare_case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t previous[S6000_MAX_TAGS] = {};
        std::copy(c.before.begin(), c.before.end(), previous);
        uint32_t previous_count = static_cast<uint32_t>(c.before.size());
        reader_reply reply = {};
        reply.command = S6000_CMD_INVENTORY;
        reply.count = static_cast<uint32_t>(c.now.size());
        std::copy(c.now.begin(), c.now.end(), reply.tags);

        messages.clear();
        ASSERT_EQ(reader_update_tags(previous, &previous_count, &reply), 0u);
        platform_run_until_idle();
        EXPECT_EQ(messages, c.expected);
        // The new inventory, duplicates and all, is the next comparison's base.
        EXPECT_EQ(std::vector<uint32_t>(previous, previous + previous_count), c.now);
    }
}

TEST_F(reader_thread_test, first_inventory_posts_version_then_arrivals_in_reply_order) {
    start_sim({"--reader-version", "1.2.3", "--engineering", "--tag", "0x12345678", "--tag",
               "0x80000001", "--tag", "7"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 3));
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], version(0x00010203, 1));
    EXPECT_EQ(messages[1], arrived(0x12345678));
    EXPECT_EQ(messages[2], arrived(2147483649u));
    EXPECT_EQ(messages[3], arrived(7));

    // An unchanged field posts nothing more, inventory after inventory.
    pump_until([] { return false; }, 1500ms);
    EXPECT_EQ(messages.size(), 4u);
    EXPECT_EQ(stop_thread(), 0u);
    EXPECT_EQ(count_of(WM_READER_STOPPED), 0u);
}

TEST_F(reader_thread_test, an_arrival_is_posted_before_a_departure_of_the_same_inventory) {
    start_sim({"--tag", "100"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 1));
    ASSERT_TRUE(reader_sim_send_all(&sim, {"remove 100", "add 200"}));
    ASSERT_TRUE(wait_for(WM_TAG_DEPARTED, 1));
    EXPECT_EQ(tag_messages(), (std::vector<posted>{arrived(100), arrived(200), departed(100)}));
}

TEST_F(reader_thread_test, an_empty_field_posts_departures_in_previous_order) {
    start_sim({"--tag", "0xA", "--tag", "0xB"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 2));
    ASSERT_EQ(reader_sim_send(&sim, "clear"), "ok");
    ASSERT_TRUE(wait_for(WM_TAG_DEPARTED, 2));
    EXPECT_EQ(tag_messages(),
              (std::vector<posted>{arrived(0xA), arrived(0xB), departed(0xA), departed(0xB)}));
}

// A reader that goes silent with the port open (it lost its power): its
// tags depart within a few seconds, the thread recovers with 258 again and
// again, also past the limit for a reader that never answered, and the tags
// arrive afresh when it answers again.
TEST_F(reader_thread_test, a_silent_reader_empties_the_field_and_its_tags_arrive_again) {
    reader_answer_limit_ms = 3000;
    start_sim({"--tag", "5", "--tag", "0"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 2));
    ASSERT_EQ(reader_sim_send(&sim, "silent on"), "ok");
    ASSERT_TRUE(wait_for(WM_TAG_DEPARTED, 2, 20s));
    ASSERT_TRUE(wait_for(WM_READER_ERROR, 1, 20s));
    for (const posted &p : messages) {
        if (p.message == WM_READER_ERROR) {
            EXPECT_EQ(p, error(WAIT_TIMEOUT));
        }
    }
    EXPECT_EQ(count_of(WM_READER_STOPPED), 0u);
    ASSERT_EQ(reader_sim_send(&sim, "silent off"), "ok");
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 4, 20s));
    EXPECT_EQ(tag_messages(), (std::vector<posted>{arrived(5), arrived(0), departed(5), departed(0),
                                                   arrived(5), arrived(0)}));
    EXPECT_EQ(count_of(WM_READER_VERSION), 2u);
}

// Tag 0 is a tag like any other: it arrives and departs.
TEST_F(reader_thread_test, tag_zero_arrives_and_departs) {
    start_sim({"--tag", "7"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 1));
    ASSERT_EQ(reader_sim_send(&sim, "add 0"), "ok");
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 2));
    ASSERT_EQ(reader_sim_send(&sim, "remove 0"), "ok");
    ASSERT_TRUE(wait_for(WM_TAG_DEPARTED, 1));
    ASSERT_EQ(reader_sim_send(&sim, "add 0"), "ok");
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 3));
    EXPECT_EQ(tag_messages(),
              (std::vector<posted>{arrived(7), arrived(0), departed(0), arrived(0)}));
}

// A reader that has not answered once since the start ends the thread with
// 258, so that the kiosk quits and is started afresh.
TEST_F(reader_thread_test, a_reader_that_never_answers_ends_the_thread_with_258) {
    reader_answer_limit_ms = 3000;
    start_sim();
    ASSERT_EQ(reader_sim_send(&sim, "silent on"), "ok");
    start_thread();
    EXPECT_EQ(wait_for_end(20s), WAIT_TIMEOUT);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (posted{WM_READER_STOPPED, WAIT_TIMEOUT, 0}));
    EXPECT_EQ(count_of(WM_READER_VERSION), 0u);
}

TEST_F(reader_thread_test, an_inventory_reply_to_the_version_request_recovers_with_13) {
    start_sim();
    ASSERT_EQ(reader_sim_send(&sim, "wrong"), "ok");
    start_thread();
    ASSERT_TRUE(wait_for(WM_READER_VERSION, 1));
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], error(13));
    EXPECT_EQ(messages[1], version(0x00010000, 0));
}

TEST_F(reader_thread_test, a_version_reply_to_an_inventory_request_recovers_with_1004) {
    start_sim({"--tag", "42"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 1));
    ASSERT_EQ(reader_sim_send(&sim, "wrong"), "ok");
    ASSERT_TRUE(wait_for(WM_READER_VERSION, 2));
    // Wait for an inventory after the recovery to show the tags were kept.
    pump_until([] { return false; }, 1500ms);
    EXPECT_EQ(count_of(WM_READER_ERROR), 1u);
    EXPECT_NE(std::find(messages.begin(), messages.end(), error(1004)), messages.end());
    EXPECT_EQ(tag_messages(), std::vector<posted>{arrived(42)});
}

TEST_F(reader_thread_test, a_reader_status_ends_the_thread_and_tells_the_window) {
    start_sim({"--tag", "1"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 1));
    ASSERT_EQ(reader_sim_send(&sim, "status 2"), "ok");
    EXPECT_EQ(wait_for_end(), 2u);
    EXPECT_EQ(count_of(WM_READER_ERROR), 0u);
    EXPECT_EQ(count_of(WM_TAG_DEPARTED), 0u);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (posted{WM_READER_STOPPED, 2, 0}));
}

TEST_F(reader_thread_test, clearing_the_running_flag_ends_the_thread_soon) {
    start_sim({"--tag", "1"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 1));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stop_thread(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(count_of(WM_READER_STOPPED), 0u);
}

TEST_F(reader_thread_test, clearing_the_running_flag_ends_a_thread_waiting_on_silence) {
    start_sim();
    ASSERT_EQ(reader_sim_send(&sim, "silent on"), "ok");
    start_thread();
    std::this_thread::sleep_for(300ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stop_thread(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(reader_thread_test, an_unplugged_reader_ends_the_thread_and_tells_the_window) {
    start_sim({"--tag", "9"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 1));
    reader_sim_stop(&sim);
    EXPECT_EQ(wait_for_end(), ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (posted{WM_READER_STOPPED, ERROR_DEVICE_NOT_CONNECTED, 0}));
    EXPECT_EQ(count_of(WM_TAG_DEPARTED), 0u);
}

TEST_F(reader_thread_test, a_closed_port_serves_the_next_kiosk) {
    start_sim({"--tag", "3"});
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 1));
    EXPECT_EQ(stop_thread(), 0u);
    s6000_driver_free(link);
    link = nullptr;

    app_state.running = 1;
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 2));
    EXPECT_EQ(count_of(WM_READER_VERSION), 2u);
}

// A line that echoes: the thread reads its own requests before each reply
// and goes on as on a clean line, neither stopping nor recovering.
TEST_F(reader_thread_test, an_echoing_line_passes_the_requests_over) {
    start_sim({"--tag", "0x1001"});
    ASSERT_EQ(reader_sim_send(&sim, "echo on"), "ok");
    start_thread();
    ASSERT_TRUE(wait_for(WM_TAG_ARRIVED, 1));
    ASSERT_EQ(reader_sim_send(&sim, "remove 0x1001"), "ok");
    ASSERT_TRUE(wait_for(WM_TAG_DEPARTED, 1));
    EXPECT_EQ(tag_messages(), (std::vector<posted>{arrived(0x1001), departed(0x1001)}));
    EXPECT_EQ(count_of(WM_READER_VERSION), 1u);
    EXPECT_EQ(count_of(WM_READER_ERROR), 0u);
    EXPECT_EQ(count_of(WM_READER_STOPPED), 0u);
}

// A port that takes no more bytes (nobody reads its other end): the
// request's write times out after a second and the thread recovers with
// 1460 instead of hanging; once the line moves, the version comes.
TEST_F(reader_thread_test, a_stuck_write_is_recovered_from_with_1460) {
    ASSERT_TRUE(reader_pty_open(&pty, root));
    ASSERT_EQ(s6000_driver_alloc(u"COM1:", &link), 0u);
    DWORD written = 0;
    DWORD error_number = 0;
    ASSERT_TRUE(fill_until_stuck(link->port, &pty, &written, &error_number));
    thread = CreateThread(nullptr, 0, reader_thread, link, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(wait_for(WM_READER_ERROR, 1, 20s));
    EXPECT_EQ(messages[0], error(ERROR_TIMEOUT));

    // Drain the line until the version request comes through, and answer.
    std::vector<uint8_t> request = reader_hex("D5 00 05 04 00 11 8C 66");
    std::vector<uint8_t> seen;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::search(seen.begin(), seen.end(), request.begin(), request.end()) == seen.end()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no version request came";
        std::vector<uint8_t> got = reader_pty_read(&pty, 1 << 20, 100);
        seen.insert(seen.end(), got.begin(), got.end());
        // Only the tail can still hold the start of a request.
        if (seen.size() > 64)
            seen.erase(seen.begin(), seen.end() - 64);
    }
    reader_pty_write(&pty, reader_frame(reader_hex("04 00 11 01 02 03 00")));
    ASSERT_TRUE(wait_for(WM_READER_VERSION, 1, 20s));
    EXPECT_EQ(count_of(WM_READER_STOPPED), 0u);
}

// The reply comes after the third silent read and before the fourth ends:
// a bare pty, so the test sees when the request went out.
TEST_F(reader_thread_test, three_silent_reads_then_a_reply_post_no_error) {
    ASSERT_TRUE(reader_pty_open(&pty, root));
    start_thread();
    std::vector<uint8_t> request = reader_pty_read(&pty, 8, 5000);
    ASSERT_EQ(request, reader_hex("D5 00 05 04 00 11 8C 66"));
    auto sent = std::chrono::steady_clock::now();
    // Reads end at about 1 s, 2 s, 3 s and 4 s after the request; the reply
    // lands in the fourth. Sleeping late only moves it nearer the fourth's
    // end, so the margin is on the side a loaded machine errs on.
    std::this_thread::sleep_until(sent + 3300ms);
    reader_pty_write(&pty, reader_frame(reader_hex("04 00 11 02 00 01 00")));
    ASSERT_TRUE(wait_for(WM_READER_VERSION, 1, 10s));
    EXPECT_EQ(count_of(WM_READER_ERROR), 0u);
    EXPECT_EQ(messages[0], version(0x00020001, 0));
    // And the inventory request follows.
    EXPECT_EQ(reader_pty_read(&pty, 12, 5000), reader_hex("D5 00 09 03 00 FE 00 00 00 04 D6 7C"));
}

} // namespace
