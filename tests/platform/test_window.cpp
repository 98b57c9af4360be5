// The window system's contracts the kiosk relies on: posts from any thread in
// order and at once, timers replaced by window and identifier, unique
// identifiers for timers without a window, timers firing in due order among
// thousands, bounded ranges of messages that never crowd out the others, one
// merged update rectangle, and paint after posted messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/window.h"

namespace {

struct seen {
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
};

std::vector<seen> log_;
RECT last_paint;

LRESULT recorder(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_PAINT) {
        GetUpdateRect(hwnd, &last_paint, FALSE);
        ValidateRect(hwnd, nullptr);
    }
    if (msg != WM_CREATE && msg != WM_ACTIVATE)
        log_.push_back(seen{msg, wparam, lparam});
    if (msg == WM_CLOSE)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    return 0;
}

std::vector<UINT_PTR> fired;

void on_timer(HWND, UINT, UINT_PTR id, DWORD) {
    fired.push_back(id);
}

class window_test : public ::testing::Test {
  protected:
    HWND w = nullptr;
    void SetUp() override {
        platform_reset();
        vclock_enable(1700000000000);
        log_.clear();
        fired.clear();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = recorder;
        wc.lpszClassName = u"test";
        ASSERT_NE(RegisterClassW(&wc), 0);
        w = CreateWindowExW(0, u"test", u"test window", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, 240,
                            320, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override {
        platform_reset();
        vclock_disable();
    }
};

TEST_F(window_test, posts_from_other_threads_arrive_in_order_per_poster) {
    constexpr int N = 2000;
    std::thread a([this] {
        for (int i = 0; i < N; i++)
            PostMessageW(w, WM_APP + 1, static_cast<WPARAM>(i), 0);
    });
    std::thread b([this] {
        for (int i = 0; i < N; i++)
            PostMessageW(w, WM_APP + 2, static_cast<WPARAM>(i), 0);
    });
    a.join();
    b.join();
    platform_run_until_idle();
    WPARAM next_a = 0, next_b = 0;
    for (const seen &s : log_) {
        if (s.msg == WM_APP + 1) {
            EXPECT_EQ(s.wparam, next_a++);
        }
        if (s.msg == WM_APP + 2) {
            EXPECT_EQ(s.wparam, next_b++);
        }
    }
    EXPECT_EQ(next_a, static_cast<WPARAM>(N));
    EXPECT_EQ(next_b, static_cast<WPARAM>(N));
}

TEST_F(window_test, a_post_wakes_a_sleeping_loop) {
    std::thread poster([this] {
        Sleep(0);
        PostMessageW(w, WM_APP + 7, 42, 0);
    });
    MSG msg;
    // The loop sleeps with no timer at all; only the post can wake it.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    poster.join();
    EXPECT_EQ(msg.message, WM_APP + 7);
    EXPECT_EQ(msg.wParam, 42u);
}

TEST_F(window_test, quit_message_ends_the_loop_after_posted_messages) {
    PostMessageW(w, WM_APP, 1, 0);
    PostQuitMessage(3);
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, WM_APP);
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(window_test, window_timer_repeats_and_restarting_it_replaces_it) {
    EXPECT_EQ(SetTimer(w, 2, 1000, on_timer), 2u);
    vclock_advance(3500);
    EXPECT_EQ(fired.size(), 3u);
    fired.clear();
    // Started again 100 ms before it was due: the old period is gone.
    vclock_advance(400);
    EXPECT_EQ(SetTimer(w, 2, 1000, on_timer), 2u);
    vclock_advance(999);
    EXPECT_TRUE(fired.empty());
    vclock_advance(1);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_TRUE(KillTimer(w, 2));
    vclock_advance(5000);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_FALSE(KillTimer(w, 2));
}

TEST_F(window_test, timers_without_a_window_get_unique_identifiers) {
    UINT_PTR a = SetTimer(nullptr, 0, 1000, on_timer);
    UINT_PTR b = SetTimer(nullptr, 0, 2000, on_timer);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    vclock_advance(2000);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0], a);
    EXPECT_TRUE(fired[1] == a || fired[1] == b);
    EXPECT_TRUE(KillTimer(nullptr, a));
    EXPECT_TRUE(KillTimer(nullptr, b));
}

