// Coffee announcements and the drinker list: the kiosk hearing its own
// announcement, renewal, withdrawal and expiry on the virtual clock, users
// the database does not know, what anyone may publish on the bus, and two
// kiosks on one broker.
#include "alerts_fixture.h"
#include "elvin_recorder.h"

#include <algorithm>
#include <tuple>

#include <mysql.h>

namespace {

using coffee_test = alerts_fixture;

constexpr RECT PANEL = {10, 50, 230, 310};

bool is_panel(const RECT &r) {
    return r.left == PANEL.left && r.top == PANEL.top && r.right == PANEL.right &&
           r.bottom == PANEL.bottom;
}

TEST_F(coffee_test, own_announcement_comes_back_as_a_ten_minute_drinker) {
    start_bus();
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, "cuptally/coffee"));
    // A peer that announces only the id and TIMEOUT.
    ASSERT_EQ(notify_biff("jdoe", nullptr, nullptr, 600), 1);
    ASSERT_TRUE(pump_until([] { return count(WM_COFFEE_ALERT) == 1; }));
    const alerts_seen &alert = alerts_messages().back();
    EXPECT_EQ(alert.text, "jdoe");
    EXPECT_EQ(alert.names, "");
    EXPECT_EQ(alert.lparam, 600);
    EXPECT_TRUE(raw.seen.wait_for(R"(msg {"RodadoVere":"jdoe","TIMEOUT":10})"));
    raw_release(&raw);

    // Its drinker is listed all the same, the names from the database.
    ASSERT_EQ(drinker_uids(), std::vector<std::string>{"jdoe"});
    ASSERT_TRUE(pump_names());
    user_entry *e = drinker("jdoe");
    EXPECT_STREQ(e->first, "John");
    EXPECT_STREQ(e->last, "Doe");
    EXPECT_EQ(e->tag, 0u);
    EXPECT_NE(e->timer_id, 0u);
    EXPECT_EQ(alerts_sounds(), std::vector<std::string>{"\\Windows\\Exclam.wav"});
    ASSERT_FALSE(alerts_paints().empty());
    EXPECT_TRUE(is_panel(alerts_paints().back()));

    vclock_advance(599999);
    EXPECT_EQ(drinker_uids().size(), 1u);
    alerts_paints().clear();
    vclock_advance(1);
    EXPECT_TRUE(drinker_uids().empty());
    ASSERT_EQ(alerts_paints().size(), 1u);
    EXPECT_TRUE(is_panel(alerts_paints()[0]));
}

// The greeting kiosk's announcement carries the names it showed (here not
// those of the database, so that a look-up would show): every kiosk lists
// the drinker with them at once, in one paint, and nobody asks the database.
TEST_F(coffee_test, names_that_travel_with_the_announcement_are_shown_without_a_look_up) {
    start_bus();
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, "cuptally/coffee"));
    ASSERT_EQ(notify_biff("jdoe", "Johnny",
                          "D\xc3\xb6"
                          "e",
                          600),
              1);
    EXPECT_TRUE(raw.seen.wait_for(
        "msg {\"RodadoVere\":\"jdoe\",\"TIMEOUT\":10,\"FIRST\":\"Johnny\",\"LAST\":\"D\xc3\xb6"
        "e\"}"));
    raw_release(&raw);
    ASSERT_TRUE(pump_until([] { return count(WM_COFFEE_ALERT) == 1; }));
    EXPECT_EQ(alerts_messages().back().names, "Johnny|D\xc3\xb6"
                                              "e");
    EXPECT_EQ(accounts_outstanding(), 0u);
    user_entry *e = drinker("jdoe");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->first, "Johnny");
    EXPECT_STREQ(e->last, "D\xc3\xb6"
                          "e");
    ASSERT_EQ(alerts_paints().size(), 1u);
    EXPECT_TRUE(is_panel(alerts_paints()[0]));
    // No late answer, no grace timer's repaint.
    vclock_advance(NAMES_GRACE_MS);
    ASSERT_TRUE(pump_names());
    EXPECT_STREQ(drinker("jdoe")->first, "Johnny");
    EXPECT_EQ(alerts_paints().size(), 1u);
    EXPECT_EQ(alerts_sounds(), std::vector<std::string>{"\\Windows\\Exclam.wav"});
}

