// Offline sales with the kiosk's window procedure, the accounts thread and
// the journal's sender on a real server: a touch told at once from the
// journal, an outage with drinkers seen before greeted and sold to, the
// backlog delivered in the order made with the times of the touches, the
// limit of waiting sales, a lost answer resent once, a refusal by the server
// and a key fenced off by hand.
#include "accounts/offline.h"
#include "accounts/present_fixture.h"
#include "fixtures/db_proxy.h"
#include "journal/journal.h"
#include "platform/fault.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class Offline : public present_fixture {
  protected:
    uint32_t limit = 10000;

    void before_thread() override {
        std::string pattern = (fs::temp_directory_path() / "cuptally-state-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        state = pattern;
        setenv("CUPTALLY_STATE_DIR", state.c_str(), 1);
        app_state.offline_sales = 1;
        app_state.offline_limit = static_cast<int32_t>(limit);
        ASSERT_EQ(accounts_journal_open(), 0u);
    }
    void after_thread() override {
        accounts_journal_close();
        unsetenv("CUPTALLY_STATE_DIR");
        if (!state.empty())
            fs::remove_all(state);
        if (mariadb_pid() == 0)
            mariadb_start();
    }

    uint32_t waiting() {
        uint32_t n = 0;
        EXPECT_EQ(journal_waiting(app_state.journal, &n), 0u);
        return n;
    }
    // A touch, with the status texts it showed at once (nothing waited for).
    std::vector<std::string> touch() {
        testing::internal::CaptureStderr();
        post_now(WM_LBUTTONUP);
        return status_lines(testing::internal::GetCapturedStderr());
    }
    // Runs the loop until the journal is empty and the reports are handled,
    // collecting the status texts meanwhile.
    std::vector<std::string> until_delivered() {
        testing::internal::CaptureStderr();
        bool done = pump_until([&] {
            return waiting() == 0 && !app_state.offline && !app_state.journal_backlog &&
                   accounts_outstanding() == 0;
        });
        std::vector<std::string> lines = status_lines(testing::internal::GetCapturedStderr());
        EXPECT_TRUE(done) << "the journal was not delivered";
        return lines;
    }
    static bool has(const std::vector<std::string> &lines, const std::string &text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    static std::string key_of(const std::vector<std::string> &lines) {
        for (const std::string &l : lines)
            if (l.rfind("Sale key ", 0) == 0)
                return l.substr(9);
        return "";
    }
    // The keys of the ledger's rows of uid, in the ledger's order, as one text.
    std::string ledger_keys(const char *uid) {
        return value(std::string("SELECT GROUP_CONCAT(k.sale_key ORDER BY t.id SEPARATOR ' ') "
                                 "FROM transaction t JOIN sale_key k ON k.transaction_id = t.id "
                                 "WHERE t.uid = '") +
                     uid + "'");
    }

    std::string state;
};

TEST_F(Offline, ATouchIsToldFromTheJournalAndDeliveredWithItsTime) {
    post(WM_TAG_ARRIVED, 1001);
    ASSERT_TRUE(app_state.greeting_shown);
    int64_t touched = vclock_now_ms() / 1000;
    lines shown = touch();
    // Told before the server was asked: the sound is there already.
    EXPECT_EQ(count_sounds(CASH), 1);
    EXPECT_TRUE(has(shown, "Debiting user jdoe"));
    std::string key = key_of(shown);
    ASSERT_EQ(key.size(), SALE_KEY_DIGITS);
    EXPECT_TRUE(has(shown, "Sale " + key + " in the journal"));
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 9.00);
    EXPECT_EQ(app_state.stats.cups_today, 2);

    lines later = until_delivered();
    EXPECT_FALSE(has(later, "Online: 1 sales delivered")) << "nothing to say when all went well";
    EXPECT_EQ(sales_of("jdoe"), 2);
    EXPECT_EQ(value("SELECT UNIX_TIMESTAMP(t.time) FROM transaction t JOIN sale_key k ON "
                    "k.transaction_id = t.id WHERE k.sale_key = '" +
                    key + "'"),
              std::to_string(touched));
    // The figures read again agree with those shown at the touch.
    ASSERT_TRUE(pump_answered());
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 9.00);
    EXPECT_EQ(app_state.stats.cups_today, 2);
}

