// The present-user list through the kiosk's window procedure on the virtual
// clock, with the accounts thread on a real server: arrivals and departures
// in either order, touches, the age text with its refresh timer, the
// figures of whoever is greeted, and the failures.
#include "accounts/present_fixture.h"

#include <algorithm>

#include "alerts/bus_limits.h"

namespace {

constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;
constexpr int64_t PER_SECOND = 10000000;

uint64_t filetime_of_vclock() {
    return FILETIME_UNIX_EPOCH + static_cast<uint64_t>(vclock_now_ms()) * 10000;
}

using Present = present_fixture;

TEST_F(Present, ArrivalGreetsTheNewHeadAndATouchChargesIt) {
    EXPECT_EQ(post(WM_TAG_ARRIVED, 1001),
              (lines{"querying database", "added: jdoe (John Doe)", "notify_biff failed"}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 9.5);
    EXPECT_STREQ(app_state.last_cup, "2 minutes ago");
    EXPECT_EQ(app_state.last_cup_timer, LAST_CUP_TIMER_ID);
    ASSERT_EQ(paint_log.size(), 1u);
    EXPECT_TRUE(paint_log[0] == as_rect(PANEL_RECT));

    post(WM_TAG_ARRIVED, 1002);
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"asmith", "jdoe"}));
    EXPECT_STREQ(app_state.last_cup, "never");
    EXPECT_EQ(app_state.stats.balance, 0.0);

    paint_log.clear();
    EXPECT_EQ(post(WM_LBUTTONUP), (lines{"Debiting user asmith"}));
    EXPECT_EQ(sales_of("asmith"), 1);
    EXPECT_EQ(sales_of("jdoe"), 1);
    EXPECT_EQ(sound_log, (std::vector<std::string>{CASH}));
    EXPECT_DOUBLE_EQ(app_state.stats.balance, -0.5);
    EXPECT_EQ(app_state.stats.cups_today, 1);
    EXPECT_STREQ(app_state.last_cup, "0 seconds ago");
    ASSERT_EQ(paint_log.size(), 1u);
    EXPECT_TRUE(paint_log[0] == as_rect(STATS_RECT));

    // Right after a sale the age moves on every second.
    advance(1000);
    EXPECT_STREQ(app_state.last_cup, "1 second ago");
    advance(1000);
    EXPECT_STREQ(app_state.last_cup, "2 seconds ago");
}