TEST_F(coffee_test, announcement_minutes_are_the_seconds_divided_toward_zero) {
    start_bus();
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, "cuptally/coffee"));
    ASSERT_EQ(notify_biff("a", nullptr, nullptr, 90), 1);
    ASSERT_EQ(notify_biff("b", nullptr, nullptr, 59), 1);
    ASSERT_EQ(notify_biff("c", nullptr, nullptr, -90), 1);
    EXPECT_TRUE(raw.seen.wait_for(R"(msg {"RodadoVere":"c","TIMEOUT":-1})"));
    std::vector<std::string> seen = raw.seen.snapshot();
    EXPECT_EQ(elvin_recorder::count(seen, R"(msg {"RodadoVere":"a","TIMEOUT":1})"), 1);
    EXPECT_EQ(elvin_recorder::count(seen, R"(msg {"RodadoVere":"b","TIMEOUT":0})"), 1);
    raw_release(&raw);
    // Text that cannot travel as JSON is not sent, and nothing is left behind.
    EXPECT_EQ(notify_biff("\xff\xfe", nullptr, nullptr, 600), 0);
}

TEST_F(coffee_test, renewal_restarts_the_timer_and_changes_nothing_else) {
    announce("jdoe", 600);
    announce("amy", 600);
    ASSERT_EQ(drinker_uids(), (std::vector<std::string>{"jdoe", "amy"}));
    ASSERT_TRUE(pump_names());
    alerts_sounds().clear();
    alerts_paints().clear();
    uint32_t old_timer = drinker("jdoe")->timer_id;

    vclock_advance(590000);
    announce("jdoe", 60);
    platform_run_until_idle();
    EXPECT_EQ(drinker_uids(), (std::vector<std::string>{"jdoe", "amy"}));
    EXPECT_NE(drinker("jdoe")->timer_id, old_timer);
    EXPECT_TRUE(alerts_sounds().empty());
    EXPECT_TRUE(alerts_paints().empty());

    vclock_advance(10000); // amy's announcement runs out
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"jdoe"});
    vclock_advance(49999);
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"jdoe"});
    vclock_advance(1);
    EXPECT_TRUE(drinker_uids().empty());
    EXPECT_TRUE(shown().empty());
}

TEST_F(coffee_test, withdrawal_removes_at_once_and_stops_the_timer) {
    start_bus();
    shown(); // the banner
    announce("jdoe", 600);
    announce("amy", 600);
    ASSERT_TRUE(pump_names());
    alerts_paints().clear();
    // Only the presence of CANCEL matters.
    const std::string withdrawal = R"({"RodadoVere":"jdoe","CANCEL":null})";
    ASSERT_TRUE(mosquitto_fixture_publish(&broker, "cuptally/coffee", withdrawal.data(),
                                          withdrawal.size()));
    ASSERT_TRUE(pump_until([] { return count(WM_COFFEE_CANCEL) == 1; }));
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"amy"});
    ASSERT_FALSE(alerts_paints().empty());
    EXPECT_TRUE(is_panel(alerts_paints().back()));
    // A withdrawal of someone not listed changes nothing.
    alerts_paints().clear();
    on_coffee_cancel("nobody");
    platform_run_until_idle();
    EXPECT_TRUE(alerts_paints().empty());
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"amy"});
    vclock_advance(600000);
    EXPECT_TRUE(drinker_uids().empty());
    EXPECT_TRUE(shown().empty()); // no "KillTimer failed" for jdoe's stopped timer
}

TEST_F(coffee_test, expiry_of_an_unknown_timer_changes_nothing) {
    announce("jdoe", 600);
    ASSERT_TRUE(pump_names());
    alerts_paints().clear();
    UINT_PTR stray = SetTimer(nullptr, 0, 1000, drinker_expired);
    ASSERT_NE(stray, 0u);
    vclock_advance(1000);
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"jdoe"});
    EXPECT_TRUE(alerts_paints().empty());
    vclock_advance(5000); // stopped by its first expiry: it does not fire again
    EXPECT_TRUE(shown().empty());
}

int panel_paints() {
    return static_cast<int>(
        std::count_if(alerts_paints().begin(), alerts_paints().end(), is_panel));
}

