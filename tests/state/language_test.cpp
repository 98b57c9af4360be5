// The office's language through the real catalogues of the build, on a
// machine whose only locales are C and C.UTF-8: a language is chosen by the
// configuration alone, whatever the environment says, and changes at once;
// a name that is no language, or has no catalogue, is refused.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "state/language.h"

namespace {

class language_test : public ::testing::Test {
  protected:
    std::string catalogues = language_directory();

    void TearDown() override {
        unsetenv("LC_ALL");
        unsetenv("LANGUAGE");
        setlocale(LC_ALL, "C");
        setenv("CUPTALLY_LOCALEDIR", catalogues.c_str(), 1);
        language_use(nullptr);
    }
};

TEST_F(language_test, the_configured_language_wins_over_the_environment) {
    // An operator's session may say anything; the kiosk's texts follow
    // only its configuration.
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    setenv("LANGUAGE", "fr", 1);
    setlocale(LC_ALL, "");
    ASSERT_EQ(language_use("de"), 0u);
    EXPECT_STREQ(language_text("Hello"), "Hallo");
    EXPECT_STREQ(language_current(), "de");
    ASSERT_EQ(language_use(nullptr), 0u);
    EXPECT_STREQ(language_text("Hello"), "Hello");
    EXPECT_STREQ(language_current(), "en");
    ASSERT_EQ(language_use("fr"), 0u);
    EXPECT_STREQ(language_text("Hello"), "Bonjour");
    // The messages' locale is C.UTF-8 whatever the machine has: plain "C"
    // would make gettext pass LANGUAGE over.
    EXPECT_STREQ(setlocale(LC_MESSAGES, nullptr), "C.UTF-8");
}

TEST_F(language_test, plurals_contexts_and_texts_without_a_translation) {
    ASSERT_EQ(language_use("fr"), 0u);
    // French takes the singular for 0 and 1, German for 1 only.
    EXPECT_STREQ(language_plural("%d cup", "%d cups", 0), "%d caf\xC3\xA9");
    EXPECT_STREQ(language_plural("%d cup", "%d cups", 2), "%d caf\xC3\xA9s");
    EXPECT_STREQ(language_in_context("month", "May"), "mai");
    ASSERT_EQ(language_use("de"), 0u);
    EXPECT_STREQ(language_plural("%d cup", "%d cups", 0), "%d Tassen");
    EXPECT_STREQ(language_plural("%d cup", "%d cups", 1), "%d Tasse");
    EXPECT_STREQ(language_in_context("month", "Mar"), "M\xC3\xA4rz");
    // Not in the catalogue: the text as written, also under a context.
    const char *odd = "a text no catalogue has";
    EXPECT_EQ(language_text(odd), odd);
    EXPECT_STREQ(language_in_context("month", "Smarch"), "Smarch");
    EXPECT_STREQ(language_in_context("day", "May"), "May");
    ASSERT_EQ(language_use("en"), 0u);
    EXPECT_STREQ(language_plural("%d cup", "%d cups", 1), "%d cup");
    EXPECT_STREQ(language_plural("%d cup", "%d cups", 0), "%d cups");
}

TEST_F(language_test, names_that_are_no_language_or_have_no_catalogue) {
    for (const char *ok : {"en", "de", "fr", "pt_BR", "fil"})
        EXPECT_TRUE(language_name_ok(ok)) << ok;
    for (const char *bad : {"", "e", "english", "DE", "de_de", "de-DE", "de_DEU", "../de", "de/..",
                            "de.UTF-8", "d e"})
        EXPECT_FALSE(language_name_ok(bad)) << bad;
    EXPECT_TRUE(language_available("en"));
    EXPECT_TRUE(language_available("de"));
    EXPECT_FALSE(language_available("sv"));
    EXPECT_FALSE(language_available("../de"));

    ASSERT_EQ(language_use("de"), 0u);
    EXPECT_EQ(language_use("sv"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(language_use("../../etc"), ERROR_INVALID_NAME);
    // A refusal leaves the language as it was.
    EXPECT_STREQ(language_text("Hello"), "Hallo");
    EXPECT_STREQ(language_current(), "de");

    // Catalogues looked for elsewhere: only English is left.
    setenv("CUPTALLY_LOCALEDIR", "/nonexistent", 1);
    EXPECT_FALSE(language_available("de"));
    EXPECT_EQ(language_use("de"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(language_use("en"), 0u);
}

} // namespace
