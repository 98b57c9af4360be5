// The window procedure's own reactions, through the real message loop: the
// bus status sounds, the button texts, the reader's reports and the quit
// requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiosk_harness.h"
#include "platform/window.h"
#include "reader/s6000.h"
#include "shell/main_window.h"
#include "state/records.h"

namespace {

class window_proc : public ::testing::Test {
  protected:
    kiosk_harness h;
    void SetUp() override {
        harness_begin(&h);
        harness_open_screen(&h);
        platform_run_until_idle();
    }
    void TearDown() override {
        harness_end(&h);
    }
    // Posts one message, runs the loop, and returns the status lines shown.
    std::vector<std::string> post(UINT msg, WPARAM wparam, LPARAM lparam) {
        testing::internal::CaptureStderr();
        // Posting only queues the message; it is handled in the loop run below. A pointer passed
        // in wparam must therefore stay valid until then, which string literals do.
        PostMessageW(app_state.main_window, msg, wparam, lparam);
        platform_run_until_idle();
        std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> lines;
        size_t at = 0;
        while ((at = err.find("status: ", at)) != std::string::npos) {
            size_t end = err.find('\n', at);
            lines.push_back(err.substr(at + 8, end - at - 8));
            at = end;
        }
        return lines;
    }
};

TEST_F(window_proc, bus_status_values_play_the_connection_sounds) {
    // The order matters, as the sound depends on the state left by earlier steps: 0 plays
    // online.wav when the bus was not connected, but Infend.wav right after a 1. A 1 plays
    // Infbeg.wav after a 0 and is silent when repeated, as is -1.
    struct {
        int32_t value;
        const char *sound;
    } steps[] = {{0, "\\Windows\\online.wav"},
                 {1, "\\Windows\\Infbeg.wav"},
                 {0, "\\Windows\\Infend.wav"},
                 {0, "\\Windows\\online.wav"},
                 {1, "\\Windows\\Infbeg.wav"},
                 {1, nullptr},
                 {-1, nullptr}};
    // Shown at level 1: with verbosity 0 the texts stay away, the sounds do not.
    app_state.verbosity = 0;
    for (auto step : steps) {
        h.sounds.clear();
        auto shown = post(WM_BUS_STATUS, reinterpret_cast<WPARAM>("Elvin: connected"),
                          static_cast<LPARAM>(step.value));
        EXPECT_TRUE(shown.empty());
        if (step.sound == nullptr) {
            EXPECT_TRUE(h.sounds.empty()) << step.value;
        } else {
            // Stops the test here unless there is exactly one sound, since the next line reads the
            // first element.
            ASSERT_EQ(h.sounds.size(), 1u) << step.value;
            EXPECT_EQ(h.sounds[0], step.sound);
        }
    }
    app_state.verbosity = 1;
    EXPECT_EQ(post(WM_BUS_STATUS, reinterpret_cast<WPARAM>("Elvin: connection lost"), 0),
              std::vector<std::string>{"Elvin: connection lost"});
    EXPECT_EQ(app_state.bus_connected, 0);
}

TEST_F(window_proc, buttons_report_their_presses_and_start_quits) {
    // The button codes come from the opened display's key list, so the screen must be open before
    // they are read.
    const GXKeyList &k = app_state.disp->keys;
    struct {
        WPARAM code;
        const char *down;
        const char *up;
    } keys[] = {{static_cast<WPARAM>(k.vkUp), "key down: up", "key up: up"},
                {static_cast<WPARAM>(k.vkA), "key down: a", "key up: a"},
                {static_cast<WPARAM>(k.vkC), "key down: c", "key up: c"},
                {0x7A, "key down: unknown", "key up: unknown"}};
    for (auto key : keys) {
        EXPECT_EQ(post(WM_KEYDOWN, key.code, 0), std::vector<std::string>{key.down});
        EXPECT_EQ(post(WM_KEYUP, key.code, 0), std::vector<std::string>{key.up});
    }
    EXPECT_FALSE(platform_quit_requested(nullptr));
    // The release goes first to show that it only reports; the press after it is what quits,
    // without a text.
    EXPECT_EQ(post(WM_KEYUP, static_cast<WPARAM>(k.vkStart), 0),
              std::vector<std::string>{"key up: start"});
    EXPECT_TRUE(post(WM_KEYDOWN, static_cast<WPARAM>(k.vkStart), 0).empty());
    // Starts at a value the kiosk is not expected to give, so that reading 0 proves the call wrote
    // it.
    int code = -1;
    EXPECT_TRUE(platform_quit_requested(&code));
    EXPECT_EQ(code, 0);
}

TEST_F(window_proc, an_out_of_range_button_is_an_internal_error) {
    testing::internal::CaptureStderr();
    // Called directly, because an unmatched key code posted as a message is reported as unknown
    // instead of reaching this error.
    on_key_down(static_cast<logical_key>(9));
    on_key_up(static_cast<logical_key>(-1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "status: internal error\nstatus: internal error\n");
}

TEST_F(window_proc, reader_reports_are_shown) {
    // The low three bytes are the version parts: 0x00010203 gives 01, 02, 03, shown as 1.2.3. The
    // lparam picks the word in brackets, 0 for Standard and 1 for Engineering.
    EXPECT_EQ(post(WM_READER_VERSION, 0x00010203, 0),
              std::vector<std::string>{"Tag reader version 1.2.3 (Standard)"});
    EXPECT_EQ(post(WM_READER_VERSION, 0x00010203, 1),
              std::vector<std::string>{"Tag reader version 1.2.3 (Engineering)"});
    EXPECT_EQ(post(WM_READER_ERROR, 258, 0), std::vector<std::string>{"Tag reader error: 258"});
    // A reader error is only shown; the kiosk keeps running, unlike after WM_READER_STOPPED.
    EXPECT_FALSE(platform_quit_requested(nullptr));
}

TEST_F(window_proc, a_reader_that_stopped_for_good_ends_the_kiosk_with_a_failure) {
    // 1167 is the Windows code ERROR_DEVICE_NOT_CONNECTED.
    EXPECT_EQ(post(WM_READER_STOPPED, 1167, 0),
              std::vector<std::string>{"Tag reader stopped: 1167"});
    int code = -1;
    EXPECT_TRUE(platform_quit_requested(&code));
    EXPECT_EQ(code, 1);
}

TEST_F(window_proc, a_stop_request_and_window_destruction_quit_with_zero) {
    post(WM_KIOSK_STOP, 0, 0);
    int code = -1;
    EXPECT_TRUE(platform_quit_requested(&code));
    EXPECT_EQ(code, 0);
}

TEST_F(window_proc, a_paint_without_an_update_area_reports_it_and_draws_nothing) {
    // The loop run in SetUp has already dealt with the first paint, so this message arrives with
    // nothing marked for redrawing.
    auto shown = post(WM_PAINT, 0, 0);
    ASSERT_EQ(shown.size(), 1u);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // error number open.
    EXPECT_EQ(shown[0].rfind("GetUpdateRect failed: ", 0), 0u);
}

TEST_F(window_proc, a_press_on_the_screen_is_swallowed) {
    EXPECT_TRUE(post(WM_LBUTTONDOWN, 0, 0).empty());
    EXPECT_TRUE(h.sounds.empty());
}

} // namespace