// A new drinker is painted once, with the names the accounts found, rather
// than without them first and again a moment later.
TEST_F(coffee_test, a_new_drinker_is_painted_once_with_the_names) {
    announce("jdoe", 600);
    ASSERT_TRUE(pump_names());
    EXPECT_EQ(panel_paints(), 1);
    EXPECT_STREQ(drinker("jdoe")->first, "John");
    vclock_advance(NAMES_GRACE_MS);
    platform_run_until_idle();
    EXPECT_EQ(panel_paints(), 1);
}

// Names that are slow to come (a table locked by another client) are not
// waited for: the drinker shows without them, then with them.
TEST_F(coffee_test, a_drinker_whose_names_are_late_is_shown_without_them) {
    ASSERT_TRUE(mariadb_exec(database, "LOCK TABLES user WRITE"));
    announce("jdoe", 600);
    platform_run_until_idle();
    EXPECT_EQ(panel_paints(), 0);
    vclock_advance(NAMES_GRACE_MS);
    platform_run_until_idle();
    EXPECT_EQ(panel_paints(), 1);
    EXPECT_STREQ(drinker("jdoe")->first, "");
    ASSERT_TRUE(mariadb_exec(database, "UNLOCK TABLES"));
    ASSERT_TRUE(pump_names());
    EXPECT_EQ(panel_paints(), 2);
    EXPECT_STREQ(drinker("jdoe")->first, "John");
    EXPECT_TRUE(shown().empty());
}

// Names the accounts cannot be asked for (their thread has ended) are not
// waited for either.
TEST_F(coffee_test, a_drinker_whose_names_cannot_be_asked_is_shown_at_once) {
    ASSERT_EQ(accounts_thread_stop(30000), 0u);
    announce("amy", 600);
    platform_run_until_idle();
    EXPECT_EQ(panel_paints(), 1);
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"amy"});
    vclock_advance(NAMES_GRACE_MS);
    platform_run_until_idle();
    EXPECT_EQ(panel_paints(), 1);
}

TEST_F(coffee_test, user_unknown_to_the_database_is_listed_without_names) {
    announce("stranger", 600);
    ASSERT_TRUE(pump_names());
    ASSERT_EQ(drinker_uids(), std::vector<std::string>{"stranger"});
    EXPECT_STREQ(drinker("stranger")->first, "");
    EXPECT_STREQ(drinker("stranger")->last, "");
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(alerts_sounds().size(), 1u);
}

// Another client holds the users' table past the kiosk's lock wait.
TEST_F(coffee_test, database_failure_is_reported_and_the_drinker_still_listed) {
    MYSQL *locker = mysql_init(nullptr);
    ASSERT_NE(mysql_real_connect(locker, nullptr, "root", nullptr, database.c_str(), 0,
                                 mariadb_socket().c_str(), 0),
              nullptr);
    ASSERT_EQ(mysql_query(locker, "LOCK TABLES user WRITE"), 0) << mysql_error(locker);
    announce("jdoe", 600);
    ASSERT_TRUE(pump_names());
    mysql_close(locker);
    ASSERT_EQ(drinker_uids(), std::vector<std::string>{"jdoe"});
    EXPECT_STREQ(drinker("jdoe")->first, "");
    EXPECT_EQ(shown(), std::vector<std::string>{"query failed: 1205"});
}

TEST_F(coffee_test, long_user_ids_are_cut_alike_for_announcement_and_withdrawal) {
    announce("abcdefghijklmnop", 600);
    ASSERT_EQ(drinker_uids(), std::vector<std::string>{"abcdefgh"});
    announce("abcdefghXYZ", 600); // the same user in the cut form: a renewal
    EXPECT_EQ(drinker_uids().size(), 1u);
    on_coffee_cancel("abcdefghijklmnop");
    EXPECT_TRUE(drinker_uids().empty());
}