void kill_self(HWND, UINT, UINT_PTR id, DWORD) {
    fired.push_back(id);
    KillTimer(nullptr, id);
}

TEST_F(window_test, a_timer_may_stop_itself_from_its_procedure) {
    UINT_PTR id = SetTimer(nullptr, 0, 600000, kill_self);
    vclock_advance(3600000);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], id);
}

// Thousands of timers with repeating due times, some replaced and some
// stopped: each fires at its due time, those due together in the order they
// were created, and a stopped one never.
TEST_F(window_test, thousands_of_timers_fire_in_due_order_and_ties_in_creation_order) {
    constexpr int N = 3000;
    std::vector<UINT_PTR> ids;
    std::vector<int64_t> period(N);
    for (int i = 0; i < N; i++) {
        period[i] = 1000 * (1 + (i * 7) % 13);
        ids.push_back(SetTimer(nullptr, 0, static_cast<UINT>(period[i]), kill_self));
    }
    // Every third is stopped, every fifth started again with a longer period
    // (which keeps its place among timers due together).
    std::vector<bool> stopped(N);
    for (int i = 0; i < N; i += 3) {
        ASSERT_TRUE(KillTimer(nullptr, ids[i]));
        stopped[i] = true;
    }
    for (int i = 1; i < N; i += 5) {
        if (stopped[i])
            continue;
        period[i] += 500;
        ASSERT_EQ(SetTimer(nullptr, ids[i], static_cast<UINT>(period[i]), kill_self), ids[i]);
    }
    std::vector<std::tuple<int64_t, int, UINT_PTR>> expected;
    for (int i = 0; i < N; i++)
        if (!stopped[i])
            expected.emplace_back(period[i], i, ids[i]);
    std::sort(expected.begin(), expected.end());
    vclock_advance(20000);
    ASSERT_EQ(fired.size(), expected.size());
    for (size_t k = 0; k < expected.size(); k++)
        ASSERT_EQ(fired[k], std::get<2>(expected[k])) << k;
}

constexpr UINT BOUNDED_FIRST = WM_APP + 0x13;
constexpr UINT BOUNDED_LAST = WM_APP + 0x14;
constexpr UINT NOTICE = WM_APP + 0x16;
constexpr UINT OTHER = WM_APP + 0x01;

TEST_F(window_test, a_bounded_range_refuses_beyond_its_limit_and_counts_in_one_notice) {
    ASSERT_TRUE(platform_bound_posts(BOUNDED_FIRST, BOUNDED_LAST, 3, NOTICE));
    // From another thread, as the bus thread posts: five of the range and
    // an unbounded message after each.
    std::vector<BOOL> results;
    std::vector<DWORD> errors;
    std::thread poster([&] {
        for (int i = 0; i < 5; i++) {
            BOOL ok = PostMessageW(w, BOUNDED_FIRST + (i % 2), static_cast<WPARAM>(i), 0);
            results.push_back(ok);
            errors.push_back(ok ? 0 : GetLastError());
            results.push_back(PostMessageW(w, OTHER, static_cast<WPARAM>(i), 0));
        }
    });
    poster.join();
    EXPECT_EQ(results,
              (std::vector<BOOL>{TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE, FALSE, TRUE}));
    EXPECT_EQ(errors[3], ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_EQ(errors[4], ERROR_NOT_ENOUGH_QUOTA);
    // The queue holds what was taken and one notice, wherever the first
    // refusal was; refusals after it only raise its count.
    EXPECT_EQ(platform_queue_length(), 9u);
    EXPECT_FALSE(PostMessageW(w, BOUNDED_LAST, 9, 0));
    platform_run_until_idle();
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const seen &m : log_)
        got.emplace_back(m.msg, m.wparam);
    EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{BOUNDED_FIRST, 0},
                                                         {OTHER, 0},
                                                         {BOUNDED_LAST, 1},
                                                         {OTHER, 1},
                                                         {BOUNDED_FIRST, 2},
                                                         {OTHER, 2},
                                                         {NOTICE, 3},
                                                         {OTHER, 3},
                                                         {OTHER, 4}}));
    // Drained, the range is taken again, and a new refusal a new notice.
    log_.clear();
    for (int i = 0; i < 4; i++)
        PostMessageW(w, BOUNDED_FIRST, static_cast<WPARAM>(10 + i), 0);
    platform_run_until_idle();
    ASSERT_EQ(log_.size(), 4u);
    EXPECT_EQ(log_[3].msg, NOTICE);
    EXPECT_EQ(log_[3].wparam, 1u);
}