TEST_F(Present, TheHeadLeavingGreetsTheNextWithFreshStats) {
    post(WM_TAG_ARRIVED, 1001);
    post(WM_TAG_ARRIVED, 1002);
    sql("INSERT INTO transaction VALUES (0, NOW(), 'jdoe', NULL, 0.50, NULL, 'other kiosk')");
    paint_log.clear();
    EXPECT_EQ(post(WM_TAG_DEPARTED, 1002), (lines{"removed: asmith (Alice Smith)"}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
    // Greeted at once with his own figures as last read, then with the
    // fresh ones: only the statistics lines are painted again (in the same
    // paint when the answer came first).
    ASSERT_GE(paint_log.size(), 1u);
    EXPECT_TRUE(paint_log[0] == as_rect(PANEL_RECT));
    for (size_t i = 1; i < paint_log.size(); i++)
        EXPECT_TRUE(paint_log[i] == as_rect(STATS_RECT));
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 9.0);
    EXPECT_EQ(std::to_string(app_state.stats.cups_today),
              value("SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe' AND DATE(time) = "
                    "CURDATE()"));
    EXPECT_STREQ(app_state.last_cup, "0 seconds ago");
    EXPECT_EQ(app_state.last_cup_timer, LAST_CUP_TIMER_ID);

    // A touch now charges the user greeted again.
    post(WM_LBUTTONUP);
    EXPECT_EQ(sales_of("jdoe"), 3);
    EXPECT_EQ(sales_of("asmith"), 0);
}

// The head stays, and with it the greeting; figures that changed meanwhile
// (a payment) are painted again, nothing else.
TEST_F(Present, ALowerEntryLeavingKeepsTheGreetingAndRestartsTheTimer) {
    post(WM_TAG_ARRIVED, 1002);
    post(WM_TAG_ARRIVED, 1001);
    sql("INSERT INTO transaction VALUES (0, NOW(), 'jdoe', 5.00, NULL, NULL, 'admin')");
    paint_log.clear();
    EXPECT_EQ(post(WM_TAG_DEPARTED, 1002), (lines{"removed: asmith (Alice Smith)"}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
    EXPECT_EQ(paint_log, (std::vector<RECT>{as_rect(STATS_RECT)}));
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 14.5); // read again
    EXPECT_EQ(app_state.last_cup_timer, LAST_CUP_TIMER_ID);

    // Unchanged figures paint nothing.
    post(WM_TAG_ARRIVED, 1002);
    post(WM_TAG_ARRIVED, 1001);
    paint_log.clear();
    post(WM_TAG_DEPARTED, 1002);
    EXPECT_TRUE(paint_log.empty());
}

TEST_F(Present, TheLastUserLeavingStopsTheTimer) {
    post(WM_TAG_ARRIVED, 1001);
    paint_log.clear();
    post(WM_TAG_DEPARTED, 1001);
    EXPECT_TRUE(present_uids().empty());
    ASSERT_EQ(paint_log.size(), 1u);
    EXPECT_TRUE(paint_log[0] == as_rect(PANEL_RECT));
    EXPECT_EQ(app_state.last_cup_timer, 0u);
    std::string text = app_state.last_cup;
    paint_log.clear();
    advance(120000);
    EXPECT_EQ(app_state.last_cup, text); // nobody refreshes it
    EXPECT_TRUE(screen_paints().empty());
}

TEST_F(Present, DeparturesOfTagsNotPresentChangeNothing) {
    EXPECT_TRUE(post(WM_TAG_DEPARTED, 1001).empty());
    post(WM_TAG_ARRIVED, 1001);
    paint_log.clear();
    EXPECT_TRUE(post(WM_TAG_DEPARTED, 1002).empty());
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
    EXPECT_TRUE(paint_log.empty());
    EXPECT_EQ(app_state.last_cup_timer, LAST_CUP_TIMER_ID);
}

TEST_F(Present, AnUnknownTagIsReportedAndForgotten) {
    EXPECT_EQ(post(WM_TAG_ARRIVED, 0x80000001u),
              (lines{"querying database", "unrecognized tag: 2147483649"}));
    EXPECT_TRUE(present_uids().empty());
    EXPECT_TRUE(paint_log.empty());
    EXPECT_TRUE(post(WM_TAG_DEPARTED, 0x80000001u).empty());
}

TEST_F(Present, TouchesWithNobodyPresentChargeNobody) {
    EXPECT_EQ(post(WM_LBUTTONUP), (lines{"No user to debit"}));
    EXPECT_EQ(sound_log, (std::vector<std::string>{REFUSED}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"), "2");
}

TEST_F(Present, EveryTouchChargesOneCup) {
    post(WM_TAG_ARRIVED, 1002);
    post(WM_LBUTTONUP);
    post(WM_LBUTTONUP);
    EXPECT_EQ(sales_of("asmith"), 2);
    EXPECT_EQ(app_state.stats.cups_today, 2);
    EXPECT_EQ(sound_log, (std::vector<std::string>{CASH, CASH}));
}

long count_starting(const std::vector<std::string> &texts, const std::string &prefix) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string &t) { return t.rfind(prefix, 0) == 0; });
}

// The status line holds the waiting text now. Standard error has it once a
// minute only (display/status.cpp), so the screen is what tells each repeat.
bool waiting_shown() {
    return strcmp(app_state.status.text, "Waiting for the database") == 0;
}

// The server is down when two tags arrive. The failure is said once; each
// tag is asked for again while it stays at the reader, which reports a tag
// only when it comes; its owner is greeted once the server answers again,
// and a tag that left meanwhile is forgotten, never greeted.
TEST_F(Present, ATagThatMetNoServerIsGreetedOnceTheServerAnswers) {
    mariadb_stop();
    lines first = post(WM_TAG_ARRIVED, 1001);
    lines second = post(WM_TAG_ARRIVED, 1002);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(count_starting(first, "database error: 20"), 2) << testing::PrintToString(first);
    EXPECT_TRUE(present_uids().empty());
    testing::internal::CaptureStderr();
    int waiting = 0;
    for (int i = 0; i < 3; i++) {
        app_state.status.text[0] = '\0';
        vclock_advance(ARRIVAL_RETRY_MS);
        ASSERT_TRUE(pump_answered());
        waiting += waiting_shown();
    }
    lines again = status_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(count_starting(again, "database error"), 0) << testing::PrintToString(again);
    EXPECT_EQ(waiting, 3);
    post_now(WM_TAG_DEPARTED, 1002);
    EXPECT_EQ(post(WM_LBUTTONUP), (lines{"No user to debit"}));

    ASSERT_TRUE(mariadb_start());
    testing::internal::CaptureStderr();
    vclock_advance(ARRIVAL_RETRY_MS);
    ASSERT_TRUE(pump_answered());
    lines back = status_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(count_starting(back, "added: jdoe (John Doe)"), 1) << testing::PrintToString(back);
    EXPECT_EQ(count_starting(back, "added: asmith"), 0);
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
    EXPECT_EQ(app_state.pending_arrivals, nullptr);
    // Nothing is asked any more, and nothing waits.
    EXPECT_TRUE(advance(10000).empty());
    post(WM_LBUTTONUP);
    EXPECT_EQ(sales_of("jdoe"), 2);
}

TEST_F(Present, TheAgeTextFollowsTheClock) {
    post(WM_TAG_ARRIVED, 1001); // last cup 90 s ago (91 if a second turned)
    std::string first = app_state.last_cup;
    ASSERT_EQ(first, "2 minutes ago");
    int32_t width = app_state.last_cup_width;
    text_extents ext = {};
    gfx_text_extents(app_state.main_gfx, first.c_str(), static_cast<int32_t>(first.size()), &ext);
    EXPECT_EQ(width, ext.width);
    EXPECT_GT(width, 0);

    // At 150 s the count becomes 3; the timer refreshes only the text.
    paint_log.clear();
    advance(60000);
    EXPECT_STREQ(app_state.last_cup, "3 minutes ago");
    ASSERT_EQ(screen_paints().size(), 1u);
    int32_t height = font_helvR12.ascent + font_helvR12.descent;
    RECT text_area = {120 + font_helvR12.min_lbearing, 91 + 6 * height,
                      120 + font_helvR12.min_lbearing + width + 1, 91 + 6 * height + height};
    EXPECT_TRUE(screen_paints()[0] == text_area);
    EXPECT_TRUE(text_area == (RECT{120, 181, 120 + width + 1, 196}));
    EXPECT_EQ(app_state.last_cup_timer, LAST_CUP_TIMER_ID);
}

// The units table, straight from the statistics and the virtual clock.
TEST_F(Present, AgeTextsAndDelays) {
    struct {
        int64_t age_units; // 100 ns units before now
        const char *text;
        uint32_t delay;
    } cases[] = {
        {0, "0 seconds ago", 1000},
        {1 * PER_SECOND, "1 second ago", 1000},
        {59 * PER_SECOND, "59 seconds ago", 1000},
        {594000000, "59 seconds ago", 1000}, // 59.4 s
        {595000000, "1 minute ago", 30000},  // 59.5 s
        {60 * PER_SECOND, "1 minute ago", 30000},
        {89 * PER_SECOND, "1 minute ago", 1000},
        {90 * PER_SECOND, "2 minutes ago", 60000},
        {3599 * PER_SECOND, "60 minutes ago", 31000},
        {3600 * PER_SECOND, "1 hour ago", 1800000},
        {86399 * PER_SECOND, "24 hours ago", 1801000},
        {86400 * PER_SECOND, "1 day ago", 43200000},
        {1000000 * PER_SECOND, "12 days ago", 80000000},
        // A last cup ahead of the kiosk's clock reads as just now.
        {-1 * PER_SECOND, "0 seconds ago", 1000},
        {-86400 * PER_SECOND, "0 seconds ago", 1000},
        // Longest text: fits 15 characters.
        {int64_t{INT32_MAX} * PER_SECOND, "24855 days ago", 31553000},
    };
    for (const auto &c : cases) {
        app_state.stats.last_cup = filetime_of_vclock() - static_cast<uint64_t>(c.age_units);
        EXPECT_EQ(last_cup_text(), c.delay) << c.text;
        EXPECT_STREQ(app_state.last_cup, c.text);
    }
    app_state.stats.last_cup = 0;
    EXPECT_EQ(last_cup_text(), 0u);
    EXPECT_STREQ(app_state.last_cup, "never");
    // A last cup at the very start of the count: the age is cut, the text fits.
    app_state.stats.last_cup = 1;
    last_cup_text();
    EXPECT_LE(strlen(app_state.last_cup), 15u);
}

TEST_F(Present, AUserWithoutACupReadsNeverAndNoTimerRuns) {
    post(WM_TAG_ARRIVED, 1002);
    EXPECT_STREQ(app_state.last_cup, "never");
    EXPECT_EQ(app_state.last_cup_timer, 0u);
    paint_log.clear();
    advance(5000);
    EXPECT_TRUE(screen_paints().empty());
}

// Locks that another client holds: a short lock wait makes a read fail; a
// long one holds the accounts thread on it until the test lets go.
class PresentShortLocks : public present_fixture {
  public:
    PresentShortLocks() {
        lock_wait_s = 1;
    }
};
class PresentLongLocks : public present_fixture {
  public:
    PresentLongLocks() {
        lock_wait_s = 60;
    }
};

// The server refuses each step in turn, since another client holds the
// table it needs past the kiosk's lock wait: the sale, the newcomer's
// figures, the owner of a tag. Each is said, and nothing is charged.
TEST_F(PresentShortLocks, DatabaseFailuresAreShownAndChargeNothing) {
    post(WM_TAG_ARRIVED, 1001);
    MYSQL *ledger = lock_tables("transaction WRITE");
    EXPECT_EQ(post(WM_LBUTTONUP), (lines{"Debiting user jdoe", "Unable to update database: 1205"}));
    EXPECT_EQ(sound_log, (std::vector<std::string>{REFUSED}));
    // The arrival of another user: greeted, statistics unreadable.
    EXPECT_EQ(post(WM_TAG_ARRIVED, 1002),
              (lines{"querying database", "added: asmith (Alice Smith)", "notify_biff failed",
                     "Figures unavailable: 1205"}));
    EXPECT_TRUE(app_state.figures_unavailable);
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"asmith", "jdoe"}));
    unlock(ledger);
    MYSQL *tags = lock_tables("tag WRITE");
    EXPECT_EQ(post(WM_TAG_ARRIVED, 1001), (lines{"querying database", "database error: 1205"}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"asmith", "jdoe"}));
    unlock(tags);
    EXPECT_EQ(sales_of("jdoe"), 1); // the one the ledger began with
    EXPECT_EQ(sales_of("asmith"), 0);
}

