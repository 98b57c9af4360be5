// Text in UTF-8: what counts as one character (a well-formed sequence, or
// one byte of anything else, read as Latin-1), cuts that never split one,
// and the clean form for standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/utf8.h"

namespace {

std::vector<uint32_t> characters(const std::string &s) {
    std::vector<uint32_t> out;
    for (size_t at = 0; at < s.size();)
        out.push_back(utf8_next(s.data(), s.size(), &at));
    return out;
}

TEST(utf8, reads_well_formed_sequences_and_any_other_byte_as_latin1) {
    struct {
        const char *what;
        std::string text;
        std::vector<uint32_t> chars;
    } cases[] = {
        {"ASCII", "Ab", {'A', 'b'}},
        {"two, three and four bytes",
         "\xC5\x81\xE2\x82\xAC\xF0\x9F\x98\x80",
         {0x141, 0x20AC, 0x1F600}},
        {"Latin-1 as an older kiosk kept it", "M\xFCller", {'M', 0xFC, 'l', 'l', 'e', 'r'}},
        {"a lead byte cut short", "\xC5", {0xC5}},
        {"a three-byte lead before ASCII", "\xE2\x82x", {0xE2, 0x82, 'x'}},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", {0xC0, 0xAF, 0xE0, 0x80, 0xAF}},
        {"a surrogate", "\xED\xA0\x80", {0xED, 0xA0, 0x80}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}},
        {"the largest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
        {"a lone continuation byte", "\x81z", {0x81, 'z'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(characters(c.text), c.chars);
        EXPECT_EQ(utf8_count(c.text.data(), c.text.size()), c.chars.size());
    }
    // The length bounds the reading: a sequence beyond it is not read.
    size_t at = 0;
    EXPECT_EQ(utf8_next("\xC5\x81", 1, &at), 0xC5u);
    EXPECT_EQ(at, 1u);
}

TEST(utf8, cuts_count_characters_and_never_split_one) {
    // Sixteen characters, the sixteenth of two bytes, then more.
    std::string name = "Aleksandra-Ma\xC5\x82g\xC3\xB3rzata";
    EXPECT_EQ(utf8_prefix(name.data(), name.size(), 16, 64), 18u); // up to and with ó
    // A byte limit inside a character keeps the one before it.
    EXPECT_EQ(utf8_prefix(name.data(), name.size(), 16, 17), 16u);
    EXPECT_EQ(utf8_prefix(name.data(), name.size(), 100, 1000), name.size());
    EXPECT_EQ(utf8_prefix("", 0, 16, 64), 0u);

    char field[8];
    utf8_copy(field, sizeof field, "\xC5\x81ukasz", 16); // 7 bytes: fits
    EXPECT_STREQ(field, "\xC5\x81ukasz");
    utf8_copy(field, sizeof field, "\xC5\x81\xC5\x81\xC5\x81\xC5\x81", 16); // 8 bytes
    EXPECT_STREQ(field, "\xC5\x81\xC5\x81\xC5\x81");
    utf8_copy(field, sizeof field, "abcdef", 3);
    EXPECT_STREQ(field, "abc");
    utf8_copy(field, sizeof field, nullptr, 3);
    EXPECT_STREQ(field, "");

    // What a cut by bytes left: an unfinished sequence goes, a whole one stays.
    struct {
        std::string text;
        size_t whole;
    } ends[] = {{"ab\xC5", 2},
                {"ab\xC5\x81", 4},
                {"ab\xE2\x82", 2},
                {"ab\xF0\x9F\x98", 2},
                {"ab\xF0\x9F\x98\x80", 6},
                {"ab", 2},
                {"\x81\x81\x81\x81", 4},
                {"", 0}};
    for (const auto &e : ends)
        EXPECT_EQ(utf8_whole(e.text.data(), e.text.size()), e.whole) << e.text;
}

TEST(utf8, the_clean_form_is_utf8_without_control_characters) {
    struct {
        std::string text, clean;
    } cases[] = {
        {"D\xC5\x99\xC3\xA1k", "D\xC5\x99\xC3\xA1k"},
        {"Jos\xE9", "Jos\xC3\xA9"},
        {"a\nb\x1b[2J\x7F", "a?b?[2J?"},
        {"\xC2\x85\x85", "??"}, // NEL as UTF-8 and as a Latin-1 byte
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto &c : cases) {
        char out[64];
        utf8_clean(c.text.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.clean) << c.text;
    }
    // A full buffer ends before a character, never inside it.
    char small[4];
    utf8_clean("a\xE2\x82\xAC", small, sizeof small);
    EXPECT_STREQ(small, "a");
    utf8_clean("\xE2\x82\xAC", small, sizeof small);
    EXPECT_STREQ(small, "\xE2\x82\xAC");
}

} // namespace
