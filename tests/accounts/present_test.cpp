// The present-user list through the kiosk's window procedure on the virtual
// clock, against a real server: arrivals and departures in either order,
// touches, the age text with its refresh timer, and the failures.
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/accounts.h"
#include "accounts/present.h"
#include "display/display.h"
#include "display/font.h"
#include "display/gfx.h"
#include "fixtures/mariadb_fixture.h"
#include "platform/seam.h"
#include "shell/app_state.h"
#include "shell/main_window.h"

namespace {

constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;
constexpr int64_t PER_SECOND = 10000000;

std::vector<std::string> *sounds = nullptr;
std::vector<RECT> *paints = nullptr;

void record_sound(const char *path) {
    if (sounds != nullptr)
        sounds->push_back(path);
}

// The kiosk's own procedure, with each repaint's area noted first.
LRESULT recording_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    RECT r;
    if (msg == WM_PAINT && paints != nullptr && GetUpdateRect(hwnd, &r, FALSE))
        paints->push_back(r);
    return main_window_proc(hwnd, msg, wparam, lparam);
}

bool operator==(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT as_rect(const rect &r) {
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

uint64_t filetime_of_vclock() {
    return FILETIME_UNIX_EPOCH + static_cast<uint64_t>(vclock_now_ms()) * 10000;
}

class Present : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_reset();
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        platform_set_root(CUPTALLY_SOURCE_DIR "/assets");
        vclock_enable(static_cast<int64_t>(time(nullptr)) * 1000);
        memset(&app_state, 0, sizeof app_state);
        app_state.verbosity = 3;
        app_state.price = 0.5;
        sounds = &sound_log;
        paints = &paint_log;
        platform_set_sound_hook(record_sound);

        WNDCLASSW wc = {};
        wc.lpfnWndProc = recording_proc;
        wc.lpszClassName = u"Cuptally";
        RegisterClassW(&wc);
        app_state.main_window = CreateWindowExW(0, u"Cuptally", u"Cuptally", WS_POPUP, 0, 0, 240,
                                                320, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(app_state.main_window, nullptr);
        ShowWindow(app_state.main_window, SW_SHOW);
        ASSERT_EQ(display_open(app_state.main_window, &app_state.disp), 0u);
        ASSERT_EQ(gfx_create(app_state.disp, &app_state.status.context), 0u);
        gfx_set_font(app_state.status.context, &font_6x13);
        gfx_set_clip(app_state.status.context, &STATUS_RECT);
        ASSERT_EQ(gfx_create(app_state.disp, &app_state.main_gfx), 0u);
        gfx_set_font(app_state.main_gfx, &font_helvR12);
        gfx_set_clip(app_state.main_gfx, &SCREEN_RECT);

        db = mariadb_create_database();
        ASSERT_FALSE(db.empty());
        sql("INSERT INTO user VALUES ('jdoe', 'John', 'Doe'), ('asmith', 'Alice', 'Smith');"
            "INSERT INTO tag VALUES (1001, 'jdoe'), (1002, 'asmith');"
            "INSERT INTO transaction VALUES "
            "(0, NOW() - INTERVAL 3 DAY, 'jdoe', 10.00, NULL, NULL, 'admin'),"
            "(0, NOW() - INTERVAL 90 SECOND, 'jdoe', NULL, 0.50, NULL, 'Cuptally')");
        ASSERT_EQ(mariadb_connect_app(db), 0u);
        // The server's clock stands still for the kiosk's connection, so that
        // a sale and the statistics read after it fall in the same second
        // however slowly a loaded machine runs them.
        ASSERT_EQ(mysql_query(&app_state.mysql, "SET timestamp = UNIX_TIMESTAMP()"), 0);
        platform_run_until_idle();
        paint_log.clear();
    }

    void TearDown() override {
        mariadb_disconnect_app();
        while (user_entry *e = app_state.present_users) {
            app_state.present_users = e->next;
            free(e);
        }
        gfx_free(app_state.main_gfx);
        gfx_free(app_state.status.context);
        display_close(app_state.disp);
        DestroyWindow(app_state.main_window);
        memset(&app_state, 0, sizeof app_state);
        platform_set_sound_hook(nullptr);
        sounds = nullptr;
        paints = nullptr;
        platform_reset();
        vclock_disable();
    }

    void sql(const std::string &text) {
        ASSERT_TRUE(mariadb_exec(db, text));
    }
    std::string value(const std::string &text) {
        return mariadb_query_value(db, text);
    }

    // Posts a window message as the reader thread would and runs the loop;
    // returns the status texts shown meanwhile.
    std::vector<std::string> post(UINT msg, uint32_t tag = 0) {
        testing::internal::CaptureStderr();
        PostMessageW(app_state.main_window, msg, 0, static_cast<LPARAM>(static_cast<int32_t>(tag)));
        platform_run_until_idle();
        return status_lines(testing::internal::GetCapturedStderr());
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

    std::string db;
    std::vector<std::string> sound_log;
    std::vector<RECT> paint_log;
};

using lines = std::vector<std::string>;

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
    EXPECT_EQ(sound_log, (std::vector<std::string>{"\\Sounds\\cash.wav"}));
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
    ASSERT_EQ(paint_log.size(), 1u);
    EXPECT_TRUE(paint_log[0] == as_rect(PANEL_RECT));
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

TEST_F(Present, ALowerEntryLeavingKeepsTheScreenAndRestartsTheTimer) {
    post(WM_TAG_ARRIVED, 1002);
    post(WM_TAG_ARRIVED, 1001);
    sql("INSERT INTO transaction VALUES (0, NOW(), 'jdoe', 5.00, NULL, NULL, 'admin')");
    paint_log.clear();
    EXPECT_EQ(post(WM_TAG_DEPARTED, 1002), (lines{"removed: asmith (Alice Smith)"}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"jdoe"}));
    EXPECT_TRUE(paint_log.empty());
    EXPECT_DOUBLE_EQ(app_state.stats.balance, 14.5); // read again
    EXPECT_EQ(app_state.last_cup_timer, LAST_CUP_TIMER_ID);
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
    EXPECT_EQ(sound_log, (std::vector<std::string>{"\\Windows\\Default.wav"}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"), "2");
}

TEST_F(Present, EveryTouchChargesOneCup) {
    post(WM_TAG_ARRIVED, 1002);
    post(WM_LBUTTONUP);
    post(WM_LBUTTONUP);
    EXPECT_EQ(sales_of("asmith"), 2);
    EXPECT_EQ(app_state.stats.cups_today, 2);
    EXPECT_EQ(sound_log, (std::vector<std::string>{"\\Sounds\\cash.wav", "\\Sounds\\cash.wav"}));
}

TEST_F(Present, DatabaseFailuresAreShownAndChargeNothing) {
    post(WM_TAG_ARRIVED, 1001);
    sql("RENAME TABLE transaction TO ledger");
    EXPECT_EQ(post(WM_LBUTTONUP), (lines{"Debiting user jdoe", "Unable to update database: 1146"}));
    EXPECT_EQ(sound_log, (std::vector<std::string>{"\\Windows\\Default.wav"}));
    // The arrival of another user: greeted, statistics unreadable.
    EXPECT_EQ(post(WM_TAG_ARRIVED, 1002), (lines{"querying database", "added: asmith (Alice Smith)",
                                                 "notify_biff failed", "mysql error: 1146"}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"asmith", "jdoe"}));
    sql("RENAME TABLE ledger TO transaction; RENAME TABLE tag TO tags");
    EXPECT_EQ(post(WM_TAG_ARRIVED, 1001), (lines{"querying database", "database error: 1146"}));
    EXPECT_EQ(present_uids(), (std::vector<std::string>{"asmith", "jdoe"}));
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

} // namespace
