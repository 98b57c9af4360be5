// A hostile bus: a flood of distinct ids through the real broker (the list,
// the queue and the rate stay bounded, every announcement is listed or
// counted, a reader's message still fits), new drinkers at the bucket's
// rate with the entry nearest to expiry making room, TIMEOUT values that
// make no sense, re-announcements, and the report of what was dropped.
#include "alerts_fixture.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using flood_test = alerts_fixture;

constexpr const char *TOPIC = "cuptally/coffee";

std::string announcement(const std::string &uid, long long minutes) {
    return R"({"RodadoVere":")" + uid + R"(","TIMEOUT":)" + std::to_string(minutes) + "}";
}

std::string numbered(const char *prefix, int n) {
    char uid[16];
    snprintf(uid, sizeof uid, "%s%05d", prefix, n);
    return uid;
}

// The counts in "Elvin: notifications dropped: N" texts.
long long dropped_in(const std::vector<std::string> &texts, int *reports = nullptr) {
    long long sum = 0;
    int n = 0;
    for (const std::string &t : texts) {
        unsigned count = 0;
        if (sscanf(t.c_str(), "Elvin: notifications dropped: %u", &count) == 1) {
            sum += count;
            n++;
        }
    }
    if (reports != nullptr)
        *reports = n;
    return sum;
}

long long refused_by_queue() {
    long long sum = 0;
    for (const alerts_seen &s : alerts_messages())
        if (s.msg == WM_BUS_DROPPED)
            sum += static_cast<long long>(s.wparam);
    return sum;
}

TEST_F(flood_test, fifty_thousand_distinct_ids_keep_list_queue_and_rate_bounded) {
    start_bus();
    shown();
    alerts_messages().clear();
    alerts_sounds().clear();

    constexpr int N = 50000;
    std::vector<std::string> payloads;
    for (int i = 0; i < N; i++)
        payloads.push_back(announcement(numbered("f", i), 10));
    std::atomic<bool> published{false};
    std::thread publisher(
        [&] { published = mosquitto_fixture_publish_many(&broker, TOPIC, payloads); });

    // Nothing is handled meanwhile: the bus fills its share of the queue and
    // no more, and a message of the reader's still fits.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (platform_queue_length() < BUS_QUEUE_LIMIT && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(platform_queue_length(), BUS_QUEUE_LIMIT);
    BOOL reader_posted = FALSE;
    std::thread reader([&] { reader_posted = PostMessageW(window, WM_READER_ERROR, 258, 0); });
    reader.join();
    EXPECT_TRUE(reader_posted);
    size_t most = 0;
    for (int i = 0; i < 20; i++) {
        most = std::max(most, platform_queue_length());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    publisher.join();
    ASSERT_TRUE(published);
    most = std::max(most, platform_queue_length());
    // The bus's bound, its one notice and the reader's message.
    EXPECT_LE(most, BUS_QUEUE_LIMIT + 2);

    // Every announcement is handled or counted as refused by the queue.
    ASSERT_TRUE(pump_until(
        [] { return count(WM_COFFEE_ALERT) + refused_by_queue() == static_cast<long long>(N); },
        120000))
        << count(WM_COFFEE_ALERT) << " handled, " << refused_by_queue() << " refused";
    EXPECT_GT(refused_by_queue(), 0);
    EXPECT_EQ(count(WM_READER_ERROR), 1);

    // The clock stood still: the bucket's four, in the order announced, each
    // with one look-up and one sound.
    EXPECT_EQ(drinker_uids(), (std::vector<std::string>{"f00000", "f00001", "f00002", "f00003"}));
    EXPECT_STREQ(drinker("f00000")->first, "");
    EXPECT_EQ(alerts_sounds().size(), ANNOUNCE_BURST);

    // Everything else is reported, once at first and then at most once per
    // period with what came since.
    int reports = 0;
    long long reported = dropped_in(shown(), &reports);
    EXPECT_EQ(reports, 1);
    vclock_advance(DROP_REPORT_PERIOD_MS);
    reported += dropped_in(shown());
    vclock_advance(DROP_REPORT_PERIOD_MS);
    EXPECT_EQ(dropped_in(shown(), &reports), 0);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(reported, N - static_cast<long long>(ANNOUNCE_BURST));
}

TEST_F(flood_test, new_drinkers_come_at_the_bucket_rate_and_the_nearest_expiry_makes_room) {
    // Four at once; the rest of a burst is dropped.
    for (int i = 0; i < 10; i++)
        announce(numbered("n", i).c_str(), 600);
    std::vector<std::string> expected = {"n00000", "n00001", "n00002", "n00003"};
    EXPECT_EQ(drinker_uids(), expected);
    // Then one every half second. One of them holds a minute only.
    for (int k = 4; k < static_cast<int>(DRINKERS_MAX); k++) {
        vclock_advance(ANNOUNCE_REFILL_MS);
        std::string uid = numbered("n", 100 + k);
        announce(uid.c_str(), k == 10 ? 60 : 600);
        announce(numbered("x", k).c_str(), 600); // no token left for it
        expected.push_back(uid);
    }
    ASSERT_EQ(drinker_uids(), expected);
    EXPECT_EQ(alerts_sounds().size(), DRINKERS_MAX);

    // A renewal needs no token: the oldest now holds longest.
    announce("n00000", 1200);
    EXPECT_EQ(alerts_sounds().size(), DRINKERS_MAX);

    // The list is full: the one that runs out first makes room, not the oldest;
    // of several that run out together, the one listed first.
    vclock_advance(ANNOUNCE_REFILL_MS);
    announce("new1", 600);
    vclock_advance(ANNOUNCE_REFILL_MS);
    announce("new2", 600);
    expected.erase(std::find(expected.begin(), expected.end(), "n00110"));
    expected.erase(std::find(expected.begin(), expected.end(), "n00001"));
    expected.push_back("new1");
    expected.push_back("new2");
    EXPECT_EQ(drinker_uids(), expected);
    EXPECT_EQ(app_state.drinkers_index.count, DRINKERS_MAX);

    // The index follows the list: withdrawals and expiries find their entry.
    on_coffee_cancel("n00002");
    expected.erase(std::find(expected.begin(), expected.end(), "n00002"));
    EXPECT_EQ(drinker_uids(), expected);
    vclock_advance(600000);
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"n00000"});
    vclock_advance(600000);
    EXPECT_TRUE(drinker_uids().empty());
    EXPECT_EQ(app_state.drinkers_index.count, 0u);
    // Nothing but the reports of the 34 dropped (no "KillTimer failed").
    std::vector<std::string> texts = shown();
    int reports = 0;
    EXPECT_EQ(dropped_in(texts, &reports), 34);
    EXPECT_EQ(reports, static_cast<int>(texts.size()));
}

