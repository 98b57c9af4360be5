// Exactly once, with the network failing at each step of a sale: a proxy
// between the kiosk and the server loses a statement or its answer, or holds
// the answer while the server restarts. Whatever the kiosk tells (cash
// sound: recorded; refusal: not recorded; not known yet, then settled by
// itself), the ledger agrees, and a sale is never recorded twice.
#include "accounts/present_fixture.h"

#include <regex>

#include "fixtures/db_proxy.h"

namespace {

class WireFault : public present_fixture {
  public:
    WireFault() {
        io_timeout_s = 2;
        lock_wait_s = 60;
        mariadb_start();
        proxy = db_proxy_start(mariadb_port());
        app_port = proxy != nullptr ? db_proxy_port(proxy) : 0;
    }
    void SetUp() override {
        ASSERT_NE(proxy, nullptr);
        present_fixture::SetUp();
        first_new_row = value("SELECT IFNULL(MAX(id), 0) + 1 FROM transaction");
    }
    void TearDown() override {
        present_fixture::TearDown();
        db_proxy_stop(proxy);
        mariadb_start(); // after a test that left the server stopped
    }

    int rows() {
        return std::stoi(value("SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe'"));
    }
    // Every ledger row the kiosk wrote has its key.
    void expect_keys_match_rows() {
        EXPECT_EQ(value("SELECT COUNT(*) FROM transaction t LEFT JOIN sale_key k ON "
                        "k.transaction_id = t.id WHERE t.id >= " +
                        first_new_row + " AND k.sale_key IS NULL"),
                  "0");
    }

    // A sale for jdoe whose commit runs but whose answer is held, and then
    // the server stopped: the kiosk cannot know yet, and says so.
    void make_sale_unknown_with_the_server_down() {
        post_now(WM_TAG_ARRIVED, 1001);
        ASSERT_TRUE(pump_answered());
        db_proxy_arm(proxy, "COMMIT", PROXY_HOLD_ANSWER);
        post_now(WM_LBUTTONUP);
        ASSERT_TRUE(db_proxy_wait_fired(proxy));
        mariadb_stop();
        ASSERT_TRUE(
            pump_until([] { return app_state.open_sales && app_state.open_sales->unknown; }));
    }

    db_proxy *proxy = nullptr;
    std::string first_new_row;
};

struct lost_step {
    const char *name;
    const char *statement; // the start of its text
    db_proxy_fault fault;
    bool recorded;    // what the kiosk must find out
    const char *told; // the status text, when one is due
};

// The sale's four statements, each lost on the way and with its answer lost.
// Until COMMIT is sent the sale cannot commit; a lost first statement is
// sent again on a fresh connection; a lost COMMIT is settled at once, since
// the server still answers.
const lost_step STEPS[] = {
    {"BeginLost", "START TRANSACTION", PROXY_LOSE_REQUEST, true, nullptr},
    {"BeginAnswerLost", "START TRANSACTION", PROXY_LOSE_ANSWER, true, nullptr},
    {"RowLost", "INSERT INTO transaction", PROXY_LOSE_REQUEST, false,
     "^Unable to update database: 20[0-9][0-9]$"},
    {"RowAnswerLost", "INSERT INTO transaction", PROXY_LOSE_ANSWER, false,
     "^Unable to update database: 20[0-9][0-9]$"},
    {"KeyAnswerLost", "INSERT INTO sale_key", PROXY_LOSE_ANSWER, false,
     "^Unable to update database: 20[0-9][0-9]$"},
    {"CommitLost", "COMMIT", PROXY_LOSE_REQUEST, false,
     "^Unable to update database: 20[0-9][0-9]$"},
    {"CommitAnswerLost", "COMMIT", PROXY_LOSE_ANSWER, true, nullptr},
};

class LostStep : public WireFault, public ::testing::WithParamInterface<lost_step> {};

TEST_P(LostStep, TheKioskTellsWhatTheLedgerHolds) {
    const lost_step &c = GetParam();
    post(WM_TAG_ARRIVED, 1001);
    int before = rows();
    db_proxy_arm(proxy, c.statement, c.fault);
    std::vector<std::string> shown = post(WM_LBUTTONUP);
    EXPECT_TRUE(db_proxy_wait_fired(proxy));
    ASSERT_EQ(app_state.open_sales, nullptr) << "the outcome is known";
    EXPECT_EQ(rows(), before + (c.recorded ? 1 : 0));
    EXPECT_EQ(sound_log, (std::vector<std::string>{c.recorded ? CASH : REFUSED}));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], "Debiting user jdoe");
    if (c.told != nullptr)
        EXPECT_TRUE(std::regex_search(shown.back(), std::regex(c.told))) << shown.back();
    else
        EXPECT_EQ(shown.size(), 1u) << shown.back();

    // The drinker touches again: exactly one more.
    post(WM_LBUTTONUP);
    EXPECT_EQ(rows(), before + (c.recorded ? 2 : 1));
    EXPECT_EQ(count_sounds(CASH), c.recorded ? 2 : 1);
    expect_keys_match_rows();
}

