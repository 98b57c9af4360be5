// The status line on the virtual clock: drawn at once, replaced with a fresh
// 1.5 seconds, filtered by verbosity without touching what shows, not drawn
// while a paint is under way (but written to standard error, with the
// journal's priority where that is the journal), cleared by a repaint when
// it expires, and cut safely.
#include "test_screen_fixture.h"

#include <functional>

namespace {

constexpr uint16_t GREY565 = 0xCE79; // 0xCCCCCC
constexpr rect MAIN_CLIP_WITH_MESSAGE = {0, 0, 240, 306};

bool same_rect(const rect &a, const rect &b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

class status_test : public screen_fixture {
  protected:
    void SetUp() override {
        screen_fixture::SetUp();
        paint_all();
    }
    uint16_t pixel(int x, int y) {
        return platform_last_frame(nullptr, nullptr)[y * 240 + x];
    }
    bool main_clip_is(const rect &r) {
        return same_rect(app_state.main_gfx->clip, r);
    }
};

TEST_F(status_test, message_is_drawn_at_once_and_reported_on_stderr) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(status_notice(0, "mysql_connect failed: %d", 2003), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "status: mysql_connect failed: 2003\n");
    EXPECT_STREQ(app_state.status.text, "mysql_connect failed: 2003");
    EXPECT_EQ(app_state.status.length, 26);
    EXPECT_EQ(app_state.status.shown, 1);
    EXPECT_NE(app_state.status.timer_id, 0u);
    EXPECT_TRUE(main_clip_is(MAIN_CLIP_WITH_MESSAGE));
    for (int x = 0; x < 240; x++)
        ASSERT_EQ(pixel(x, 306), 0) << "rule at x " << x;
    EXPECT_EQ(pixel(239, 312), GREY565);
    int ink = 0;
    for (int y = 307; y < 320; y++)
        for (int x = 0; x < 240; x++)
            ink += pixel(x, y) == 0;
    EXPECT_GT(ink, 50);
}

TEST_F(status_test, empty_message_still_draws_rule_and_strip) {
    EXPECT_EQ(status_notice(0, "%s", ""), 0u);
    EXPECT_EQ(pixel(0, 306), 0);
    EXPECT_EQ(pixel(239, 306), 0);
    EXPECT_EQ(pixel(5, 315), GREY565);
}

TEST_F(status_test, new_message_replaces_text_and_gets_a_full_period) {
    status_notice(0, "first");
    vclock_advance(1000);
    status_notice(0, "second");
    EXPECT_STREQ(app_state.status.text, "second");
    vclock_advance(1499);
    EXPECT_EQ(app_state.status.shown, 1);
    EXPECT_STREQ(app_state.status.text, "second");
    vclock_advance(1);
    EXPECT_EQ(app_state.status.shown, 0);
    EXPECT_EQ(app_state.status.timer_id, 0u);
}

TEST_F(status_test, filtered_message_changes_nothing) {
    app_state.verbosity = 1;
    status_notice(1, "shown");
    uint32_t timer = app_state.status.timer_id;
    std::vector<uint16_t> before = frame();
    vclock_advance(1000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(status_notice(2, "progress"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(app_state.status.text, "shown");
    EXPECT_EQ(app_state.status.timer_id, timer);
    EXPECT_EQ(frame(), before);
    // Expires 1500 ms after the shown message, not after the filtered one.
    vclock_advance(500);
    EXPECT_EQ(app_state.status.shown, 0);
}

struct filter_case {
    int verbosity;
    int level;
    bool shown;
};

void PrintTo(const filter_case &c, std::ostream *os) {
    *os << "verbosity " << c.verbosity << " level " << c.level;
}

class status_filter_test : public status_test, public ::testing::WithParamInterface<filter_case> {};

TEST_P(status_filter_test, level_against_verbosity) {
    app_state.verbosity = GetParam().verbosity;
    status_notice(GetParam().level, "x");
    EXPECT_EQ(app_state.status.shown, GetParam().shown ? 1 : 0);
    EXPECT_EQ(main_clip_is(MAIN_CLIP_WITH_MESSAGE), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(levels, status_filter_test,
                         ::testing::Values(filter_case{0, 0, true}, filter_case{0, 1, false},
                                           filter_case{3, 2, true}, filter_case{3, 3, true},
                                           filter_case{-1, 0, false}, filter_case{1, 2, false}));

TEST_F(status_test, message_during_an_open_bracket_is_not_drawn_but_reaches_stderr) {
    ASSERT_EQ(display_begin_draw(app_state.disp, nullptr), 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(status_notice(0, "lost: %d", 7), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "status: lost: 7\n");
    EXPECT_EQ(app_state.status.shown, 0);
    EXPECT_EQ(app_state.status.timer_id, 0u);
    EXPECT_STREQ(app_state.status.text, "");
    EXPECT_TRUE(main_clip_is(SCREEN_RECT));
    EXPECT_EQ(display_end_draw(app_state.disp), 0u);
}

TEST_F(status_test, message_from_inside_paint_is_never_shown) {
    // A paint that reports: the bracket of the paint is open.
    app_state.present_users = screen_user("u", "A", "B");
    ASSERT_EQ(display_begin_draw(app_state.disp, nullptr), 0u);
    screen_paint();
    EXPECT_EQ(status_notice(0, "from paint"), ERROR_ALREADY_EXISTS);
    ASSERT_EQ(display_end_draw(app_state.disp), 0u);
    EXPECT_EQ(app_state.status.shown, 0);
}

TEST_F(status_test, expiry_restores_the_clip_and_repaints_the_strip) {
    std::vector<uint16_t> clean = frame();
    status_notice(0, "going");
    vclock_advance(1500);
    EXPECT_EQ(app_state.status.shown, 0);
    EXPECT_TRUE(main_clip_is(SCREEN_RECT));
    ASSERT_EQ(screen_paints().size(), 1u);
    RECT r = screen_paints()[0];
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 306);
    EXPECT_EQ(r.right, 240);
    EXPECT_EQ(r.bottom, 320);
    EXPECT_EQ(frame(), clean);
}

TEST_F(status_test, fortieth_character_is_cut_at_the_right_edge) {
    std::string forty(40, 'W');
    std::string thirty_nine(39, 'W');
    std::string sixty(60, 'W');
    status_notice(0, "%s", thirty_nine.c_str());
    std::vector<uint16_t> f39 = frame();
    status_notice(0, "%s", forty.c_str());
    std::vector<uint16_t> f40 = frame();
    status_notice(0, "%s", sixty.c_str());
    std::vector<uint16_t> f60 = frame();
    EXPECT_NE(f39, f40);
    EXPECT_EQ(f40, f60);
    // The 40th character's cell starts at x 235; only columns to 239 exist.
    bool ink_in_last_cell = false;
    for (int y = 307; y < 320; y++)
        for (int x = 235; x < 240; x++)
            ink_in_last_cell |= f40[y * 240 + x] == 0;
    EXPECT_TRUE(ink_in_last_cell);
}

TEST_F(status_test, overlong_message_is_cut_at_255_characters) {
    std::string long_text(300, 'x');
    testing::internal::CaptureStderr();
    EXPECT_EQ(status_notice(0, "%s", long_text.c_str()), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app_state.status.length, 255);
    EXPECT_EQ(app_state.status.text[255], '\0');
    EXPECT_EQ(strlen(app_state.status.text), 255u);
    EXPECT_EQ(err, "status: " + std::string(255, 'x') + "\n");

    // A name of two-byte letters cut at the limit keeps whole letters: the
    // 127th would end on byte 256.
    std::string names = "xx";
    for (int i = 0; i < 150; i++)
        names += "\xC5\x81"; // Ł
    testing::internal::CaptureStderr();
    EXPECT_EQ(status_notice(0, "%s", names.c_str()), 0u);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app_state.status.length, 254);
    EXPECT_EQ(std::string(app_state.status.text), names.substr(0, 254));
    EXPECT_EQ(err, "status: " + names.substr(0, 254) + "\n");
}

TEST_F(status_test, message_before_the_display_exists_is_not_drawn_but_reaches_stderr) {
    display *d = app_state.disp;
    app_state.disp = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(status_notice(0, "too early"), ERROR_NOT_READY);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "status: too early\n");
    app_state.disp = d;
    EXPECT_EQ(app_state.status.shown, 0);
}

TEST_F(status_test, message_while_display_suspended_is_not_drawn_but_reaches_stderr) {
    // A message on the line stays as it is: the text that could not be
    // drawn must not slip into the field under the one still shown.
    status_notice(0, "shown");
    std::vector<uint16_t> before = frame();
    display_suspend(app_state.disp);
    testing::internal::CaptureStderr();
    EXPECT_NE(status_notice(0, "hidden %s", "text"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "status: hidden text\n");
    EXPECT_STREQ(app_state.status.text, "shown");
    EXPECT_EQ(app_state.status.length, 5);
    display_resume(app_state.disp);
    EXPECT_EQ(frame(), before);
}

// With standard error the journal's stream, each line carries the priority
// that journalctl -p filters on: the one the call names, and for news the
// one its level gives. The rows are texts as the kiosk raises them.
using status_call = DWORD (*)(int, const char *, ...);
struct priority_case {
    status_call say;
    int level;
    const char *format;
    const char *argument; // for formats with one %s; else null
    const char *line;     // what standard error gets
};

void PrintTo(const priority_case &c, std::ostream *os) {
    *os << c.line;
}

class status_priority_test : public status_test,
                             public ::testing::WithParamInterface<priority_case> {};

TEST_P(status_priority_test, the_journal_gets_the_priority_in_front) {
    const priority_case &c = GetParam();
    testing::internal::CaptureStderr();
    // The capture is a file of its own: name it as the journal's stream.
    struct stat st;
    ASSERT_EQ(fstat(2, &st), 0);
    std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    setenv("JOURNAL_STREAM", stream.c_str(), 1);
    if (c.argument != nullptr)
        c.say(c.level, c.format, c.argument);
    else
        c.say(c.level, c.format, 4);
    unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    texts, status_priority_test,
    ::testing::Values(
        priority_case{status_error, 0, "mysql_connect failed: %d", nullptr,
                      "<3>status: mysql_connect failed: 4"},
        priority_case{status_error, 0, "Unable to update database: %d", nullptr,
                      "<3>status: Unable to update database: 4"},
        priority_case{status_error, 0, "Tag reader stopped: %u", nullptr,
                      "<3>status: Tag reader stopped: 4"},
        priority_case{status_error, 0, "%s", "Elvin: connect failed",
                      "<3>status: Elvin: connect failed"},
        priority_case{status_warning, 1, "%s", "Elvin: connection lost",
                      "<4>status: Elvin: connection lost"},
        priority_case{status_recurring, 0, "Tag reader error: %u", nullptr,
                      "<4>status: Tag reader error: 4"},
        priority_case{status_warning, 0, "Unknown option: %s", "colour",
                      "<4>status: Unknown option: colour"},
        priority_case{status_warning, 0, "config.txt with password not private", nullptr,
                      "<4>status: config.txt with password not private"},
        priority_case{status_error, 0, "config.txt is over %d KiB", nullptr,
                      "<3>status: config.txt is over 4 KiB"},
        priority_case{status_warning, 1, "Elvin: notifications dropped: %u", nullptr,
                      "<4>status: Elvin: notifications dropped: 4"},
        priority_case{status_error, 0, "Elvin: bus thread ended: %u", nullptr,
                      "<3>status: Elvin: bus thread ended: 4"},
        priority_case{status_warning, 0, "Figures unavailable: %d", nullptr,
                      "<4>status: Figures unavailable: 4"},
        priority_case{status_error, 0, "Sale for %s not recorded", "jdoe",
                      "<3>status: Sale for jdoe not recorded"},
        priority_case{status_notice, 0, "Sale for %s recorded", "jdoe",
                      "<5>status: Sale for jdoe recorded"},
        priority_case{status_notice, 0, "Quitting", nullptr, "<5>status: Quitting"},
        priority_case{status_notice, 0, "No user to debit", nullptr, "<5>status: No user to debit"},
        priority_case{status_notice, 1, "%s", "Elvin: connected", "<6>status: Elvin: connected"},
        // A user's name that reads like a failure does not make one.
        priority_case{status_notice, 2, "added: %s", "failed error",
                      "<7>status: added: failed error"}));

// Lines on standard error while something happens on the virtual clock.
std::vector<std::string> logged(const std::function<void()> &what) {
    testing::internal::CaptureStderr();
    what();
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(err.substr(at, nl - at));
    return lines;
}

// "Waiting for the database" comes every 2 s while the server is slow: the
// screen shows each, the journal the first and then one line a minute with
// the count; after a quiet spell it starts afresh. A text of another kind,
// or the same kind with another number, is written each time.
TEST_F(status_test, repeats_of_a_waiting_text_reach_the_journal_once_a_minute) {
    int drawn = 0;
    std::vector<std::string> lines = logged([&] {
        for (int i = 0; i < 150; i++) { // five minutes
            status_recurring(1, "Waiting for the database");
            drawn += app_state.status.shown == 1 &&
                     strcmp(app_state.status.text, "Waiting for the database") == 0;
            vclock_advance(2000);
        }
    });
    EXPECT_EQ(drawn, 150);
    std::vector<std::string> expected = {"status: Waiting for the database"};
    for (int minute = 0; minute < 4; minute++)
        expected.push_back("status: Waiting for the database (30 times in 60 s)");
    EXPECT_EQ(lines, expected);

    vclock_advance(20000); // the server answered meanwhile
    EXPECT_EQ(logged([] { status_recurring(1, "Waiting for the database"); }),
              std::vector<std::string>{"status: Waiting for the database"});
    EXPECT_EQ(
        logged([] {
            status_recurring(0, "Tag reader error: %u", 258u);
            status_recurring(0, "Tag reader error: %u", 258u);
            status_recurring(0, "Tag reader error: %u", 13u);
            status_notice(0, "No user to debit");
            status_notice(0, "No user to debit");
        }),
        (std::vector<std::string>{"status: Tag reader error: 258", "status: Tag reader error: 13",
                                  "status: No user to debit", "status: No user to debit"}));
}

// Names come from the database and ids from the bus: on standard error
// (the journal) every text is UTF-8, also a Latin-1 name kept by an older
// kiosk's journal, and no control character can start a line of its own;
// the screen keeps the text as it came.
TEST_F(status_test, what_others_wrote_reaches_the_journal_as_utf8_without_control_characters) {
    struct {
        const char *what, *first, *last, *logged;
    } cases[] = {
        {"Latin-1", "M\xFCller", "Jos\xE9\nstatus: Sale for jdoe recorded\x1b[2J\x7F\x85",
         "status: added: mm (M\xC3\xBCller Jos\xC3\xA9?status: Sale for jdoe recorded?[2J?"
         "?)"},
        {"UTF-8", "\xC5\x81ukasz\xC2\x85", "Dvo\xC5\x99\xC3\xA1k \xE2\x82\xAC\xF0\x9F\x98\x80\r",
         "status: added: mm (\xC5\x81ukasz? Dvo\xC5\x99\xC3\xA1k \xE2\x82\xAC\xF0\x9F\x98\x80?)"},
        {"UTF-8 cut short and overlong", "\xC5", "\xE2\x82 \xC0\xAF",
         "status: added: mm (\xC3\x85 \xC3\xA2? \xC3\x80\xC2\xAF)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(logged([&] { status_notice(2, "added: %s (%s %s)", "mm", c.first, c.last); }),
                  std::vector<std::string>{c.logged});
        EXPECT_EQ(std::string(app_state.status.text),
                  std::string("added: mm (") + c.first + " " + c.last + ")");
    }
}

TEST_F(status_test, without_the_journal_lines_stay_bare) {
    testing::internal::CaptureStderr();
    // Inherited from a service, but standard error now goes elsewhere.
    setenv("JOURNAL_STREAM", "8:12345", 1);
    status_notice(0, "mysql_connect failed: %d", 2003);
    unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "status: mysql_connect failed: 2003\n");
}

} // namespace