TEST_F(flood_test, timeouts_outside_an_hour_are_refused_or_cut_and_renewals_cost_nothing) {
    start_bus();
    shown();
    alerts_sounds().clear();
    ASSERT_TRUE(mosquitto_fixture_publish_many(
        &broker, TOPIC,
        {announcement("zero", 0), announcement("neg", -1), announcement("long", 71583),
         announcement("huge", 2147483647), announcement("jdoe", 10)}));
    ASSERT_TRUE(pump_until([] { return count(WM_COFFEE_ALERT) == 3; }));
    EXPECT_EQ(drinker_uids(), (std::vector<std::string>{"long", "huge", "jdoe"}));
    EXPECT_EQ(alerts_sounds().size(), 3u);
    ASSERT_TRUE(pump_names()); // the names come from the accounts thread

    // Re-announced later, while the database has another name for jdoe: the
    // entry is renewed without a look-up or a sound; a TIMEOUT of 0 for a
    // listed user is refused like any other and changes nothing.
    ASSERT_TRUE(mariadb_exec(database, "UPDATE user SET first = 'Jack' WHERE uid = 'jdoe'"));
    vclock_advance(5 * 60000);
    ASSERT_TRUE(mosquitto_fixture_publish_many(
        &broker, TOPIC,
        {announcement("jdoe", 30), announcement("jdoe", 0), announcement("long", 1)}));
    ASSERT_TRUE(pump_until([] { return count(WM_COFFEE_ALERT) == 5; }));
    EXPECT_EQ(alerts_sounds().size(), 3u);
    EXPECT_STREQ(drinker("jdoe")->first, "John");
    EXPECT_EQ(drinker_uids(), (std::vector<std::string>{"long", "huge", "jdoe"}));

    vclock_advance(60000); // "long" was renewed for a minute
    EXPECT_EQ(drinker_uids(), (std::vector<std::string>{"huge", "jdoe"}));
    vclock_advance(29 * 60000 - 1); // jdoe: 30 minutes from the renewal
    EXPECT_EQ(drinker_uids(), (std::vector<std::string>{"huge", "jdoe"}));
    vclock_advance(1);
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"huge"});
    vclock_advance(25 * 60000 - 1); // "huge": the hour from its announcement
    EXPECT_EQ(drinker_uids(), std::vector<std::string>{"huge"});
    vclock_advance(1);
    EXPECT_TRUE(drinker_uids().empty());
    EXPECT_TRUE(shown().empty());
}

TEST_F(flood_test, dropped_notifications_are_reported_at_most_once_a_period) {
    bus_count_dropped(5);
    EXPECT_EQ(shown(), std::vector<std::string>{"Elvin: notifications dropped: 5"});
    bus_count_dropped(3);
    on_bus_dropped(4);
    EXPECT_TRUE(shown().empty());
    vclock_advance(DROP_REPORT_PERIOD_MS - 1);
    EXPECT_TRUE(shown().empty());
    vclock_advance(1);
    EXPECT_EQ(shown(), std::vector<std::string>{"Elvin: notifications dropped: 7"});
    // A quiet period ends the reports; the next drop is told at once.
    vclock_advance(DROP_REPORT_PERIOD_MS);
    EXPECT_TRUE(shown().empty());
    vclock_advance(5 * DROP_REPORT_PERIOD_MS);
    bus_count_dropped(1);
    EXPECT_EQ(shown(), std::vector<std::string>{"Elvin: notifications dropped: 1"});
    // Level 1: hidden at verbosity 0, and still counted no further.
    app_state.verbosity = 0;
    vclock_advance(DROP_REPORT_PERIOD_MS);
    bus_count_dropped(2);
    vclock_advance(DROP_REPORT_PERIOD_MS);
    EXPECT_TRUE(shown().empty());
}

} // namespace
