// Unknown tags told on the bus: the notice and its topic, a tag held again
// and again told once in a while, many tags held to the reader told only as
// fast as their bucket allows, and nothing kept back for a reconnect. The
// kiosk's own code on a real broker, its clock virtual.
#include "alerts_fixture.h"
#include "elvin_recorder.h"

namespace {

using unknown_tag_test = alerts_fixture;

constexpr const char *TOPIC = "cuptally/coffee/unknown-tag";

std::string notice(const char *tag) {
    return std::string("msg {\"tag\":\"") + tag + "\"}";
}

// The notices seen, once the one for `last` has come: the broker keeps one
// publisher's messages on a topic in order, so nothing told before it is
// still on its way.
std::vector<std::string> seen_up_to(raw_subscriber *raw, const char *last) {
    EXPECT_TRUE(raw->seen.wait_for(notice(last)));
    std::vector<std::string> seen;
    for (const std::string &s : raw->seen.snapshot())
        if (s != "subscribed")
            seen.push_back(s);
    raw->seen.clear();
    return seen;
}

TEST_F(unknown_tag_test, a_tag_is_told_as_a_decimal_string_on_its_own_topic) {
    start_bus();
    raw_subscriber raw;
    raw_subscriber announcements;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, TOPIC));
    ASSERT_TRUE(raw_subscribe(&announcements, broker.port, "cuptally/coffee"));
    EXPECT_EQ(notify_unknown_tag(18446744073709551615u), 1);
    EXPECT_EQ(notify_unknown_tag(0), 1);
    EXPECT_EQ(seen_up_to(&raw, "0"),
              (std::vector<std::string>{notice("18446744073709551615"), notice("0")}));
    // Nothing on the announcements' topic: the kiosk lists nobody for it.
    ASSERT_EQ(notify_biff("jdoe", nullptr, nullptr, 600), 1);
    EXPECT_TRUE(announcements.seen.wait_for(R"(msg {"RodadoVere":"jdoe","TIMEOUT":10})"));
    EXPECT_EQ(announcements.seen.snapshot().size(), 2u); // "subscribed" and jdoe
    raw_release(&raw);
    raw_release(&announcements);
}

TEST_F(unknown_tag_test, the_topic_follows_the_kiosks_own) {
    start_bus("office/hall");
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, "office/hall/unknown-tag"));
    EXPECT_EQ(notify_unknown_tag(4243), 1);
    EXPECT_EQ(seen_up_to(&raw, "4243"), std::vector<std::string>{notice("4243")});
    raw_release(&raw);
}

TEST_F(unknown_tag_test, a_tag_held_again_and_again_is_told_once_in_five_seconds) {
    start_bus();
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, TOPIC));
    struct step {
        int64_t advance_ms; // before the arrival
        uint64_t tag;
        int told;
    };
    const step steps[] = {
        {0, 4243, 1},   {500, 4243, 0}, {4000, 4243, 0}, // lifted and held within 5 s
        {0, 77, 1},                                      // another tag is not held back
        {499, 4243, 0}, {1, 4243, 1},                    // 5 s after it was told
        {1000, 77, 0},  {4000, 77, 1},
    };
    for (const step &s : steps) {
        vclock_advance(s.advance_ms);
        EXPECT_EQ(notify_unknown_tag(s.tag), s.told) << "tag " << s.tag;
    }
    EXPECT_EQ(notify_unknown_tag(9), 1);
    EXPECT_EQ(seen_up_to(&raw, "9"),
              (std::vector<std::string>{notice("4243"), notice("77"), notice("4243"), notice("77"),
                                        notice("9")}));
    raw_release(&raw);
}

TEST_F(unknown_tag_test, many_tags_are_told_four_at_once_then_one_a_second) {
    start_bus();
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, TOPIC));
    std::vector<int> told;
    for (uint64_t tag = 1; tag <= 6; tag++)
        told.push_back(notify_unknown_tag(tag));
    EXPECT_EQ(told, (std::vector<int>{1, 1, 1, 1, 0, 0}));
    vclock_advance(999);
    EXPECT_EQ(notify_unknown_tag(7), 0);
    vclock_advance(1);
    EXPECT_EQ(notify_unknown_tag(8), 1);
    EXPECT_EQ(notify_unknown_tag(9), 0);
    // Tags refused by the bucket are told at their next arrival.
    vclock_advance(1000);
    EXPECT_EQ(notify_unknown_tag(5), 1);
    EXPECT_EQ(seen_up_to(&raw, "5"),
              (std::vector<std::string>{notice("1"), notice("2"), notice("3"), notice("4"),
                                        notice("8"), notice("5")}));
    raw_release(&raw);
}

TEST_F(unknown_tag_test, a_tag_held_while_the_bus_is_away_is_never_told) {
    start_bus();
    alerts_messages().clear();
    mosquitto_fixture_stop(&broker);
    ASSERT_TRUE(pump_until([] { return count_status("Elvin: connection lost") == 1; }));
    EXPECT_EQ(notify_unknown_tag(4243), 0);
    ASSERT_TRUE(mosquitto_fixture_start(&broker));
    ASSERT_TRUE(pump_until([] { return count_status("Elvin: connected") == 1; }, 15000));
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, TOPIC));
    // The tag was not told, so it is no repeat now.
    EXPECT_EQ(notify_unknown_tag(4243), 1);
    EXPECT_EQ(seen_up_to(&raw, "4243"), std::vector<std::string>{notice("4243")});
    raw_release(&raw);
}

} // namespace