// The figures of a newcomer cannot be read (the ledger locked past the
// kiosk's lock wait): the newcomer is greeted, and is the one a touch
// charges, with the figures shown as unavailable, never the previous ones.
TEST_F(PresentShortLocks, FiguresUnreadAtAnArrivalShowAsUnavailable) {
    post(WM_TAG_ARRIVED, 1001);
    ASSERT_FALSE(app_state.figures_unavailable);
    MYSQL *locker = lock_tables("transaction WRITE");
    paint_log.clear();
    EXPECT_EQ(post(WM_TAG_ARRIVED, 1002),
              (lines{"querying database", "added: asmith (Alice Smith)", "notify_biff failed",
                     "Figures unavailable: 1205"}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"asmith", "jdoe"}));
    EXPECT_TRUE(app_state.figures_unavailable);
    EXPECT_STREQ(app_state.last_cup, "unavailable");
    ASSERT_FALSE(paint_log.empty());
    EXPECT_TRUE(paint_log[0] == as_rect(PANEL_RECT));

    unlock(locker);
    EXPECT_EQ(post(WM_LBUTTONUP), (lines{"Debiting user asmith"}));
    EXPECT_EQ(sales_of("asmith"), 1);
    EXPECT_EQ(sales_of("jdoe"), 1);
    // The sale brought her figures.
    EXPECT_FALSE(app_state.figures_unavailable);
    EXPECT_DOUBLE_EQ(app_state.stats.balance, -0.5);
    EXPECT_EQ(app_state.stats.cups_today, 1);
}

