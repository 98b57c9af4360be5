// The kiosks on the office's page: a real kiosk tells its state on the bus,
// retained, and its broker tells the will when the kiosk is killed; the
// page's list of kiosks and /metrics follow both, and a page started later
// learns both from what the broker kept.
#include "fixtures/kiosk_fixture.h"
#include "web_test_support.h"

#include <chrono>
#include <thread>

namespace {

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Waits (real time, generous) until the page at path holds text.
bool page_shows(web_client *c, const std::string &path, const std::string &text,
                int timeout_s = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (has(web_get(c, path).body, text))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(WebKiosks, TheListFollowsAKioskThatStartsAndOneThatIsKilled) {
    kiosk k;
    web_server w;
    web_server later;
    ASSERT_TRUE(kiosk_prepare(&k));
    kiosk_write_config(&k, kiosk_config(&k) + "kiosk-name front-desk\n");
    w.db = k.db;
    ASSERT_TRUE(web_grant(k.db));
    ASSERT_TRUE(web_add_manager(k.db, MANAGER, MANAGER_PASSWORD));
    w.bus_url = mosquitto_fixture_url(&k.broker, "cuptally/coffee");
    ASSERT_TRUE(web_start(&w));
    web_client c;
    web_client_open(&c, w.base);
    ASSERT_EQ(web_login(&c, MANAGER, MANAGER_PASSWORD), 303);
    EXPECT_TRUE(page_shows(&c, "/manage/kiosks", "No kiosk has told its state"));

    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(kiosk_wait_ready(&k)) << kiosk_log(&k);
    EXPECT_TRUE(page_shows(&c, "/manage/kiosks",
                           "<tr class=\"online\" data-kiosk=\"front-desk\"><td>front-desk</td>"
                           "<td>online 1.0a2</td><td>ok</td><td class=\"money\">0</td><td></td>"))
        << web_get(&c, "/manage/kiosks").body;
    // A sale: its time is told.
    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: jdoe ", mark), 0);
    ASSERT_EQ(kiosk_touch(&k), 0);
    ASSERT_GE(kiosk_wait_line(&k, "^sound: \\\\Sounds\\\\cash\\.wav$", mark), 0);
    EXPECT_TRUE(page_shows(&c, "/metrics",
                           "cuptally_kiosk_last_sale_timestamp_seconds{kiosk=\"front-desk\"}"));
    EXPECT_TRUE(has(web_get(&c, "/metrics").body, "cuptally_kiosk_up{kiosk=\"front-desk\"} 1\n"));

    // Killed: no goodbye, so the broker tells the will.
    EXPECT_EQ(kiosk_stop(&k, SIGKILL), -1);
    EXPECT_TRUE(page_shows(&c, "/manage/kiosks",
                           "<tr class=\"offline\" data-kiosk=\"front-desk\"><td>front-desk</td>"
                           "<td>offline</td>"))
        << web_get(&c, "/manage/kiosks").body;
    EXPECT_TRUE(has(web_get(&c, "/metrics").body, "cuptally_kiosk_up{kiosk=\"front-desk\"} 0\n"));

    // A page started now hears what the broker kept.
    later.db = k.db;
    later.bus_url = w.bus_url;
    ASSERT_TRUE(web_start(&later));
    web_client d;
    web_client_open(&d, later.base);
    ASSERT_EQ(web_login(&d, MANAGER, MANAGER_PASSWORD), 303);
    EXPECT_TRUE(
        page_shows(&d, "/manage/kiosks", "<tr class=\"offline\" data-kiosk=\"front-desk\">"));

    // Started again, it is online again.
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(kiosk_wait_ready(&k)) << kiosk_log(&k);
    EXPECT_TRUE(
        page_shows(&d, "/manage/kiosks", "<tr class=\"online\" data-kiosk=\"front-desk\">"));
    if (::testing::Test::HasFailure())
        fprintf(stderr, "kiosk:\n%s\nweb:\n%s", kiosk_log(&k).c_str(), web_log_text(&w).c_str());
    EXPECT_EQ(kiosk_stop(&k), 0);
    web_release(&later);
    web_release(&w);
    kiosk_release(&k);
}

} // namespace