TEST_F(Offline, AnOutageSellsToDrinkersSeenBeforeAndDeliversInOrder) {
    post(WM_TAG_ARRIVED, 1001);
    post(WM_TAG_DEPARTED, 1001);
    mariadb_stop();

    // Never seen: nobody can say whose it is.
    lines unknown = post(WM_TAG_ARRIVED, 1002);
    EXPECT_TRUE(has(unknown, "Offline: unknown tag 1002")) << testing::PrintToString(unknown);
    EXPECT_EQ(app_state.present_users, nullptr);
    ASSERT_TRUE(pump_until([] { return app_state.offline; }));
    // Seen before: greeted with the figures kept.
    post(WM_TAG_ARRIVED, 1001);
    ASSERT_TRUE(app_state.greeting_shown);
    EXPECT_FALSE(app_state.figures_unavailable);
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 9.50);

    std::vector<std::string> keys;
    for (int i = 1; i <= 3; i++) {
        lines shown = touch();
        keys.push_back(key_of(shown));
        EXPECT_EQ(count_sounds(CASH), i);
        ASSERT_TRUE(pump_answered());
        EXPECT_TRUE(has(shown, "Offline: " + std::to_string(i) + " sales wait"))
            << testing::PrintToString(shown);
    }
    EXPECT_EQ(waiting(), 3u);
    EXPECT_TRUE(app_state.offline);
    // The figures count the waiting sales, also when read again.
    post(WM_TAG_DEPARTED, 1001);
    post(WM_TAG_ARRIVED, 1001);
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 8.00);
    EXPECT_EQ(app_state.stats.cups_today, 4);

    ASSERT_TRUE(mariadb_start());
    lines back = until_delivered();
    EXPECT_TRUE(has(back, "Online: 3 sales delivered")) << testing::PrintToString(back);
    EXPECT_EQ(ledger_keys("jdoe"), keys[0] + " " + keys[1] + " " + keys[2]);
    EXPECT_EQ(sales_of("jdoe"), 4);
    post(WM_TAG_DEPARTED, 1001);
    post(WM_TAG_ARRIVED, 1001);
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 8.00);
    EXPECT_EQ(app_state.stats.cups_today, 4);
}

class OfflineLimit : public Offline {
  public:
    OfflineLimit() {
        limit = 2;
    }
};

TEST_F(OfflineLimit, ASaleOverTheLimitIsRefusedAndNothingElseIsLost) {
    post(WM_TAG_ARRIVED, 1001);
    mariadb_stop();
    touch();
    touch();
    lines third = touch();
    EXPECT_TRUE(has(third, "Sales journal full: 2 sales wait")) << testing::PrintToString(third);
    EXPECT_EQ(count_sounds(CASH), 2);
    EXPECT_EQ(count_sounds(REFUSED), 1);
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 8.50) << "the refused cup is not counted";
    ASSERT_TRUE(mariadb_start());
    until_delivered();
    EXPECT_EQ(sales_of("jdoe"), 3);
}

// The disk fills up under a touch (through the fault seam: every write of
// the journal's files fails as a full disk would): the sale is refused and
// says why, nothing of it is kept or delivered, and the sales before it are
// not lost. Once there is room again, the next touch is one sale.
TEST_F(Offline, AFullDiskRefusesTheSaleAndLosesNothingElse) {
    post(WM_TAG_ARRIVED, 1001);
    touch();
    until_delivered();
    int before = sales_of("jdoe");
    double balance = app_state.stats.balance;
    fault_begin();
    fault_arm(FAULT_WRITE_FILE, 1, ERROR_DISK_FULL, FAULT_FROM_NTH);
    lines refused = touch();
    EXPECT_TRUE(has(refused, "Unable to write sales journal: 112"))
        << testing::PrintToString(refused);
    EXPECT_GE(fault_calls(FAULT_WRITE_FILE), 1u) << "the journal's writes go through the seam";
    fault_end();
    EXPECT_EQ(count_sounds(CASH), 1);
    EXPECT_EQ(count_sounds(REFUSED), 1);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_DOUBLE_EQ(app_state.stats.balance, balance) << "the refused cup is not counted";
    touch();
    until_delivered();
    EXPECT_EQ(count_sounds(CASH), 2);
    EXPECT_EQ(sales_of("jdoe"), before + 1);
}

