// The configuration file: words, pairs and comments; each key's values taken
// or refused; secrets that never reach standard error or the status line;
// files that are too big, not text or not files at all; unknown keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kiosk_harness.h"
#include "platform/seam.h"
#include "shell/config.h"
#include "state/config_words.h"

namespace {

class config : public ::testing::Test {
  protected:
    kiosk_harness h;
    std::string path;
    void SetUp() override {
        harness_begin(&h);
        harness_open_screen(&h);
        path = h.root + "/My Documents/Cuptally/config.txt";
    }
    void TearDown() override {
        harness_end(&h);
    }
    // Writes the file and reads it; standard error (every status text) in *err.
    DWORD read(const std::string &text, std::string *err = nullptr, mode_t mode = 0600) {
        harness_write_config(&h, text);
        chmod(path.c_str(), mode);
        testing::internal::CaptureStderr();
        DWORD rc = config_read();
        std::string out = testing::internal::GetCapturedStderr();
        if (err != nullptr)
            *err = out;
        return rc;
    }
};

TEST_F(config, a_missing_file_gives_the_platform_error_without_a_text) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_read(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(config, an_empty_or_comment_only_file_keeps_every_default) {
    EXPECT_EQ(read(""), 0u);
    EXPECT_EQ(read("# nothing here\n\n   # still nothing\n"), 0u);
    EXPECT_EQ(app_state.verbosity, 3);
    EXPECT_DOUBLE_EQ(app_state.price, 0.5);
    EXPECT_EQ(app_state.mysql_host, nullptr);
    EXPECT_EQ(app_state.mysql_port, 0);
}

// Each value either sets its field or is refused with a text that names the
// key and the range, never the value; a refused file changes nothing.
TEST_F(config, numbers_are_whole_words_in_range) {
    struct number_case {
        const char *key;
        const char *value;
        double taken; // NAN: refused
    } cases[] = {
        {"price", "0.45", 0.45},
        {"price", "1", 1.0},
        {"price", "2.5", 2.5},
        {"price", "0.01", 0.01},
        {"price", "1000.00", 1000.0},
        {"price", "0,45", NAN},
        {"price",
         "\xC2\xA3"
         "0.45",
         NAN},
        {"price", "0.45EUR", NAN},
        {"price", "-0.5", NAN},
        {"price", "+0.5", NAN},
        {"price", "1e200", NAN},
        {"price", "nan", NAN},
        {"price", "inf", NAN},
        {"price", "0.505", NAN},
        {"price", "0", NAN},
        {"price", "0.00", NAN},
        {"price", "1000.01", NAN},
        {"price", "99999999999999999999", NAN},
        {"price", ".5", NAN},
        {"price", "1.", NAN},
        {"price", "0x1p-1", NAN},
        {"price", "#", NAN},
        {"mysql-port", "3307", 3307},
        {"mysql-port", "0", 0},
        {"mysql-port", "65535", 65535},
        {"mysql-port", "-1", NAN},
        {"mysql-port", "65536", NAN},
        {"mysql-port", "99999999999", NAN},
        {"mysql-port", "99999999999999999999999", NAN},
        {"mysql-port", "3306abc", NAN},
        {"mysql-port", "+3306", NAN},
        {"mysql-port", "0x10", NAN},
        {"mysql-port", "abc", NAN},
        {"verbosity", "-1", -1},
        {"verbosity", "0", 0},
        {"verbosity", "9", 9},
        {"verbosity", "10", NAN},
        {"verbosity", "-2", NAN},
        {"verbosity", "1.5", NAN},
    };
    for (const number_case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        free(app_state.mysql_host);
        app_state.mysql_host = nullptr;
        app_state.price = 0.5;
        app_state.mysql_port = 0;
        app_state.verbosity = 3;
        std::string err;
        // A text key before the refused one shows that nothing is applied.
        DWORD rc = read(std::string("mysql-host db\n") + c.key + " " + c.value + "\n", &err);
        double got = strcmp(c.key, "price") == 0        ? app_state.price
                     : strcmp(c.key, "mysql-port") == 0 ? app_state.mysql_port
                                                        : app_state.verbosity;
        if (!std::isnan(c.taken)) {
            EXPECT_EQ(rc, 0u);
            EXPECT_DOUBLE_EQ(got, c.taken);
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(rc, CONFIG_ERROR_REFUSED);
        std::string expected = strcmp(c.key, "price") == 0 ? "price: not an amount 0.01 to 1000.00"
                               : strcmp(c.key, "mysql-port") == 0
                                   ? "mysql-port: not a number 0 to 65535"
                                   : "verbosity: not a number -1 to 9";
        EXPECT_EQ(err, "status: " + expected + "\n");
        EXPECT_EQ(app_state.mysql_host, nullptr);
        EXPECT_DOUBLE_EQ(app_state.price, 0.5);
        EXPECT_EQ(app_state.mysql_port, 0);
        EXPECT_EQ(app_state.verbosity, 3);
    }
}

// The office's money and language: a form the screen can show and a
// language with its catalogue are taken; anything else refuses the file,
// with a text that names the key and never the value.
TEST_F(config, currency_and_language_are_taken_only_when_the_screen_can_use_them) {
    struct {
        const char *pair;
        const char *refusal; // null: taken
    } cases[] = {
        {"currency 0,00_\xE2\x82\xAC", nullptr},
        {"currency CHF_0.00", nullptr},
        {"language de", nullptr},
        {"language en", nullptr},
        {"currency EUR", "currency: not a form like \xC2\xA3"
                         "0.00, 0,00_\xE2\x82\xAC or CHF_0.00"},
        {"currency 1,50_\xE2\x82\xAC", "currency: not a form like \xC2\xA3"
                                       "0.00, 0,00_\xE2\x82\xAC or CHF_0.00"},
        {"currency WWWW_0.00", "currency: too wide for the screen"},
        {"currency 0,00_\xD0\xBB\xD0\xB2", "currency: a letter the screen cannot show"},
        {"language sv", "language: no catalogue of that language"},
        {"language ../../../etc", "language: no catalogue of that language"},
        {"language German", "language: no catalogue of that language"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pair);
        free(app_state.mysql_host);
        app_state.mysql_host = nullptr;
        free(app_state.language);
        app_state.language = nullptr;
        app_state.currency = MONEY_DEFAULT;
        std::string err;
        DWORD rc = read(std::string("mysql-host db\n") + c.pair + "\n", &err);
        if (c.refusal == nullptr) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(err, "");
            EXPECT_STREQ(app_state.mysql_host, "db");
            continue;
        }
        EXPECT_EQ(rc, CONFIG_ERROR_REFUSED);
        EXPECT_EQ(err, std::string("status: ") + c.refusal + "\n");
        EXPECT_EQ(app_state.mysql_host, nullptr);
        EXPECT_EQ(app_state.language, nullptr);
        EXPECT_STREQ(app_state.currency.text, MONEY_DEFAULT.text);
    }
    ASSERT_EQ(read("currency 0,00_\xE2\x82\xAC\nlanguage fr\n"), 0u);
    EXPECT_STREQ(app_state.currency.text, "\xE2\x82\xAC");
    EXPECT_TRUE(app_state.currency.after);
    EXPECT_TRUE(app_state.currency.space);
    EXPECT_EQ(app_state.currency.mark, ',');
    EXPECT_STREQ(app_state.language, "fr");
}

TEST_F(config, keys_and_values_pair_as_words_across_lines_and_comments) {
    ASSERT_EQ(read("mysql-host\n  db.example\nprice 0.5 # the usual\n"
                   "mysql-user kiosk mysql-database\ncoffee\r\nmysql-port\t3307\r\n"),
              0u);
    EXPECT_STREQ(app_state.mysql_host, "db.example");
    EXPECT_STREQ(app_state.mysql_user, "kiosk");
    EXPECT_STREQ(app_state.mysql_database, "coffee");
    EXPECT_EQ(app_state.mysql_port, 3307);
    // A '#' right after a key is the key's value, and the comment's first
    // word the next key: not at the start of its line, so not named.
    std::string err;
    ASSERT_EQ(read("mysql-user # comment here\n", &err), 0u);
    EXPECT_STREQ(app_state.mysql_user, "#");
    EXPECT_EQ(err, "status: Unknown option on line 1\n");
}

TEST_F(config, unknown_keys_are_named_only_when_they_look_like_keys) {
    struct unknown_case {
        const char *text;
        const char *shown;
    } cases[] = {
        {"undo-minute 10\n", "Unknown option: undo-minute"},
        {"\n\n  price2 1\n", "Unknown option: price2"},
        {"Verbosity 0\n", "Unknown option on line 1"},
        {"mysql_port 1\n", "Unknown option on line 1"},
        {"price 0.50 EUR x\n", "Unknown option on line 1"},
        {"price 0.50\n# a comment\nb\xC3\xA4r 1\n", "Unknown option on line 3"},
    };
    for (const unknown_case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string err;
        int64_t before = vclock_now_ms();
        ASSERT_EQ(read(c.text, &err), 0u);
        EXPECT_EQ(err, std::string("status: ") + c.shown + "\n");
        // Shown for a second before reading goes on.
        EXPECT_EQ(vclock_now_ms() - before, 1000);
    }
}

// A quarter turn or none; anything else is refused with the four values.
TEST_F(config, display_rotate_takes_a_quarter_turn_and_nothing_else) {
    struct {
        const char *value;
        bool taken;
    } cases[] = {{"0", true},    {"90", true},   {"180", true},   {"270", true}, {"45", false},
                 {"360", false}, {"-90", false}, {"90.0", false}, {"", false},   {"ninety", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        app_state.display_rotate = 180;
        std::string err;
        std::string text = std::string("display-rotate ") + (c.value[0] ? c.value : "#") + "\n";
        DWORD rc = read(text, &err);
        if (c.taken) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(app_state.display_rotate, atoi(c.value));
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(rc, CONFIG_ERROR_REFUSED);
            EXPECT_EQ(app_state.display_rotate, 180);
            EXPECT_EQ(err, "status: display-rotate: not 0, 90, 180 or 270\n");
        }
    }
}

// The example an operator starts from explains every key the kiosk reads or
// skips for the office tools, and loads as it is.
TEST_F(config, the_example_configuration_names_every_key_and_loads) {
    std::string example;
    uint32_t mode = 0;
    ASSERT_EQ(platform_read_small_file_at(CUPTALLY_SOURCE_DIR
                                          "/assets/My Documents/Cuptally/config.txt",
                                          CONFIG_FILE_MAX, &example, &mode),
              0u);
    for (const config_key &k : config_keys()) {
        // Given, or shown commented out at the start of a line.
        std::string key = k.name;
        size_t at = std::string::npos;
        for (const std::string &form : {"\n" + key + " ", "\n# " + key + " "})
            at = std::min(at, example.find(form));
        EXPECT_NE(at, std::string::npos) << key << " is not in the example configuration";
        if (at == std::string::npos)
            continue;
        // Its paragraph (the lines up to the blank one above it) says what
        // it does: a comment of words, not only keys with their values.
        size_t start = example.rfind("\n\n", at);
        start = start == std::string::npos ? 0 : start + 2;
        std::istringstream paragraph(example.substr(start, at + 1 - start));
        bool explained = false;
        for (std::string line; std::getline(paragraph, line);) {
            size_t words = 0;
            std::istringstream in(line);
            for (std::string word; in >> word;)
                words++;
            explained = explained || (line.rfind("# ", 0) == 0 && words > 3);
        }
        EXPECT_TRUE(explained) << key << " has no line in the example that says what it does";
    }
    std::string err;
    EXPECT_EQ(read(example, &err), 0u);
    EXPECT_EQ(err, "");
}

TEST_F(config, keys_of_the_office_tools_are_skipped_without_a_word) {
    std::string err;
    int64_t before = vclock_now_ms();
    ASSERT_EQ(read("undo-minutes 10\nweb-listen 0.0.0.0\nweb-port 8443\nweb-tls-cert /etc/c.pem\n"
                   "web-tls-key /etc/k.pem\nweb-read-key 0123456789abcdef\nweb-debt-limit 5\n"
                   "web-mysql-user cuptally_web\nweb-mysql-password s3cret\nprice 0.60\n",
                   &err),
              0u);
    EXPECT_EQ(err, "");
    EXPECT_EQ(vclock_now_ms() - before, 0);
    EXPECT_DOUBLE_EQ(app_state.price, 0.6);
}

TEST_F(config, many_unknown_keys_show_three_and_a_summary) {
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "unknown-" + std::to_string(i) + " x\n";
    text += "price 0.70\n";
    std::string err;
    int64_t before = vclock_now_ms();
    ASSERT_EQ(read(text, &err), 0u);
    EXPECT_EQ(err, "status: Unknown option: unknown-0\nstatus: Unknown option: unknown-1\n"
                   "status: Unknown option: unknown-2\nstatus: 37 more unknown options\n");
    EXPECT_EQ(vclock_now_ms() - before, 4000);
    EXPECT_DOUBLE_EQ(app_state.price, 0.7);
}

TEST_F(config, a_key_at_the_end_without_value_is_a_bad_format_without_a_text) {
    std::string err;
    EXPECT_EQ(read("price 0.6\nverbosity", &err), CONFIG_ERROR_NO_VALUE);
    EXPECT_EQ(err, "");
    EXPECT_DOUBLE_EQ(app_state.price, 0.5);
}

TEST_F(config, the_last_of_repeated_keys_wins) {
    ASSERT_EQ(read("mysql-host one\nmysql-host two\n"), 0u);
    EXPECT_STREQ(app_state.mysql_host, "two");
}

TEST_F(config, words_at_their_limits_are_taken_and_longer_ones_refused) {
    std::string err;
    ASSERT_EQ(read("mysql-host " + std::string(255, 'h') + "\n"), 0u);
    EXPECT_EQ(std::string(app_state.mysql_host), std::string(255, 'h'));
    EXPECT_EQ(read("mysql-user x\nmysql-host " + std::string(256, 'h') + "\n", &err),
              CONFIG_ERROR_REFUSED);
    EXPECT_EQ(err, "status: config.txt line 2: word too long\n");
    EXPECT_EQ(app_state.mysql_user, nullptr);
    EXPECT_EQ(read("\n\n" + std::string(64, 'k') + " 1\n", &err), CONFIG_ERROR_REFUSED);
    EXPECT_EQ(err, "status: config.txt line 3: word too long\n");
    // A comment of any length ends at its line end, and nothing of it is read.
    ASSERT_EQ(read("#" + std::string(300, 'x') + " price 1\nprice 2\n", &err), 0u);
    EXPECT_EQ(err, "");
    EXPECT_DOUBLE_EQ(app_state.price, 2.0);
}

// Nothing of a secret appears on standard error, which carries every status
// text too, however the file around it is broken.
TEST_F(config, no_part_of_a_secret_is_ever_shown) {
    std::string long_secret;
    for (int i = 0; i < 300; i++)
        long_secret += "Zq8#xW3k"[i % 8] + static_cast<char>(i % 3);
    struct secret_case {
        std::string text;
        std::string secret;
        mode_t mode;
    } cases[] = {
        {"mysql-password open sesame\nmysql-host db\n", "open sesame", 0600},
        {"mysql-password open sesame\n", "open sesame", 0600},
        {"mysql-password " + long_secret + "\n", long_secret, 0600},
        {"price 0.50 EUR\nmysql-password S3cret\nmysql-user kiosk\n", "S3cret", 0600},
        {"price 0.50 EUR\nmysql-password sesame\nmysql-user kiosk\n", "sesame", 0600},
        {"price 0.50 EUR mysql-password sesame mysql-user kiosk\n", "sesame", 0600},
        {"elvin-url mqtt://kiosk:Pa55word@bus.office:1883/coffee\n", "Pa55word", 0644},
        {"elvin-url mqtt://kiosk:Pa55word@bus.office:1883/coffee extra\n", "Pa55word", 0644},
        {"price Pa55word\n", "Pa55word", 0600},
        {"mysql-port Pa55word\n", "Pa55word", 0600},
        {"# mysql-password " + long_secret + "\n", long_secret, 0644},
    };
    for (const secret_case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        std::string err;
        read(c.text, &err, c.mode);
        // No run of six characters of the secret, nor a whole short word of it.
        for (size_t at = 0; at + 6 <= c.secret.size(); at++)
            EXPECT_EQ(err.find(c.secret.substr(at, 6)), std::string::npos) << err;
        for (const char *word : {"open", "sesame", "S3cret", "Pa55word"}) {
            if (c.secret.find(word) != std::string::npos) {
                EXPECT_EQ(err.find(word), std::string::npos) << err;
            }
        }
    }
}

TEST_F(config, a_file_with_a_password_must_be_closed_to_others) {
    struct mode_case {
        const char *text;
        mode_t mode;
        bool warned;
    } cases[] = {
        {"mysql-password s3cret\n", 0600, false},
        {"mysql-password s3cret\n", 0640, false},
        {"mysql-password s3cret\n", 0400, false},
        {"mysql-password s3cret\n", 0644, true},
        {"mysql-password s3cret\n", 0604, true},
        {"mysql-password s3cret\n", 0601, true},
        {"mysql-password s3cret\n", 0660, true},
        {"elvin-url mqtt://kiosk:s3cret@bus/coffee\n", 0640, false},
        {"elvin-url mqtt://kiosk:s3cret@bus/coffee\n", 0644, true},
        {"elvin-url mqtt://kiosk:@bus/coffee\n", 0644, true},
        {"elvin-url mqtt://kiosk@bus/coffee\n", 0644, false},
        {"elvin-url mqtt://bus/a:b@c\n", 0644, false},
        {"mysql-user kiosk\n", 0666, false},
        {"web-mysql-password s3cret\n", 0644, true},
        {"web-read-key s3cret-0123456789\n", 0604, true},
        {"web-read-key s3cret-0123456789\n", 0640, false},
    };
    for (const mode_case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.mode));
        std::string err;
        ASSERT_EQ(read(c.text, &err, c.mode), 0u);
        EXPECT_EQ(err.find("status: config.txt with password not private\n") != std::string::npos,
                  c.warned)
            << err;
        EXPECT_EQ(err.find("must give others no access and its group no write") !=
                      std::string::npos,
                  c.warned);
        EXPECT_EQ(err.find("s3cret"), std::string::npos);
    }
}

