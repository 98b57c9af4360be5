// The screen layout: whole screens against reviewed images, the clock's texts
// and its repaint area, and the details of the greeting the images cannot
// show by themselves (zero balance, the name's place, the strip kept free).
#include "test_screen_fixture.h"

namespace {

class screen_test : public screen_fixture {};

TEST_F(screen_test, idle_screen_shows_pictures_without_panel) {
    paint_all();
    screen_expect_golden("idle");
}

TEST_F(screen_test, greeting_for_a_credit) {
    greet("Jane", "Doe", 3.0, 1, "20 minutes");
    paint_all();
    screen_expect_golden("greeting_credit");
}

TEST_F(screen_test, greeting_for_a_debit) {
    greet("Alan", "Smith", -2.5, 0, "2 days");
    paint_all();
    screen_expect_golden("greeting_debit");
}

// Figures that could not be read: the greeting still names the one a touch
// charges, with a mark in place of every number, whatever stats still hold.
TEST_F(screen_test, greeting_with_figures_unavailable) {
    greet("Jane", "Doe", -2.5, 4, "unavailable");
    app_state.figures_unavailable = true;
    paint_all();
    screen_expect_golden("greeting_unavailable");
    std::vector<uint16_t> marked = frame();
    app_state.stats.balance = 12.0;
    app_state.stats.cups_today = 1;
    paint_all();
    EXPECT_EQ(frame(), marked);
}

TEST_F(screen_test, drinker_list_when_nobody_is_present) {
    announce("Jane", "Doe");
    announce("Alan", "Smith");
    announce("Grace", "Hopper");
    paint_all();
    screen_expect_golden("drinkers");
}

TEST_F(screen_test, status_message_over_the_panel) {
    greet("Jane", "Doe", 3.0, 2, "1 hour");
    paint_all();
    ASSERT_EQ(status_notice(0, "Elvin: connected"), 0u);
    // A repaint while the message shows keeps the strip.
    paint_all();
    screen_expect_golden("status_over_panel");
}

TEST_F(screen_test, present_user_wins_over_drinkers) {
    greet("Jane", "Doe", 3.0, 1, "20 minutes");
    paint_all();
    std::vector<uint16_t> greeting = frame();
    announce("Alan", "Smith");
    paint_all();
    EXPECT_EQ(frame(), greeting);
}

int count_color(const std::vector<uint16_t> &f, const rect &r, uint16_t color) {
    int n = 0;
    for (int y = r.y; y < r.y + r.height; y++)
        for (int x = r.x; x < r.x + r.width; x++)
            n += f[y * 240 + x] == color;
    return n;
}

// Row 7 of the panel: label from x 35, amount from x 120.
constexpr rect BALANCE_LABEL = {35, 90 + 7 * 15, 85, 17};
constexpr rect BALANCE_AMOUNT = {120, 90 + 7 * 15, 90, 17};
constexpr uint16_t RED565 = 0xF800;

TEST_F(screen_test, debit_amount_alone_is_red) {
    greet("Alan", "Smith", -2.5, 0, "2 days");
    paint_all();
    std::vector<uint16_t> f = frame();
    EXPECT_GT(count_color(f, BALANCE_AMOUNT, RED565), 10);
    EXPECT_EQ(count_color(f, rect{0, 0, 240, 320}, RED565), count_color(f, BALANCE_AMOUNT, RED565));
}

TEST_F(screen_test, zero_balance_shows_as_credit) {
    greet("Jane", "Doe", 3.0, 1, "-");
    paint_all();
    std::vector<uint16_t> credit = frame();
    app_state.stats.balance = 0.0;
    paint_all();
    std::vector<uint16_t> zero = frame();
    EXPECT_EQ(count_color(zero, BALANCE_AMOUNT, RED565), 0);
    for (int y = BALANCE_LABEL.y; y < BALANCE_LABEL.y + BALANCE_LABEL.height; y++)
        for (int x = BALANCE_LABEL.x; x < BALANCE_LABEL.x + BALANCE_LABEL.width; x++)
            ASSERT_EQ(zero[y * 240 + x], credit[y * 240 + x]) << x << "," << y;
}

TEST_F(screen_test, name_starts_one_space_after_hello) {
    greet("Jane", "Doe", 3.0, 1, "-");
    paint_all();
    std::vector<uint16_t> f = frame();
    text_extents hello = {}, hello_space = {};
    gfx_text_extents(app_state.main_gfx, "Hello", 5, &hello);
    gfx_text_extents(app_state.main_gfx, "Hello ", 6, &hello_space);
    // Black ink on row 0 (baseline 102): "Hello" ends before x 25 + width of
    // "Hello", the name's first ink lies at or after 25 + width of "Hello ".
    const uint16_t black = 0;
    int first_after_gap = -1;
    for (int x = 25 + hello.rbearing; x < 230 && first_after_gap < 0; x++)
        for (int y = 90; y <= 105; y++)
            if (f[y * 240 + x] == black) {
                first_after_gap = x;
                break;
            }
    ASSERT_GE(first_after_gap, 0);
    EXPECT_GE(first_after_gap, 25 + hello_space.width - 1);
    EXPECT_LE(first_after_gap, 25 + hello_space.width + 2);
}

TEST_F(screen_test, panel_stays_off_the_strip_while_a_message_shows) {
    for (int i = 0; i < 20; i++)
        announce("Someone", "Else");
    ASSERT_EQ(status_notice(0, "hello"), 0u);
    paint_all();
    std::vector<uint16_t> with_list = frame();
    screen_free_list(app_state.drinkers);
    app_state.drinkers = nullptr;
    paint_all();
    std::vector<uint16_t> without = frame();
    for (int i = 306 * 240; i < 320 * 240; i++)
        ASSERT_EQ(with_list[i], without[i]) << "pixel " << i % 240 << "," << i / 240;
}

// Painting stops at the last row that shows. The bottom row is cut by the
// screen's edge (or the status strip), so the list that ends with it must
// still differ from the list one shorter, and any longer list must paint the
// same screen as the one ending there.
TEST_F(screen_test, drinker_list_paints_the_rows_that_show_and_no_more) {
    struct {
        const char *status; // null: no message on the strip
        int last_shown;     // entries up to the last row with visible ink
    } cases[] = {{nullptr, 13}, {"hello", 12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status != nullptr ? "with a status message" : "whole screen");
        if (c.status != nullptr) {
            ASSERT_EQ(status_notice(0, "%s", c.status), 0u);
        }
        std::vector<std::vector<uint16_t>> frames;
        for (int entries : {c.last_shown - 1, c.last_shown, c.last_shown + 1, 1000}) {
            screen_free_list(app_state.drinkers);
            app_state.drinkers = nullptr;
            for (int i = 0; i < entries; i++)
                announce("Drinker", std::to_string(i).c_str());
            paint_all();
            frames.push_back(frame());
        }
        EXPECT_NE(frames[0], frames[1]);
        EXPECT_EQ(frames[1], frames[2]);
        EXPECT_EQ(frames[1], frames[3]);
    }
}

struct clock_case {
    int64_t unix_ms;
    const char *date;
    const char *time;
};

void PrintTo(const clock_case &c, std::ostream *os) {
    *os << c.date << " " << c.time;
}

class clock_test : public screen_fixture, public ::testing::WithParamInterface<clock_case> {};

TEST_P(clock_test, texts_follow_local_time) {
    vclock_enable(GetParam().unix_ms);
    clock_update();
    EXPECT_STREQ(app_state.date_text, GetParam().date);
    EXPECT_EQ(app_state.date_length, static_cast<int32_t>(strlen(GetParam().date)));
    EXPECT_STREQ(app_state.time_text, GetParam().time);
    EXPECT_EQ(app_state.time_length, static_cast<int32_t>(strlen(GetParam().time)));
    text_extents ext = {};
    gfx_text_extents(app_state.main_gfx, GetParam().time, app_state.time_length, &ext);
    EXPECT_EQ(app_state.time_width, ext.width);
}

INSTANTIATE_TEST_SUITE_P(
    local_times, clock_test,
    ::testing::Values(clock_case{1067213709000, "Mon, 27 Oct 2003", "12:15:09am"},
                      clock_case{1067256000000, "Mon, 27 Oct 2003", "12:00:00pm"},
                      clock_case{1067259900000, "Mon, 27 Oct 2003", "1:05:00pm"},
                      clock_case{1064912707000, "Tue, 30 Sept 2003", "9:05:07am"},
                      clock_case{1096462799000, "Wed, 29 Sept 2004", "12:59:59pm"}));

TEST_F(screen_test, clock_tick_repaints_the_wider_of_old_and_new_time) {
    vclock_enable(1067259599000); // 12:59:59pm, then 1:00:00pm
    announce("Jane", "Doe");      // the panel, and the clock on it
    clock_update();
    int32_t old_width = app_state.time_width;
    ASSERT_NE(SetTimer(window, CLOCK_TIMER_ID, CLOCK_PERIOD_MS, clock_tick), 0u);
    vclock_advance(1000);
    EXPECT_STREQ(app_state.time_text, "1:00:00pm");
    ASSERT_LT(app_state.time_width, old_width);
    ASSERT_EQ(screen_paints().size(), 1u);
    RECT r = screen_paints()[0];
    EXPECT_EQ(r.left, 220 - old_width);
    EXPECT_EQ(r.right, 221);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.bottom, 75);
}

// Without the panel the clock keeps time but paints nothing (it is not on
// the screen); the panel, when it comes, shows the time as it stands.
TEST_F(screen_test, clock_ticks_every_second_even_without_panel) {
    ASSERT_NE(SetTimer(window, CLOCK_TIMER_ID, CLOCK_PERIOD_MS, clock_tick), 0u);
    vclock_advance(3000);
    EXPECT_STREQ(app_state.time_text, "1:05:03pm");
    EXPECT_TRUE(screen_paints().empty());
}

} // namespace