// The head leaves and the figures of the one greeted next cannot be read
// again: he is shown with his own figures as last read, then with the mark,
// never with those of the drinker who left.
TEST_F(PresentShortLocks, FiguresUnreadAtADepartureAreNeverTheDepartedOnes) {
    post(WM_TAG_ARRIVED, 1001);
    post(WM_TAG_ARRIVED, 1002);
    ASSERT_EQ(app_state.stats.balance, 0.0); // hers
    MYSQL *locker = lock_tables("transaction WRITE");
    testing::internal::CaptureStderr();
    post_now(WM_TAG_DEPARTED, 1002);
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
    EXPECT_FALSE(app_state.figures_unavailable);
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 9.5); // his
    EXPECT_STREQ(app_state.last_cup, "2 minutes ago");
    ASSERT_TRUE(pump_answered());
    EXPECT_EQ(status_lines(testing::internal::GetCapturedStderr()),
              (lines{"removed: asmith (Alice Smith)", "Figures unavailable: 1205"}));
    EXPECT_TRUE(app_state.figures_unavailable);
    EXPECT_STREQ(app_state.last_cup, "unavailable");

    unlock(locker);
    post(WM_LBUTTONUP);
    EXPECT_EQ(sales_of("jdoe"), 2);
    EXPECT_EQ(sales_of("asmith"), 0);
    EXPECT_FALSE(app_state.figures_unavailable);
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 9.0);
}

