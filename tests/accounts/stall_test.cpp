// A server that stalls a touch (the ledger locked by another client): the
// kiosk keeps drawing and ticking, taps meanwhile are no orders, and what it
// finally says of the sale is what the ledger holds. Sales go before any
// look-up; the thread stops on request even while a statement waits.
#include "accounts/present_fixture.h"

#include <regex>

#include "display/screen.h"

namespace {

struct stall_case {
    const char *name;
    unsigned io_timeout_s; // the client gives up waiting for an answer
    unsigned lock_wait_s;  // the server gives up waiting for the lock
    const char *refusal;   // what the kiosk says of the sale
};

// Which of the two gives up first decides how the sale fails; either way it
// fails for sure, since its commit was never sent.
const stall_case STALLS[] = {
    {"ReadTimeOutFirst", 2, 60, "^Unable to update database: 2013$"},
    {"LockWaitFirst", 60, 2, "^Unable to update database: 1205$"},
};

class Stall : public present_fixture, public ::testing::WithParamInterface<stall_case> {
  public:
    Stall() {
        io_timeout_s = GetParam().io_timeout_s;
        lock_wait_s = GetParam().lock_wait_s;
    }
};

TEST_P(Stall, TheOutcomeToldIsTheLedgersAndTapsMeanwhileAreNoOrders) {
    const stall_case &c = GetParam();
    clock_update();
    ASSERT_NE(SetTimer(app_state.main_window, CLOCK_TIMER_ID, CLOCK_PERIOD_MS, clock_tick), 0u);
    post(WM_TAG_ARRIVED, 1001);
    std::string rows_before = value("SELECT COUNT(*) FROM transaction");
    MYSQL *locker = lock_tables("transaction WRITE");

    testing::internal::CaptureStderr();
    post_now(WM_LBUTTONUP);
    ASSERT_TRUE(wait_for_lock_waiters(1));
    // The loop goes on while the sale waits: the clock ticks, the status
    // line says what is happening, and taps are no new orders (each says so
    // with the waiting sound).
    std::string time_before = app_state.time_text;
    for (int i = 0; i < 3; i++) {
        post_now(WM_LBUTTONUP);
        vclock_advance(1000);
    }
    EXPECT_NE(time_before, app_state.time_text);
    ASSERT_TRUE(pump_until([] { return app_state.open_sales == nullptr; }));
    std::vector<std::string> shown = status_lines(testing::internal::GetCapturedStderr());
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(shown[0], "Debiting user jdoe");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Sale in progress for jdoe"), 3);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Waiting for the database"), shown.end());
    EXPECT_TRUE(std::regex_search(shown.back(), std::regex(c.refusal))) << shown.back();
    EXPECT_EQ(sound_log, (std::vector<std::string>{WAIT, WAIT, WAIT, REFUSED}));

    unlock(locker);
    // Told not recorded, and not recorded, also once the lock is gone.
    EXPECT_EQ(post(WM_LBUTTONUP), (lines{"Debiting user jdoe"}));
    EXPECT_EQ(sound_log, (std::vector<std::string>{WAIT, WAIT, WAIT, REFUSED, CASH}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"),
              std::to_string(std::stoi(rows_before) + 1));
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction t JOIN sale_key k ON k.transaction_id = "
                    "t.id WHERE t.uid = 'jdoe'"),
              "1");
}

INSTANTIATE_TEST_SUITE_P(Accounts, Stall, ::testing::ValuesIn(STALLS),
                         [](const ::testing::TestParamInfo<stall_case> &p) {
                             return std::string(p.param.name);
                         });

class Priorities : public present_fixture {
  public:
    Priorities() {
        lock_wait_s = 60;
    }
};

// A flood of names to look up (a busy or hostile bus) never holds a sale
// back: the sale is taken as soon as the statement under way is done, and
// the names queue is bounded.
TEST_F(Priorities, ASaleGoesBeforeLookUpsAndTheNamesQueueIsBounded) {
    post(WM_TAG_ARRIVED, 1001);
    MYSQL *locker = lock_tables("tag WRITE");
    post_now(WM_TAG_ARRIVED, 1002); // under way, held by the lock
    ASSERT_TRUE(wait_for_lock_waiters(1));
    for (int i = 0; i < 40; i++)
        accounts_request_names(("u" + std::to_string(i)).c_str());
    accounts_request_names("u1"); // already asked: not asked twice
    post_now(WM_LBUTTONUP);
    answer_log.clear();
    unlock(locker);
    ASSERT_TRUE(pump_answered());
    ASSERT_GE(answer_log.size(), 3u);
    EXPECT_EQ(answer_log[0], WM_ACCOUNTS_ARRIVAL);
    EXPECT_EQ(answer_log[1], WM_ACCOUNTS_SALE);
    EXPECT_EQ(answer_log.size(), 2u + 16u);
    EXPECT_EQ(std::count(answer_log.begin(), answer_log.end(), WM_ACCOUNTS_NAMES), 16);
    EXPECT_EQ(sales_of("jdoe"), 2);
}

// Shutdown while a statement waits for its server: the thread is told to
// stop and waited for with a limit; still busy, it is left running, and
// ends by itself once its statement is done, nothing lost or leaked.
TEST_F(Priorities, StoppingWhileAStatementWaitsLeavesTheThreadToFinish) {
    MYSQL *locker = lock_tables("tag WRITE");
    post_now(WM_TAG_ARRIVED, 1001);
    ASSERT_TRUE(wait_for_lock_waiters(1));
    post_now(WM_TAG_ARRIVED, 1002); // queued, never started
    EXPECT_EQ(accounts_thread_stop(100), STILL_ACTIVE);
    unlock(locker);
    EXPECT_EQ(accounts_thread_stop(PRESENT_WAIT_MS), 0u);
    thread_running = false;
    // The answer of the statement under way still came; the queued request
    // was dropped unanswered.
    platform_run_until_idle();
    EXPECT_EQ(answer_log, (std::vector<UINT>{WM_ACCOUNTS_ARRIVAL}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
    EXPECT_EQ(accounts_outstanding(), 0u);
}

} // namespace