class OfflineProxy : public Offline {
  public:
    OfflineProxy() {
        mariadb_start();
        proxy = db_proxy_start(mariadb_port());
        app_port = proxy != nullptr ? db_proxy_port(proxy) : 0;
    }
    void TearDown() override {
        Offline::TearDown();
        db_proxy_stop(proxy);
    }
    db_proxy *proxy = nullptr;
};

// The answer to the delivery's commit is lost, and the sale is resent: its
// key is found, and it stays one row.
TEST_F(OfflineProxy, ALostCommitAnswerIsResentAndRecordedOnce) {
    ASSERT_NE(proxy, nullptr);
    post(WM_TAG_ARRIVED, 1001);
    db_proxy_arm(proxy, "COMMIT", PROXY_LOSE_ANSWER);
    touch();
    EXPECT_TRUE(db_proxy_wait_fired(proxy));
    until_delivered();
    EXPECT_EQ(sales_of("jdoe"), 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sale_key"), "1");
}

// While the server refuses the delivery (here: its table of keys is away)
// the sale waits and the refusal is said; once mended it goes out.
TEST_F(Offline, ARefusalByTheServerKeepsTheSaleUntilMended) {
    post(WM_TAG_ARRIVED, 1001);
    sql("RENAME TABLE sale_key TO sale_key_away");
    touch();
    testing::internal::CaptureStderr();
    bool said = pump_until([] { return app_state.journal_error != 0; });
    lines shown = status_lines(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(said);
    EXPECT_TRUE(has(shown, "Sales journal not delivered: 1146")) << testing::PrintToString(shown);
    EXPECT_EQ(waiting(), 1u);
    sql("RENAME TABLE sale_key_away TO sale_key");
    lines later = until_delivered();
    EXPECT_TRUE(has(later, "Online: 1 sales delivered")) << testing::PrintToString(later);
    EXPECT_EQ(sales_of("jdoe"), 2);
}

// A key fenced off by hand before its sale arrived: the sale can never be
// recorded; the journal says so, gives it up and goes on with the next.
TEST_F(Offline, AKeyFencedOffByHandIsGivenUpAndTheNextGoesOut) {
    post(WM_TAG_ARRIVED, 1001);
    MYSQL *locker = lock_tables("sale_key WRITE");
    std::string key = key_of(touch());
    ASSERT_EQ(key.size(), SALE_KEY_DIGITS);
    std::string fence =
        "INSERT INTO sale_key (sale_key, transaction_id) VALUES ('" + key + "', NULL)";
    EXPECT_EQ(mysql_query(locker, fence.c_str()), 0) << mysql_error(locker);
    unlock(locker);
    lines shown = touch();
    std::string next = key_of(shown);
    testing::internal::CaptureStderr();
    bool done = pump_until([&] { return waiting() == 0 && accounts_outstanding() == 0; });
    // The sender told of the sale it gave up before it sent the next.
    platform_run_until_idle();
    for (const std::string &l : status_lines(testing::internal::GetCapturedStderr()))
        shown.push_back(l);
    ASSERT_TRUE(done);
    EXPECT_TRUE(has(shown, "Sale for jdoe never recorded: key " + key))
        << testing::PrintToString(shown);
    EXPECT_EQ(
        value("SELECT IFNULL(transaction_id, 'none') FROM sale_key WHERE sale_key = '" + key + "'"),
        "none");
    EXPECT_NE(value("SELECT IFNULL(transaction_id, 'none') FROM sale_key WHERE sale_key = '" +
                    next + "'"),
              "none");
    EXPECT_EQ(sales_of("jdoe"), 2);
}

} // namespace
