// The kiosk's event-bus connection against a real broker: the start-up
// steps, status texts and connected-state values, the connect result, both
// subscriptions and the banner, the fatal paths with their quit code, the
// end of the bus thread, and the reports while the broker goes away and
// comes back.
#include "alerts_fixture.h"

namespace {

using bus_test = alerts_fixture;

TEST(bus_status, texts_and_connected_values_by_code) {
    struct status_case {
        uint32_t code;
        const char *text;
        int32_t connected;
    } cases[] = {
        {0, "Elvin: connection failed", 0},
        {1, "Elvin: connection lost", 0},
        {2, "Elvin: connected", 1},
        {3, "Elvin: connection closed", 0},
        {4, "Elvin: trying to connect", 0},
        {5, "Elvin: drop warn", -1},
        {6, "Elvin: ignored error?!", -1},
        {7, "Elvin: protocol error", 0},
        {8, "Elvin: client error?!", -1},
        {9, "Elvin: low water mark", -1},
        {10, "Elvin: high water mark", -1},
        {11, "Elvin: queue full", -1},
        {12, "Elvin: no discovery", -1},
        {13, "Elvin: unknown status", -1},
        {0x80000000u, "Elvin: unknown status", -1}, // negative as a signed number
        {0xFFFFFFFFu, "Elvin: unknown status", -1},
    };
    for (const status_case &c : cases) {
        int32_t connected = 99;
        EXPECT_STREQ(bus_status_text(c.code, &connected), c.text) << c.code;
        EXPECT_EQ(connected, c.connected) << c.code;
    }
}

TEST_F(bus_test, status_callback_posts_the_constant_text_and_all_bits_set) {
    elvin_status_event event{13, "detail"};
    EXPECT_EQ(bus_status_cb(nullptr, &event, nullptr, nullptr), 1);
    event.type = 2;
    EXPECT_EQ(bus_status_cb(nullptr, &event, nullptr, nullptr), 1);
    platform_run_until_idle();
    ASSERT_EQ(alerts_messages().size(), 2u);
    EXPECT_EQ(alerts_messages()[0].text, "Elvin: unknown status");
    EXPECT_EQ(alerts_messages()[0].lparam, static_cast<LPARAM>(-1));
    EXPECT_EQ(alerts_messages()[1].wparam, reinterpret_cast<WPARAM>(bus_status_text(2, nullptr)));
    EXPECT_EQ(alerts_messages()[1].lparam, 1);
}

TEST_F(bus_test, start_connects_subscribes_twice_and_shows_the_banner_once) {
    start_bus();
    const std::vector<alerts_seen> &m = alerts_messages();
    ASSERT_GE(m.size(), 5u);
    EXPECT_EQ(m[0].msg, WM_BUS_STATUS);
    EXPECT_EQ(m[0].text, "Elvin: trying to connect");
    EXPECT_EQ(m[0].lparam, 0);
    EXPECT_EQ(m[1].text, "Elvin: connected");
    EXPECT_EQ(m[1].lparam, 1);
    EXPECT_EQ(m[2].msg, WM_BUS_CONNECTED);
    EXPECT_EQ(m[2].wparam, 1u);
    EXPECT_EQ(m[2].lparam, 0);
    std::vector<LPARAM> which;
    for (const alerts_seen &s : m) {
        if (s.msg == WM_BUS_SUBSCRIBED) {
            EXPECT_EQ(s.wparam, 1u);
            which.push_back(s.lparam);
        }
    }
    std::sort(which.begin(), which.end());
    EXPECT_EQ(which, (std::vector<LPARAM>{0, 1}));
    std::vector<std::string> texts = shown();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Cuptally 1.0a2"), 1);
    EXPECT_FALSE(platform_quit_requested(nullptr));
}

TEST_F(bus_test, banner_follows_the_cancel_subscription_whichever_completes_first) {
    for (LPARAM first : {0, 1}) {
        shown();
        on_bus_subscribed(1, first);
        std::vector<std::string> after_first = shown();
        on_bus_subscribed(1, 1 - first);
        std::vector<std::string> after_second = shown();
        if (first == 1) {
            EXPECT_EQ(after_first, std::vector<std::string>{"Cuptally 1.0a2"});
            EXPECT_TRUE(after_second.empty());
        } else {
            EXPECT_TRUE(after_first.empty());
            EXPECT_EQ(after_second, std::vector<std::string>{"Cuptally 1.0a2"});
        }
    }
    EXPECT_FALSE(platform_quit_requested(nullptr));
}

TEST_F(bus_test, fatal_results_wait_a_second_and_quit_with_code_one) {
    struct fatal_case {
        const char *name;
        std::function<void()> act;
        const char *text;
    } cases[] = {
        {"connect", [] { on_bus_connected(0); }, "Elvin: connect failed"},
        {"announce sub", [] { on_bus_subscribed(0, 0); }, "Elvin: sub_add failed: 0"},
        {"cancel sub", [] { on_bus_subscribed(0, 1); }, "Elvin: sub_add failed: 1"},
        // No handle: the library refuses the first request, and the second
        // is never made (one text only).
        {"refused", [] { on_bus_connected(1); }, "elvin_async_add_sub failed"},
        {"loop failed", [] { on_bus_stopped(7); }, "Elvin: bus thread ended: 7"},
    };
    for (const fatal_case &c : cases) {
        platform_reset();
        shown();
        int64_t before = vclock_now_ms();
        c.act();
        EXPECT_EQ(vclock_now_ms() - before, 1000) << c.name;
        EXPECT_EQ(shown(), std::vector<std::string>{c.text}) << c.name;
        int code = -1;
        EXPECT_TRUE(platform_quit_requested(&code)) << c.name;
        EXPECT_EQ(code, 1) << c.name;
    }
}

// Whatever ends the bus thread's loop, the thread says so before it ends,
// and the kiosk ends with status 1 for its service manager to start again.
TEST_F(bus_test, a_bus_thread_that_ends_is_reported_and_ends_the_kiosk) {
    start_bus();
    shown();
    ASSERT_EQ(elvin_mainloop_stop(app_state.bus_client), 1);
    ASSERT_TRUE(pump_until([] { return count(WM_BUS_STOPPED) == 1; }));
    EXPECT_EQ(alerts_messages().back().wparam, 0u);
    EXPECT_EQ(shown(), std::vector<std::string>{"Elvin: bus thread ended: 0"});
    int code = -1;
    EXPECT_TRUE(platform_quit_requested(&code));
    EXPECT_EQ(code, 1);
}

TEST_F(bus_test, refused_login_is_a_failed_connect_and_ends_the_kiosk) {
    mosquitto_fixture closed{};
    closed.closed = true;
    ASSERT_TRUE(mosquitto_fixture_start(&closed));
    std::string url = "mqtt://kiosk:pa55word@127.0.0.1:" + std::to_string(closed.port);
    app_state.elvin_url = strdup(url.c_str());
    ASSERT_EQ(bus_start(), 0);
    ASSERT_TRUE(pump_until([] { return platform_quit_requested(nullptr); }));
    EXPECT_EQ(count(WM_BUS_CONNECTED), 1);
    EXPECT_EQ(alerts_messages().back().wparam, 0u);
    EXPECT_EQ(count(WM_BUS_SUBSCRIBED), 0);
    EXPECT_EQ(count_status("Elvin: connection failed"), 1);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_NE(err.find("status: Elvin: connect failed"), std::string::npos);
    // The password is the operator's secret: never on the screen or stderr.
    EXPECT_EQ(err.find("pa55word"), std::string::npos);
    mosquitto_fixture_release(&closed);
}

TEST_F(bus_test, bad_url_fails_start_up_with_its_step) {
    app_state.elvin_url = strdup("http://broker.example.org");
    EXPECT_NE(bus_start(), 0);
    EXPECT_EQ(shown(), std::vector<std::string>{"elvin_handle_append_url failed"});
}

TEST_F(bus_test, neither_scope_nor_url_tries_the_local_broker) {
    ASSERT_EQ(bus_start(), 0);
    ASSERT_TRUE(pump_until([] { return count(WM_BUS_STATUS) >= 1; }));
    EXPECT_EQ(alerts_messages()[0].text, "Elvin: trying to connect");
    EXPECT_TRUE(shown().empty());
}

TEST_F(bus_test, scope_without_discovery_reports_it_and_keeps_the_url) {
    if (access("/run/avahi-daemon/socket", F_OK) == 0)
        GTEST_SKIP() << "a DNS-SD daemon runs here";
    app_state.elvin_scope = strdup("office");
    start_bus();
    EXPECT_EQ(count_status("Elvin: no discovery"), 1);
    EXPECT_EQ(count_status("Elvin: connected"), 1);
}

TEST_F(bus_test, broker_restart_reports_lost_trying_connected_and_subscriptions_work_again) {
    start_bus();
    alerts_messages().clear();
    mosquitto_fixture_stop(&broker);
    ASSERT_TRUE(pump_until([] { return count_status("Elvin: trying to connect") >= 1; }));
    ASSERT_TRUE(mosquitto_fixture_start(&broker));
    ASSERT_TRUE(pump_until([] { return count_status("Elvin: connected") == 1; }, 15000));

    const std::vector<alerts_seen> &m = alerts_messages();
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m[0].text, "Elvin: connection lost");
    EXPECT_EQ(m[0].lparam, 0);
    size_t i = 1;
    while (i < m.size() && m[i].text == "Elvin: trying to connect") {
        EXPECT_EQ(m[i].lparam, 0);
        i++;
    }
    EXPECT_GE(i, 2u);
    ASSERT_LT(i, m.size());
    EXPECT_EQ(m[i].text, "Elvin: connected");
    EXPECT_EQ(m[i].lparam, 1);
    // The library's reconnection asks nothing of the kiosk.
    EXPECT_EQ(count(WM_BUS_CONNECTED), 0);
    EXPECT_FALSE(platform_quit_requested(nullptr));

    ASSERT_EQ(notify_biff("jdoe", nullptr, nullptr, 600), 1);
    ASSERT_TRUE(pump_until([] { return count(WM_COFFEE_ALERT) == 1; }));
}

} // namespace