INSTANTIATE_TEST_SUITE_P(Accounts, LostStep, ::testing::ValuesIn(STEPS),
                         [](const ::testing::TestParamInfo<lost_step> &p) {
                             return std::string(p.param.name);
                         });

// The server ran the commit, but its answer never comes back (held until
// the client gives up): not known yet, said so with no sound of its own;
// taps meanwhile are no orders, each told so with the waiting sound; the
// kiosk settles it by itself, and the cash sound comes then.
TEST_F(WireFault, AnUnansweredCommitIsSettledByTheKioskItself) {
    post(WM_TAG_ARRIVED, 1001);
    int before = rows();
    db_proxy_arm(proxy, "COMMIT", PROXY_HOLD_ANSWER);
    testing::internal::CaptureStderr();
    post_now(WM_LBUTTONUP);
    ASSERT_TRUE(db_proxy_wait_fired(proxy));
    post_now(WM_LBUTTONUP);
    ASSERT_TRUE(pump_until([] { return app_state.open_sales == nullptr; }));
    std::vector<std::string> shown = status_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(shown.size(), 4u) << testing::PrintToString(shown);
    EXPECT_EQ(shown[1], "Sale in progress for jdoe");
    EXPECT_EQ(shown[2], "Sale for jdoe not known yet: 2013");
    EXPECT_EQ(shown[3], "Sale for jdoe recorded");
    EXPECT_EQ(sound_log, (std::vector<std::string>{WAIT, CASH}));
    EXPECT_EQ(rows(), before + 1);
    ASSERT_TRUE(pump_answered()); // the figures read after it
    EXPECT_EQ(std::to_string(app_state.stats.cups_today),
              value("SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe' AND sale > 0 AND "
                    "DATE(time) = CURDATE()"));
    db_proxy_release(proxy);
    expect_keys_match_rows();
}

// The answer to the key's insert never comes, and the server never learns
// that the kiosk gave up (the proxy keeps its end open): that session keeps
// its transaction open, with the drinker's row of sums locked. The next
// connection ends it, so the next sale is not held behind its locks.
TEST_F(WireFault, ASessionGivenUpIsEndedAndHoldsNoLocks) {
    post(WM_TAG_ARRIVED, 1001);
    int before = rows();
    db_proxy_arm(proxy, "INSERT INTO sale_key", PROXY_HOLD_ANSWER);
    std::vector<std::string> shown = post(WM_LBUTTONUP);
    EXPECT_TRUE(db_proxy_wait_fired(proxy));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Unable to update database: 2013");
    EXPECT_EQ(sound_log, (std::vector<std::string>{REFUSED}));
    // The session the kiosk gave up is still there, its transaction open.
    std::string given_up = value("SELECT id FROM information_schema.processlist WHERE db = '" + db +
                                 "' AND command = 'Sleep'");
    ASSERT_NE(given_up, "");
    EXPECT_EQ(value("SELECT COUNT(*) FROM information_schema.innodb_trx"), "1");

    // Behind its lock the next sale would wait past the client's patience.
    EXPECT_EQ(post(WM_LBUTTONUP), (lines{"Debiting user jdoe"}));
    EXPECT_EQ(sound_log, (std::vector<std::string>{REFUSED, CASH}));
    EXPECT_EQ(rows(), before + 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + given_up),
              "0");
    db_proxy_release(proxy);
    expect_keys_match_rows();
}