// A tag that leaves while its owner is still being looked up never joins the
// list, even when it comes back meanwhile.
TEST_F(PresentLongLocks, ATagThatLeavesBeforeItsOwnerIsKnownIsNeitherGreetedNorCharged) {
    MYSQL *locker = lock_tables("tag WRITE");
    post_now(WM_TAG_ARRIVED, 1001);
    post_now(WM_TAG_DEPARTED, 1001);
    post_now(WM_TAG_ARRIVED, 1002);
    post_now(WM_TAG_DEPARTED, 1002);
    post_now(WM_TAG_ARRIVED, 1002);
    testing::internal::CaptureStderr();
    post_now(WM_LBUTTONUP); // nobody known yet
    EXPECT_EQ(status_lines(testing::internal::GetCapturedStderr()), (lines{"No user to debit"}));
    unlock(locker);
    ASSERT_TRUE(pump_answered());
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"asmith"}));
    EXPECT_EQ(post(WM_TAG_DEPARTED, 1002), (lines{"removed: asmith (Alice Smith)"}));
    EXPECT_TRUE(present_uids().empty());
    EXPECT_EQ(app_state.pending_arrivals, nullptr);
    EXPECT_EQ(post(WM_LBUTTONUP), (lines{"No user to debit"}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"), "2");
}

// A newcomer arrives while the greeted drinker's sale waits for the server:
// the sale stays his, and its answer names him, since he is no longer the
// one greeted; the newcomer's figures stay hers.
TEST_F(PresentLongLocks, ASaleInFlightStaysWithItsDrinkerWhenSomeoneArrives) {
    post(WM_TAG_ARRIVED, 1001);
    MYSQL *locker = lock_tables("transaction WRITE");
    post_now(WM_TAG_ARRIVED, 1002); // her figures wait for the lock
    ASSERT_TRUE(wait_for_lock_waiters(1));
    testing::internal::CaptureStderr();
    post_now(WM_LBUTTONUP);
    EXPECT_EQ(accounts_outstanding(), 2u);
    unlock(locker);
    ASSERT_TRUE(pump_answered());
    EXPECT_EQ(status_lines(testing::internal::GetCapturedStderr()),
              (lines{"Debiting user jdoe", "added: asmith (Alice Smith)", "notify_biff failed",
                     "Sale for jdoe recorded"}));
    EXPECT_EQ(answer_log,
              (std::vector<UINT>{WM_ACCOUNTS_ARRIVAL, WM_ACCOUNTS_ARRIVAL, WM_ACCOUNTS_SALE}));
    EXPECT_EQ(sound_log, (std::vector<std::string>{CASH}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"asmith", "jdoe"}));
    EXPECT_EQ(sales_of("jdoe"), 2);
    EXPECT_EQ(sales_of("asmith"), 0);
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 0.0);
    EXPECT_STREQ(app_state.last_cup, "never");
}