TEST_F(config, what_is_not_a_small_text_file_is_refused_with_a_text) {
    struct file_case {
        const char *name;
        void (*make)(const std::string &path);
        DWORD result;
        const char *shown;
    } cases[] = {
        {"directory", [](const std::string &p) { mkdir(p.c_str(), 0700); }, CONFIG_ERROR_NOT_FILE,
         "config.txt is not a regular file"},
        {"link to /dev/zero",
         [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         CONFIG_ERROR_NOT_FILE, "config.txt is not a regular file"},
        {"FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, CONFIG_ERROR_NOT_FILE,
         "config.txt is not a regular file"},
        {"65537 bytes",
         [](const std::string &p) {
             FILE *f = fopen(p.c_str(), "w");
             fputs(("price 0.5\n" + std::string(65527, ' ')).c_str(), f);
             fclose(f);
         },
         CONFIG_ERROR_TOO_LARGE, "config.txt is over 64 KiB"},
        {"a NUL byte",
         [](const std::string &p) {
             FILE *f = fopen(p.c_str(), "w");
             fwrite("price 0.5\nmysql-host d\0b\n", 1, 25, f);
             fclose(f);
         },
         CONFIG_ERROR_REFUSED, "config.txt line 2: not text"},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        rmdir(path.c_str());
        c.make(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(config_read(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("status: ") + c.shown + "\n");
        EXPECT_DOUBLE_EQ(app_state.price, 0.5);
    }
    unlink(path.c_str());
    rmdir(path.c_str());
    // 64 KiB exactly is still a configuration.
    std::string err;
    EXPECT_EQ(read("price 0.6\n" + std::string(65526, '\n'), &err), 0u);
    EXPECT_DOUBLE_EQ(app_state.price, 0.6);
}

// 64 KiB of random bytes: refused or read, quickly, with at most four texts.
TEST_F(config, random_bytes_end_start_up_quickly) {
    uint32_t seed = 12345;
    for (int round = 0; round < 20; round++) {
        std::string bytes(CONFIG_FILE_MAX, '\0');
        for (char &b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<char>(seed >> 16);
            // Without NULs and with more white space the words get through
            // to the keys more often.
            if (b == '\0' || (seed >> 8) % 7 == 0)
                b = ' ';
        }
        std::string err;
        int64_t before = vclock_now_ms();
        read(bytes, &err);
        EXPECT_LE(vclock_now_ms() - before, 4000);
        size_t texts = 0;
        for (size_t at = 0; (at = err.find("status: ", at)) != std::string::npos; at++)
            texts++;
        EXPECT_LE(texts, 4u);
    }
}

TEST(config_words, urls_with_a_password_are_told_apart) {
    struct url_case {
        const char *url;
        bool password;
    } cases[] = {
        {"mqtt://user:pw@host", true},
        {"mqtts://user:@host:8883/t", true},
        {"mqtt://u:p@ss@host/t", true},
        {"mqtt://user@host", false},
        {"mqtt://host:1883/a:b@c", false},
        {"mqtt://host?x=a:b@c", true}, // the bus logs in to c as "host?x=a" with "b"
        {"host:1883", false},
        {"", false},
    };
    for (const url_case &c : cases)
        EXPECT_EQ(config_url_has_password(c.url), c.password) << c.url;
}

} // namespace