TEST_F(window_test, bounds_that_cannot_work_are_refused) {
    EXPECT_FALSE(platform_bound_posts(BOUNDED_LAST, BOUNDED_FIRST, 3, NOTICE)); // empty
    EXPECT_FALSE(platform_bound_posts(BOUNDED_FIRST, BOUNDED_LAST, 3, BOUNDED_LAST));
    ASSERT_TRUE(platform_bound_posts(BOUNDED_FIRST, BOUNDED_LAST, 3, NOTICE));
    EXPECT_FALSE(platform_bound_posts(BOUNDED_LAST, BOUNDED_LAST + 1, 3, NOTICE)); // overlap
    // The same range again: a new limit.
    ASSERT_TRUE(platform_bound_posts(BOUNDED_FIRST, BOUNDED_LAST, 1, NOTICE));
    EXPECT_TRUE(PostMessageW(w, BOUNDED_FIRST, 0, 0));
    EXPECT_FALSE(PostMessageW(w, BOUNDED_FIRST, 0, 0));
}

TEST_F(window_test, invalidated_areas_merge_into_one_paint_after_posted_messages) {
    ShowWindow(w, SW_SHOW);
    platform_run_until_idle();
    log_.clear();
    RECT a = {10, 50, 230, 310};
    RECT b = {0, 306, 240, 320};
    InvalidateRect(w, &a, FALSE);
    PostMessageW(w, WM_APP + 3, 0, 0);
    InvalidateRect(w, &b, FALSE);
    platform_run_until_idle();
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[0].msg, WM_APP + 3);
    EXPECT_EQ(log_[1].msg, static_cast<UINT>(WM_PAINT));
    EXPECT_EQ(last_paint.left, 0);
    EXPECT_EQ(last_paint.top, 50);
    EXPECT_EQ(last_paint.right, 240);
    EXPECT_EQ(last_paint.bottom, 320);
    RECT none;
    EXPECT_FALSE(GetUpdateRect(w, &none, FALSE));
}

TEST_F(window_test, paint_comes_before_a_due_timer) {
    ShowWindow(w, SW_SHOW);
    platform_run_until_idle();
    log_.clear();
    SetTimer(w, 5, 100, nullptr);
    vclock_advance(99);
    InvalidateRect(w, nullptr, FALSE);
    Sleep(1);
    platform_run_until_idle();
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_[0].msg, static_cast<UINT>(WM_PAINT));
    EXPECT_EQ(log_[1].msg, static_cast<UINT>(WM_TIMER));
}

TEST_F(window_test, sleep_on_the_interface_thread_moves_the_virtual_clock_only) {
    SetTimer(w, 9, 500, on_timer);
    int64_t before = vclock_now_ms();
    Sleep(1000);
    EXPECT_EQ(vclock_now_ms() - before, 1000);
    // Nothing was dispatched during the pause; the timer is overdue once.
    EXPECT_TRUE(fired.empty());
    platform_run_until_idle();
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(window_test, close_destroys_the_window_and_destroy_reaches_its_procedure) {
    PostMessageW(w, WM_CLOSE, 0, 0);
    platform_run_until_idle();
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back().msg, static_cast<UINT>(WM_DESTROY));
    EXPECT_FALSE(InvalidateRect(w, nullptr, FALSE));
}

} // namespace
