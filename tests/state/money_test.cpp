// The currency's form as the configuration writes it, and amounts written
// in it: every place, space and mark, signs, the clamp's '>', and the
// rounding and limits of a balance summed by the database.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "state/money.h"

namespace {

std::string written(const money_form &f, int64_t cents, bool more_than = false) {
    char out[64];
    int n = money_write(f, cents, more_than, out, sizeof out);
    EXPECT_EQ(n, static_cast<int>(strlen(out)));
    return out;
}

TEST(money, forms_the_configuration_may_give) {
    struct {
        const char *word;
        const char *text;
        bool after, space;
        char mark;
        const char *one_fifty;
    } cases[] = {
        {"\xC2\xA3"
         "0.00",
         "\xC2\xA3", false, false, '.',
         "\xC2\xA3"
         "1.50"},
        {"0,00_\xE2\x82\xAC", "\xE2\x82\xAC", true, true, ',', "1,50 \xE2\x82\xAC"},
        {"\xE2\x82\xAC"
         "0,00",
         "\xE2\x82\xAC", false, false, ',',
         "\xE2\x82\xAC"
         "1,50"},
        {"CHF_0.00", "CHF", false, true, '.', "CHF 1.50"},
        {"0,00kr", "kr", true, false, ',', "1,50kr"},
        {"Fr._0.00", "Fr.", false, true, '.', "Fr. 1.50"},
        {"0,00", "", false, false, ',', "1,50"},
        {"0.00_z\xC5\x82", "z\xC5\x82", true, true, '.', "1.50 z\xC5\x82"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        money_form f = {};
        ASSERT_TRUE(money_parse_form(c.word, &f));
        EXPECT_STREQ(f.text, c.text);
        EXPECT_EQ(f.after, c.after);
        EXPECT_EQ(f.space, c.space);
        EXPECT_EQ(f.mark, c.mark);
        EXPECT_EQ(written(f, 150), c.one_fifty);
    }
}

TEST(money, words_that_are_no_form_are_refused_and_change_nothing) {
    const char *refused[] = {
        "",
        "\xC2\xA3",
        "0.00_",
        "_0.00",
        "\xC2\xA3"
        "1.50",
        "0.0\xC2\xA3",
        "0.000",
        "0;00\xE2\x82\xAC",
        "0,00__\xE2\x82\xAC",
        "EUR_0.00_EUR",
        "1EUR_0.00",
        "-_0.00",
        "+0.00",
        "0.00\x1b",
        "0.00\xE2\x82", // a letter cut short
        "0.00\xFF",
        "ABCDEFGHI_0.00", // nine letters
        "0.00 EUR",
    };
    for (const char *word : refused) {
        money_form f = MONEY_DEFAULT;
        EXPECT_FALSE(money_parse_form(word, &f)) << word;
        EXPECT_STREQ(f.text, MONEY_DEFAULT.text) << word;
    }
    money_form f = {};
    EXPECT_TRUE(money_parse_form("ABCDEFGH_0.00", &f)); // eight letters
}

TEST(money, signs_clamps_and_limits) {
    money_form euro = {};
    ASSERT_TRUE(money_parse_form("0,00_\xE2\x82\xAC", &euro));
    EXPECT_EQ(written(MONEY_DEFAULT, -50), "-\xC2\xA3"
                                           "0.50");
    EXPECT_EQ(written(euro, -50), "-0,50 \xE2\x82\xAC");
    EXPECT_EQ(written(MONEY_DEFAULT, 0), "\xC2\xA3"
                                         "0.00");
    EXPECT_EQ(written(MONEY_DEFAULT, 5), "\xC2\xA3"
                                         "0.05");
    EXPECT_EQ(written(MONEY_DEFAULT, MONEY_MAX_CENTS, true), "\xC2\xA3>99999999.99");
    EXPECT_EQ(written(euro, -MONEY_MAX_CENTS, true), "->99999999,99 \xE2\x82\xAC");
    EXPECT_EQ(written(euro, INT64_MIN), "-92233720368547758,08 \xE2\x82\xAC");

    // A small buffer is cut like snprintf's, and told the whole length.
    char small[4];
    EXPECT_EQ(money_write(euro, 150, false, small, sizeof small), 8);
    EXPECT_STREQ(small, "1,5");

    struct {
        double amount;
        bool whole;
        int64_t cents;
    } cases[] = {
        {1.5, true, 150},
        {-0.5, true, -50},
        {0.1 + 0.2, true, 30},
        {99999999.99, true, MONEY_MAX_CENTS},
        {-99999999.99, true, -MONEY_MAX_CENTS},
        {100000000.0, false, MONEY_MAX_CENTS},
        {1e15, false, MONEY_MAX_CENTS},
        {-1e300, false, -MONEY_MAX_CENTS},
        {INFINITY, false, MONEY_MAX_CENTS},
        {NAN, false, MONEY_MAX_CENTS},
    };
    for (const auto &c : cases) {
        int64_t cents = 0;
        EXPECT_EQ(money_cents(c.amount, &cents), c.whole) << c.amount;
        EXPECT_EQ(cents, c.cents) << c.amount;
    }
}

} // namespace