// What each payload someone publishes turns into: the WM_COFFEE_ALERT it
// posts (uid, seconds and the names it carried, as "first|last") or nothing.
TEST_F(coffee_test, notifications_from_anyone_are_read_safely) {
    start_bus();
    struct payload_case {
        std::string payload;
        bool posts;
        std::string uid;
        LPARAM seconds;
        std::string names;
    };
    const std::string long_uid(3000, 'z');
    const std::string long_name(3000, 'n');
    std::string e_acute_16;
    for (int i = 0; i < 16; i++)
        e_acute_16 += "\xc3\xa9";
    const payload_case cases[] = {
        {R"({"RodadoVere":"t1","TIMEOUT":3})", true, "t1", 180, ""},
        {R"({"RodadoVere":"t2"})", false}, // matches neither subscription
        {R"({"RodadoVere":"t3","TIMEOUT":"10"})", false},
        {R"({"RodadoVere":7,"TIMEOUT":10})", false},
        {R"({"TIMEOUT":10,"CANCEL":1})", false},
        {R"({"RodadoVere":"t4","TIMEOUT":4294967296})", false},
        // An announcement holds 1 to 60 minutes: less is refused, more cut
        // to the hour, and never wrapped into some other period.
        {R"({"RodadoVere":"t5","TIMEOUT":-1})", false},
        {R"({"RodadoVere":"t6","TIMEOUT":2147483647})", true, "t6", 3600, ""},
        {R"({"RodadoVere":"t7","TIMEOUT":71583})", true, "t7", 3600, ""},
        {R"({"RodadoVere":"t8","TIMEOUT":0})", false},
        {R"({"RodadoVere":"t9","TIMEOUT":60})", true, "t9", 3600, ""},
        {R"({"RodadoVere":"t10","TIMEOUT":61})", true, "t10", 3600, ""},
        {R"({"RodadoVere":"t11","TIMEOUT":-2147483648})", false},
        // No more of an id travels to the window than the list keeps.
        {R"({"RodadoVere":")" + long_uid + R"(","TIMEOUT":1})", true, "zzzzzzzz", 60, ""},
        {"{\"RodadoVere\":\"t12\",\"TIMEOUT\":1", false},
        {std::string("\x80\x81\x00\x7f", 4), false},
        // Names: both or none; of another type they count as missing (the
        // database is asked) and the announcement stands.
        {R"({"RodadoVere":"n1","TIMEOUT":1,"FIRST":"Ada","LAST":"Lovelace"})", true, "n1", 60,
         "Ada|Lovelace"},
        {R"({"RodadoVere":"n2","TIMEOUT":1,"FIRST":"Ada"})", true, "n2", 60, ""},
        {R"({"RodadoVere":"n3","TIMEOUT":1,"FIRST":"Ada","LAST":7})", true, "n3", 60, ""},
        {R"({"RodadoVere":"n4","TIMEOUT":1,"FIRST":"","LAST":""})", true, "n4", 60, "|"},
        {R"({"RodadoVere":"n5","TIMEOUT":1,"FIRST":"A\u0000b","LAST":"B"})", true, "n5", 60, ""},
        // No more of a name than the list keeps, counted in characters; a
        // control is a '?', a letter the fonts lack stays itself.
        {R"({"RodadoVere":"n6","TIMEOUT":1,"FIRST":")" + long_name + R"(","LAST":"L"})", true, "n6",
         60, std::string(16, 'n') + "|L"},
        {"{\"RodadoVere\":\"n7\",\"TIMEOUT\":1,\"FIRST\":\"Zo\xc3\xab\",\"LAST\":"
         "\"\xe6\x9d\x8e\\u0007\xf0\x9f\x98\x80\"}",
         true, "n7", 60, "Zo\xc3\xab|\xe6\x9d\x8e?\xf0\x9f\x98\x80"},
        {R"({"RodadoVere":"n8","TIMEOUT":1,"FIRST":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9","LAST":"x"})",
         true, "n8", 60, e_acute_16 + "|x"},
    };
    using alert = std::tuple<std::string, LPARAM, std::string>;
    std::vector<alert> expected;
    for (const payload_case &c : cases) {
        ASSERT_TRUE(mosquitto_fixture_publish(&broker, "cuptally/coffee", c.payload.data(),
                                              c.payload.size()));
        if (c.posts)
            expected.emplace_back(c.uid, c.seconds, c.names);
    }
    const std::string last = R"({"RodadoVere":"end","TIMEOUT":1})";
    ASSERT_TRUE(mosquitto_fixture_publish(&broker, "cuptally/coffee", last.data(), last.size()));
    expected.emplace_back("end", 60, "");
    ASSERT_TRUE(pump_until(
        [] { return !alerts_messages().empty() && alerts_messages().back().text == "end"; }));
    std::vector<alert> got;
    for (const alerts_seen &s : alerts_messages())
        if (s.msg == WM_COFFEE_ALERT)
            got.emplace_back(s.text, s.lparam, s.names);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(count(WM_COFFEE_CANCEL), 0);
}

