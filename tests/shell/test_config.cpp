// The configuration file's words, pairs, comments, limits and conversions.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "kiosk_harness.h"
#include "shell/config.h"

namespace {

class config : public ::testing::Test {
  protected:
    kiosk_harness h;
    void SetUp() override {
        harness_begin(&h);
        harness_open_screen(&h);
    }
    void TearDown() override {
        harness_end(&h);
    }
    DWORD read(const std::string &text) {
        harness_write_config(&h, text);
        return config_read();
    }
};

TEST_F(config, a_missing_file_gives_the_platform_error) {
    EXPECT_EQ(config_read(), ERROR_FILE_NOT_FOUND);
}

TEST_F(config, an_empty_or_comment_only_file_keeps_every_default) {
    EXPECT_EQ(read(""), 0u);
    EXPECT_EQ(read("# nothing here\n\n   # still nothing\n"), 0u);
    EXPECT_EQ(app_state.verbosity, 3);
    EXPECT_DOUBLE_EQ(app_state.price, 0.5);
    EXPECT_EQ(app_state.mysql_host, nullptr);
    EXPECT_EQ(app_state.mysql_port, 0);
}

TEST_F(config, numbers_convert_as_the_c_library_does) {
    struct {
        const char *text;
        double price;
    } prices[] = {{"price 0.45", 0.45}, {"price abc", 0.0}, {"price 1,5", 1.0}};
    for (auto p : prices) {
        ASSERT_EQ(read(p.text), 0u);
        EXPECT_DOUBLE_EQ(app_state.price, p.price) << p.text;
    }
    ASSERT_EQ(read("mysql-port 3307\nverbosity -1\n"), 0u);
    EXPECT_EQ(app_state.mysql_port, 3307);
    EXPECT_EQ(app_state.verbosity, -1);
}

TEST_F(config, keys_and_values_pair_as_words_across_lines_and_comments) {
    ASSERT_EQ(read("mysql-host\n  db.example\nprice 0.5 # the usual\n"
                   "mysql-user kiosk mysql-database\ncoffee\n"),
              0u);
    EXPECT_STREQ(app_state.mysql_host, "db.example");
    EXPECT_STREQ(app_state.mysql_user, "kiosk");
    EXPECT_STREQ(app_state.mysql_database, "coffee");
    // A comment right after a key is the key's value, and its first word the next key.
    testing::internal::CaptureStderr();
    ASSERT_EQ(read("price # comment here\n"), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(app_state.price, 0.0);
    EXPECT_NE(err.find("status: Unknown option: comment"), std::string::npos);
}

TEST_F(config, an_unknown_key_is_shown_for_a_second_and_its_value_skipped) {
    int64_t before = vclock_now_ms();
    testing::internal::CaptureStderr();
    ASSERT_EQ(read("Verbosity 0\nprice 0.7\n"), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("status: Unknown option: Verbosity"), std::string::npos);
    EXPECT_EQ(vclock_now_ms() - before, 1000);
    EXPECT_EQ(app_state.verbosity, 3);
    EXPECT_DOUBLE_EQ(app_state.price, 0.7);
}

TEST_F(config, a_key_at_the_end_without_value_is_a_bad_format) {
    EXPECT_EQ(read("price 0.6\nverbosity"), static_cast<DWORD>(ERROR_BAD_FORMAT));
    EXPECT_DOUBLE_EQ(app_state.price, 0.6);
}

TEST_F(config, the_last_of_repeated_keys_wins) {
    ASSERT_EQ(read("mysql-host one\nmysql-host two\n"), 0u);
    EXPECT_STREQ(app_state.mysql_host, "two");
}

TEST_F(config, long_words_and_comments_split_at_their_limits) {
    std::string comment(300, 'x');
    // The comment's last 45 characters are read as words: key, then value.
    comment.replace(255, 45, " price" + std::string(38, ' ') + "1");
    ASSERT_EQ(read("#" + comment + "\n"), 0u);
    EXPECT_DOUBLE_EQ(app_state.price, 1.0);
    std::string host(300, 'h');
    ASSERT_EQ(read("mysql-host " + host + " 2\n"), 0u);
    // The first 255 characters are the value; the other 45 are the next key.
    EXPECT_EQ(std::string(app_state.mysql_host), std::string(255, 'h'));
}

TEST_F(config, a_password_in_a_file_others_can_read_is_warned_about) {
    harness_write_config(&h, "mysql-password secret\n");
    std::string path = h.root + "/My Documents/Cuptally/config.txt";
    chmod(path.c_str(), 0644);
    testing::internal::CaptureStderr();
    ASSERT_EQ(config_read(), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("other users can read it"), std::string::npos);
    EXPECT_EQ(err.find("secret"), std::string::npos);
    chmod(path.c_str(), 0600);
    testing::internal::CaptureStderr();
    ASSERT_EQ(config_read(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("other users"), std::string::npos);
}

} // namespace