// The server restarts in the middle of a sale. Before the commit: rolled
// back, told not recorded. After the commit (its answer held): not known
// while the server is down, then settled as recorded once it is back.
TEST_F(WireFault, AServerRestartBeforeTheCommitLosesTheSaleAndSaysSo) {
    post(WM_TAG_ARRIVED, 1001);
    int before = rows();
    db_proxy_arm(proxy, "INSERT INTO sale_key", PROXY_HOLD_ANSWER);
    testing::internal::CaptureStderr();
    post_now(WM_LBUTTONUP);
    ASSERT_TRUE(db_proxy_wait_fired(proxy));
    ASSERT_TRUE(mariadb_restart());
    ASSERT_TRUE(pump_until([] { return app_state.open_sales == nullptr; }));
    std::vector<std::string> shown = status_lines(testing::internal::GetCapturedStderr());
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::regex_search(shown.back(), std::regex("^Unable to update database: 20")))
        << shown.back();
    EXPECT_EQ(sound_log, (std::vector<std::string>{REFUSED}));
    EXPECT_EQ(rows(), before);
    post(WM_LBUTTONUP);
    EXPECT_EQ(rows(), before + 1);
    expect_keys_match_rows();
}

TEST_F(WireFault, AServerDownAfterTheCommitIsSettledWhenItIsBack) {
    int before = rows();
    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(make_sale_unknown_with_the_server_down());
    // While it is down: nothing settled, and the drinker's taps are no
    // orders: each says that the sale is not known yet, with the waiting
    // sound rather than silence.
    vclock_advance(3000);
    post_now(WM_LBUTTONUP);
    EXPECT_NE(app_state.open_sales, nullptr);
    ASSERT_TRUE(mariadb_start());
    ASSERT_TRUE(pump_until([] { return app_state.open_sales == nullptr; }));
    std::vector<std::string> shown = status_lines(testing::internal::GetCapturedStderr());
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(shown[0], "querying database");
    EXPECT_TRUE(std::regex_search(shown[4], std::regex("^Sale for jdoe not known yet: 20")))
        << shown[4];
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Sale for jdoe not known yet"), shown.end());
    EXPECT_EQ(shown.back(), "Sale for jdoe recorded");
    EXPECT_EQ(sound_log, (std::vector<std::string>{WAIT, CASH}));
    EXPECT_EQ(rows(), before + 1);
    ASSERT_TRUE(pump_answered());
    post(WM_LBUTTONUP);
    EXPECT_EQ(rows(), before + 2);
    expect_keys_match_rows();
}

// A kiosk that ends while a sale is not known yet says which, with the key
// an operator looks up in sale_key.
TEST_F(WireFault, ASaleStillUnknownAtTheEndIsReportedWithItsKey) {
    ASSERT_NO_FATAL_FAILURE(make_sale_unknown_with_the_server_down());
    std::string key = app_state.open_sales->key;
    EXPECT_EQ(accounts_thread_stop(PRESENT_WAIT_MS), 0u);
    thread_running = false;
    testing::internal::CaptureStderr();
    present_report_open_sales();
    EXPECT_EQ(status_lines(testing::internal::GetCapturedStderr()),
              (lines{"Sale for jdoe not known: key " + key}));
    ASSERT_TRUE(mariadb_start());
    // It was committed: the key says so.
    EXPECT_NE(value("SELECT transaction_id FROM sale_key WHERE sale_key = '" + key + "'"), "NULL");
}

} // namespace