TEST_F(coffee_test, missing_timeout_means_ten_minutes) {
    elvin_notification_t n = elvin_notification_decode(R"({"RodadoVere":"jdoe","X":1})", 27);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(coffee_timeout_cb(nullptr, nullptr, n, 0, nullptr, nullptr), 1);
    elvin_notification_free(n, nullptr);
    n = elvin_notification_decode(R"({"X":1})", 7);
    EXPECT_EQ(coffee_timeout_cb(nullptr, nullptr, n, 0, nullptr, nullptr), 1); // ignored
    EXPECT_EQ(coffee_cancel_cb(nullptr, nullptr, n, 0, nullptr, nullptr), 1);
    elvin_notification_free(n, nullptr);
    n = elvin_notification_decode(R"({"RodadoVere":1,"TIMEOUT":1,"CANCEL":1})", 40);
    EXPECT_EQ(coffee_timeout_cb(nullptr, nullptr, n, 0, nullptr, nullptr), 0); // failed read
    EXPECT_EQ(coffee_cancel_cb(nullptr, nullptr, n, 0, nullptr, nullptr), 0);
    elvin_notification_free(n, nullptr);
    platform_run_until_idle();
    ASSERT_EQ(count(WM_COFFEE_ALERT), 1);
    EXPECT_EQ(alerts_messages()[0].lparam, 600);
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"jdoe"});
}

TEST_F(coffee_test, two_kiosks_on_one_broker_see_each_others_drinkers) {
    start_bus();
    // A second kiosk's connection in the same process, posting to the same window.
    elvin_handle_t other = elvin_handle_alloc(app_state.bus_client, app_state.bus_error);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(elvin_handle_append_url(other, app_state.elvin_url, app_state.bus_error), 1);
    ASSERT_EQ(elvin_async_connect(other, bus_connect_cb, nullptr, app_state.bus_error), 1);
    ASSERT_TRUE(pump_until([] { return count(WM_BUS_CONNECTED) == 2; }));
    ASSERT_TRUE(pump_until([] { return count(WM_BUS_SUBSCRIBED) == 4; })); // both of kiosk one
    // on_bus_connected subscribed kiosk one again; subscribe kiosk two by hand.
    ASSERT_EQ(elvin_async_add_subscription(other, "require(RodadoVere) && require(TIMEOUT)",
                                           nullptr, 1, coffee_timeout_cb, nullptr, bus_subscribe_cb,
                                           nullptr, app_state.bus_error),
              1);
    ASSERT_TRUE(pump_until([] { return count(WM_BUS_SUBSCRIBED) == 5; }));
    alerts_messages().clear();

    ASSERT_EQ(notify_biff("jdoe", "John", "Doe", 600), 1);
    elvin_notification_t n = elvin_notification_alloc(app_state.bus_client, app_state.bus_error);
    elvin_notification_add_string(n, "RodadoVere", "amy", app_state.bus_error);
    elvin_notification_add_int32(n, "TIMEOUT", 5, app_state.bus_error);
    ASSERT_EQ(elvin_async_notify(other, n, 1, nullptr, app_state.bus_error), 1);
    elvin_notification_free(n, app_state.bus_error);
    ASSERT_TRUE(pump_until([] { return count(WM_COFFEE_ALERT) >= 6; }));
    int jdoe = 0, amy = 0;
    for (const alerts_seen &s : alerts_messages()) {
        jdoe += s.msg == WM_COFFEE_ALERT && s.text == "jdoe" && s.lparam == 600;
        amy += s.msg == WM_COFFEE_ALERT && s.text == "amy" && s.lparam == 300;
    }
    // Kiosk one subscribed twice over (two connect results), kiosk two once.
    EXPECT_EQ(jdoe, 3);
    EXPECT_EQ(amy, 3);
    // Two publishers: the broker may deliver either announcement first.
    std::vector<std::string> listed = drinker_uids();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"amy", "jdoe"}));
}

} // namespace
