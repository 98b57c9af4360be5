// Start-up failures end the kiosk through the release steps with their
// texts and exit status 1; a second kiosk on the same root hands over and
// ends with 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kiosk_harness.h"
#include "platform/window.h"
#include "shell/kiosk.h"

namespace {

namespace fs = std::filesystem;

// Runs the kiosk's entry on a freshly prepared root and checks how it ends. SetUp fills the root
// that harness_begin leaves in h with both images, a test then writes or spoils one thing, and run
// enters kiosk_main once. Status texts come back as one string with a bar after each, so an extra,
// missing or reordered text fails the comparison.
class startup : public ::testing::Test {
  protected:
    kiosk_harness h;
    void SetUp() override {
        harness_begin(&h);
        fs::create_directories(h.root + "/Images");
        for (const char *img : {"background.tga", "banner.tga"})
            fs::copy_file(std::string(CUPTALLY_SOURCE_DIR) + "/assets/Images/" + img,
                          h.root + "/Images/" + img);
    }
    void TearDown() override {
        harness_end(&h);
    }
    // Runs the entry; returns its exit status and the status lines in order.
    int run(std::string *lines) {
        testing::internal::CaptureStderr();
        int64_t before = vclock_now_ms();
        int rc = kiosk_main(nullptr, SW_SHOW);
        // Covers the whole of kiosk_main, so a test expecting exactly 1000 also demands that
        // nothing else moved this clock.
        pause_ms = vclock_now_ms() - before;
        std::string err = testing::internal::GetCapturedStderr();
        lines->clear();
        size_t at = 0;
        while ((at = err.find("status: ", at)) != std::string::npos) {
            // For "status: Initializing..." at 0 the text starts at 8 and end is 23, giving 15
            // characters. Without a final newline end is npos: substr takes the rest and the next
            // find ends the loop.
            size_t end = err.find('\n', at);
            *lines += err.substr(at + 8, end - at - 8) + "|";
            at = end;
        }
        return rc;
    }
    int64_t pause_ms = 0;
};

TEST_F(startup, no_configuration_file_ends_after_initializing_without_a_text) {
    std::string lines;
    EXPECT_EQ(run(&lines), 1);
    EXPECT_EQ(lines, "Initializing...|");
    // The last text stays on the screen for the final pause.
    EXPECT_EQ(pause_ms, 1000);
    EXPECT_EQ(FindWindowW(u"Cuptally", u"Cuptally"), nullptr);
}

TEST_F(startup, a_missing_image_is_reported_with_its_error) {
    fs::remove(h.root + "/Images/banner.tga");
    harness_write_config(&h, "verbosity 3\n");
    std::string lines;
    EXPECT_EQ(run(&lines), 1);
    // 2 is the Windows code ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(lines, "Initializing...|Unable to read banner image: 2|");
}

TEST_F(startup, a_malformed_configuration_ends_without_a_text) {
    harness_write_config(&h, "price 0.5 verbosity");
    std::string lines;
    EXPECT_EQ(run(&lines), 1);
    EXPECT_EQ(lines, "Initializing...|");
}

// A refused configuration ends start-up with its reason and status 1,
// before any connection is tried.
TEST_F(startup, a_refused_configuration_ends_with_its_text_and_status_one) {
    struct refusal {
        const char *text;
        const char *lines;
    } cases[] = {
        {"mysql-host 127.0.0.1\nmysql-port 1\nprice 0,45\n",
         "Initializing...|price: not an amount 0.01 to 1000.00|"},
        {"mysql-host 127.0.0.1\nmysql-port -1\n",
         "Initializing...|mysql-port: not a number 0 to 65535|"},
        {"verbosity -1\nmysql-host 127.0.0.1\nmysql-port 99999999999\n",
         "Initializing...|mysql-port: not a number 0 to 65535|"},
        {"mysql-host 127.0.0.1\nmysql-port 1\nlanguage sv\n",
         "Initializing...|language: no catalogue of that language|"},
        {"mysql-host 127.0.0.1\nmysql-port 1\ncurrency EUR\n",
         "Initializing...|currency: not a form like \xC2\xA3"
         "0.00, 0,00_\xE2\x82\xAC or CHF_0.00|"},
        {"mysql-host 127.0.0.1\nmysql-port 1\ncurrency Dollars_0.00\n",
         "Initializing...|currency: too wide for the screen|"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.text);
        harness_write_config(&h, c.text);
        std::string lines;
        EXPECT_EQ(run(&lines), 1);
        EXPECT_EQ(lines, c.lines);
        platform_reset();
    }
}

TEST_F(startup, an_unreachable_database_is_reported_with_the_client_error) {
    // Port 1 on loopback refuses at once: no server listens there.
    harness_write_config(&h, "mysql-host 127.0.0.1\nmysql-port 1\n");
    std::string lines;
    EXPECT_EQ(run(&lines), 1);
    // 2002 is the client library's own connection error, not one sent by a server.
    EXPECT_EQ(lines, "Initializing...|mysql_connect failed: 2002|");
}

TEST_F(startup, a_stop_asked_for_before_start_up_ends_it_with_zero_and_nothing_made) {
    harness_write_config(&h, "mysql-host 127.0.0.1\nmysql-port 1\n");
    // The request must survive entry: were it cleared there, this configuration would lead to the
    // failed connection and status 1.
    kiosk_request_stop();
    std::string lines;
    EXPECT_EQ(run(&lines), 0);
    EXPECT_EQ(lines, "");
    EXPECT_EQ(FindWindowW(u"Cuptally", u"Cuptally"), nullptr);
}

LRESULT quiet(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

TEST_F(startup, a_second_kiosk_on_the_same_root_hands_over_and_ends_with_zero) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = quiet;
    wc.lpszClassName = u"Cuptally";
    ASSERT_NE(RegisterClassW(&wc), 0);
    // A bare window with the kiosk's class and title plays the first kiosk. No configuration is
    // written, so status 0 also shows that the hand-over comes before the missing file could end
    // the run with 1.
    HWND first = CreateWindowExW(0, u"Cuptally", u"Cuptally", WS_POPUP, 0, 0, 240, 320, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    std::string lines;
    EXPECT_EQ(run(&lines), 0);
    EXPECT_EQ(lines, "");
    DestroyWindow(first);
}

} // namespace
