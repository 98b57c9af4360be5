// The screen's words in the office's language and money: every catalogue's
// texts measured with the fonts against their places on the panel
// (display/layout.h), as the real code makes them (the clock over seven
// years, the last cup's age by its own function, the figures); amounts in
// every currency form, clamped rather than cut; and the greeting in German
// with the euro after a decimal comma, against a reviewed image.
#include <string>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/present.h"
#include "state/language.h"
#include "state/money.h"
#include "test_screen_fixture.h"

namespace {

constexpr int64_t FILETIME_PER_SECOND = 10000000;

std::vector<std::string> languages() {
    std::vector<std::string> all = {"en"};
    std::string built = CUPTALLY_LANGUAGES;
    for (size_t at = 0; at < built.size();) {
        size_t end = built.find(',', at);
        if (end == std::string::npos)
            end = built.size();
        if (end > at)
            all.push_back(built.substr(at, end - at));
        at = end + 1;
    }
    return all;
}

// Where the ink of a text in the panel's font ends, drawn from x.
int32_t ink_end(int32_t x, const char *text) {
    gfx_context gc = {};
    gfx_set_font(&gc, &font_helvR12);
    text_extents e = {};
    gfx_text_extents(&gc, text, static_cast<int32_t>(strlen(text)), &e);
    return x + e.rbearing;
}

int32_t advance(const char *text) {
    return font_text_width(&font_helvR12, text, strlen(text));
}

class words_test : public screen_fixture {
  protected:
    void TearDown() override {
        language_use(nullptr);
        screen_fixture::TearDown();
    }