// A newcomer's answer is handled just before a touch, before the screen has
// greeted her: the touch charges the drinker the screen showed.
TEST_F(PresentLongLocks, ATouchChargesTheDrinkerOnTheScreenNotOneStillToBePainted) {
    post(WM_TAG_ARRIVED, 1001);
    MYSQL *locker = lock_tables("transaction WRITE");
    post_now(WM_TAG_ARRIVED, 1002);
    ASSERT_TRUE(wait_for_lock_waiters(1));
    unlock(locker);
    // Her answer waits in the queue; the touch comes after it.
    ASSERT_TRUE(platform_wait_for_message(PRESENT_WAIT_MS));
    testing::internal::CaptureStderr();
    post_now(WM_LBUTTONUP);
    ASSERT_TRUE(pump_answered());
    std::vector<std::string> shown = status_lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(shown.size(), 4u) << testing::PrintToString(shown);
    EXPECT_EQ(shown[0], "added: asmith (Alice Smith)");
    EXPECT_EQ(shown[2], "Debiting user jdoe");
    EXPECT_EQ(shown[3], "Sale for jdoe recorded");
    EXPECT_EQ(sales_of("jdoe"), 2);
    EXPECT_EQ(sales_of("asmith"), 0);
    // Now she is on the screen, and the next touch is hers.
    post(WM_LBUTTONUP);
    EXPECT_EQ(sales_of("asmith"), 1);
}

// Figures asked for a head that is no longer greeted when they come are
// dropped: they never reach the screen of the drinker greeted then.
TEST_F(PresentLongLocks, FiguresAskedForAnEarlierHeadAreNeverShown) {
    sql("INSERT INTO user VALUES ('bob', 'Bob', 'Newman'); INSERT INTO tag VALUES (1003, 'bob')");
    post(WM_TAG_ARRIVED, 1001);
    post(WM_TAG_ARRIVED, 1002);
    post(WM_TAG_ARRIVED, 1003);
    sql("INSERT INTO transaction VALUES (0, NOW(), 'asmith', 100.00, NULL, NULL, 'admin')");
    MYSQL *locker = lock_tables("transaction WRITE");
    post_now(WM_TAG_DEPARTED, 1003); // hers asked again: held by the lock
    ASSERT_TRUE(wait_for_lock_waiters(1));
    post_now(WM_TAG_DEPARTED, 1002); // his asked: queued behind
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 9.5);
    paint_log.clear();
    answer_log.clear();
    unlock(locker);
    ASSERT_TRUE(pump_answered());
    EXPECT_EQ(answer_log, (std::vector<UINT>{WM_ACCOUNTS_FIGURES, WM_ACCOUNTS_FIGURES}));
    // Her 100.00 never showed under his name: his own figures, unchanged,
    // needed no repaint.
    EXPECT_TRUE(screen_paints().empty());
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 9.5);
}

// The waiting text and the report of dropped bus notifications each keep
// their own timer on the window, also while both run.
TEST_F(PresentLongLocks, TheWaitingTextAndTheBusDropReportRunSideBySide) {
    MYSQL *locker = lock_tables("tag WRITE");
    post_now(WM_TAG_ARRIVED, 1001); // waits for the lock
    testing::internal::CaptureStderr();
    bus_count_dropped(3);
    long waiting = 0;
    for (UINT t = 0; t < DROP_REPORT_PERIOD_MS; t += SALE_WAIT_MS) {
        if (t == DROP_REPORT_PERIOD_MS / 2 - SALE_WAIT_MS / 2)
            bus_count_dropped(2);
        app_state.status.text[0] = '\0';
        vclock_advance(SALE_WAIT_MS);
        waiting += waiting_shown();
    }
    lines shown = status_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(count_starting(shown, "Elvin: notifications dropped: 3"), 1);
    EXPECT_EQ(count_starting(shown, "Elvin: notifications dropped: 2"), 1);
    // The last turn of the waiting text falls with the drop report's.
    EXPECT_GE(waiting, static_cast<long>(DROP_REPORT_PERIOD_MS / SALE_WAIT_MS) - 1)
        << testing::PrintToString(shown);
    unlock(locker);
    ASSERT_TRUE(pump_answered());
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
}

} // namespace