    // The last cup's text for an age of that many seconds, as the greeting
    // gets it.
    std::string last_cup_for(int64_t seconds) {
        uint64_t now = 0;
        EXPECT_EQ(filetime_now(&now), 0u);
        app_state.figures_unavailable = false;
        app_state.stats.last_cup = now - static_cast<uint64_t>(seconds * FILETIME_PER_SECOND);
        last_cup_text();
        return app_state.last_cup;
    }
};

// A language whose texts do not fit their places is caught here, not at the
// kiosk: each must end inside the panel (with its shadow), a label before
// its figure, the date before the time.
TEST_F(words_test, every_languages_texts_fit_their_places) {
    for (const std::string &lang : languages()) {
        SCOPED_TRACE("language " + lang);
        ASSERT_EQ(language_use(lang.c_str()), 0u);
        auto fits = [](int32_t left, int32_t right, const std::string &text) {
            EXPECT_LE(ink_end(left, text.c_str()), right) << '"' << text << '"';
        };
        for (std::span<const screen_text> texts :
             {screen_greeting_texts(), screen_drinkers_texts()})
            for (const screen_text &t : texts)
                fits(t.left, t.right, language_text(t.msgid));
        // The name after "Hello " has at least half the line.
        std::string hello = std::string(language_text("Hello")) + " ";
        EXPECT_LE(TEXT_LEFT + advance(hello.c_str()), (TEXT_LEFT + TEXT_RIGHT) / 2) << hello;
        for (const char *label : {"Credit:", "Debit:", "Balance:"})
            fits(LABEL_LEFT, LABEL_RIGHT, language_text(label));

        // The figures, at their widest: every digit is as wide as any other.
        std::vector<std::string> figures = {language_text(FIGURES_UNAVAILABLE)};
        for (int cups : {0, 1, 2, 999}) {
            char text[48];
            screen_cups_text(cups, text, sizeof text);
            figures.push_back(text);
        }
        // Each unit once and many times, and the oldest age there is.
        for (int64_t s : {1LL, 59LL, 60LL, 3570LL, 3600LL, 84600LL, 86400LL, 99LL * 86400,
                          static_cast<long long>(INT32_MAX)})
            figures.push_back(last_cup_for(s));
        app_state.stats.last_cup = 0;
        last_cup_text();
        figures.push_back(app_state.last_cup);
        char error[64];
        snprintf(error, sizeof error, language_text("error %d"), 99999);
        figures.push_back(error);
        for (const std::string &f : figures)
            fits(FIGURE_LEFT, TEXT_RIGHT, f);

        // The clock: every day of seven years (each day of the week in each
        // month), every hour at its widest minute.
        int32_t widest_date = 0, widest_time = 0;
        for (int64_t day = 0; day < 7 * 366; day++) {
            vclock_enable(4102444800000 + day * 86400000 + 23 * 3600000 + 3599000); // from 2100
            clock_update();
            widest_date = std::max(widest_date, ink_end(DATE_LEFT, app_state.date_text));
        }
        for (int hour = 0; hour < 24; hour++) {
            vclock_enable(4102444800000 + hour * 3600000 + 3599000);
            clock_update();
            widest_time = std::max(widest_time, app_state.time_width);
        }
        EXPECT_LE(widest_date + DATE_GAP, TIME_RIGHT - widest_time);
        vclock_enable(SCREEN_TEST_TIME_MS);
    }
}

// Huge amounts are never cut into another number: beyond what the ledger
// holds they show as its largest with a '>', in every form of the
// currency, and the widest of them fits after its label.
TEST_F(words_test, amounts_in_every_form_are_whole_or_clamped) {
    struct {
        const char *form;
        const char *small, *exact, *huge;
    } cases[] = {
        {"\xC2\xA3"
         "0.00",
         "\xC2\xA3"
         "1.50",
         "\xC2\xA3"
         "99999999.99",
         "\xC2\xA3>99999999.99"},
        {"0,00_\xE2\x82\xAC", "1,50 \xE2\x82\xAC", "99999999,99 \xE2\x82\xAC",
         ">99999999,99 \xE2\x82\xAC"},
        {"0.00\xE2\x82\xAC", "1.50\xE2\x82\xAC", "99999999.99\xE2\x82\xAC",
         ">99999999.99\xE2\x82\xAC"},
        {"CHF_0.00", "CHF 1.50", "CHF 99999999.99", "CHF >99999999.99"},
        {"kr0,00", "kr1,50", "kr99999999,99", "kr>99999999,99"},
        {"0,00_kr", "1,50 kr", "99999999,99 kr", ">99999999,99 kr"},
        {"0.00", "1.50", "99999999.99", ">99999999.99"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        ASSERT_TRUE(money_parse_form(c.form, &app_state.currency));
        EXPECT_EQ(screen_currency_fits(app_state.currency), CURRENCY_FITS);
        char text[64];
        screen_amount_text(1.5, text, sizeof text);
        EXPECT_STREQ(text, c.small);
        screen_amount_text(99999999.99, text, sizeof text);
        EXPECT_STREQ(text, c.exact);
        for (double huge : {100000000.0, 1e15, 1e300}) {
            screen_amount_text(huge, text, sizeof text);
            EXPECT_STREQ(text, c.huge) << huge;
            EXPECT_LE(ink_end(FIGURE_LEFT, text), TEXT_RIGHT);
        }
    }
    // Too wide for the room, or beyond the font: refused at start-up.
    money_form form = {};
    ASSERT_TRUE(money_parse_form("WWWW_0.00", &form));
    EXPECT_EQ(screen_currency_fits(form), CURRENCY_TOO_WIDE);
    ASSERT_TRUE(money_parse_form("0,00_\xD0\xBB\xD0\xB2", &form)); // лв
    EXPECT_EQ(screen_currency_fits(form), CURRENCY_UNDRAWABLE);
}

// A credit of 1e15 on the screen: the clamped amount where the figure goes.
TEST_F(words_test, a_huge_credit_shows_clamped) {
    greet("Rich", "Person", 1e15, 1, "1 hour ago");
    paint_all();
    screen_expect_golden("greeting_clamped");
}

TEST_F(words_test, greeting_in_german_with_the_euro_after_a_decimal_comma) {
    ASSERT_EQ(language_use("de"), 0u);
    ASSERT_TRUE(money_parse_form("0,00_\xE2\x82\xAC", &app_state.currency));
    clock_update();
    greet("J\xC3\xBCrgen", "Wei\xC3\x9F", -2.5, 2, "");
    last_cup_for(20 * 60);
    paint_all();
    screen_expect_golden("greeting_de_euro");
    EXPECT_STREQ(app_state.date_text, "Mo, 27. Okt. 2003");
    EXPECT_STREQ(app_state.time_text, "13:05:00");
    EXPECT_STREQ(app_state.last_cup, "vor 20 Minuten");
}

struct clock_form_case {
    const char *pattern;
    int64_t unix_ms;
    const char *text;
};

// The catalogues' patterns for the clock, read by the kiosk's own
// formatter: what each letter gives, and what is not one of them.
TEST_F(words_test, clock_patterns) {
    const clock_form_case cases[] = {
        {"%a, %-d %b %Y", 1067259900000, "Mon, 27 Oct 2003"},
        {"%d.%m.%Y", 1064912707000, "30.09.2003"},
        {"%q %-q", 1064912707000, "%q %-q"},
        {"%-d %b", 1064912707000, "30 Sept"},
        {"%H:%M:%S", 1067213709000, "00:15:09"},
        {"%-H.%M", 1067213709000, "0.15"},
        {"%I%p", 1067213709000, "12am"},
        {"%-I%p", 1067259900000, "1pm"},
        {"100%% %", 1067259900000, "100% %"},
        {"%-", 1067259900000, "%-"},
    };
    for (const clock_form_case &c : cases) {
        vclock_enable(c.unix_ms);
        SYSTEMTIME t;
        GetLocalTime(&t);
        char out[48];
        int32_t n = clock_format(out, sizeof out, c.pattern, t);
        EXPECT_STREQ(out, c.text) << c.pattern;
        EXPECT_EQ(n, static_cast<int32_t>(strlen(c.text)));
    }
    // Cut to its buffer at a character.
    SYSTEMTIME t;
    GetLocalTime(&t);
    char small[5];
    EXPECT_EQ(clock_format(small, sizeof small, "ab\xE2\x82\xAC%Y", t), 2);
    EXPECT_STREQ(small, "ab");
}

} // namespace
