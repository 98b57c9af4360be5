// The PC/SC back end against a real pcscd with Debian's virtual reader and
// the simulator's card on it: cards arriving and departing with their
// UIDs, UIDs it cannot report, pcscd stopped, restarted and started late,
// the reader taken away and brought back, and the reader chosen by name.
#include <thread>

#include "../fixtures/pcscd_fixture.h"
#include "../fixtures/reader_sim.h"
#include "reader_recorder.h"

namespace {

using namespace std::chrono_literals;

class pcsc_reader_test : public reader_recorder_test {
  protected:
    void SetUp() override {
        if (std::string why = pcscd_fixture_unavailable(); !why.empty())
            GTEST_SKIP() << why;
        reader_recorder_test::SetUp();
        root = reader_make_root();
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override {
        if (root.empty())
            return; // skipped
        reader_recorder_test::TearDown();
        reader_sim_stop(&card);
        pcscd_fixture_release(&pcscd);
        reader_remove_root(root);
    }

    // pcscd, the card's side and the thread on the first reader.
    void start_all(const char *word = "pcsc") {
        ASSERT_TRUE(pcscd_fixture_start(&pcscd)) << pcscd_fixture_log(&pcscd);
        ASSERT_TRUE(reader_card_start(&card, root, pcscd.port));
        start_thread(word);
        ASSERT_TRUE(wait_posted(news(READER_NEWS_PCSC_READY, 0, PCSCD_READER)));
    }

    void card_command(const std::string &line) {
        ASSERT_EQ(reader_sim_send(&card, line), "ok") << line;
    }

    std::string root;
    pcscd_fixture pcscd;
    reader_sim card;
};

struct card_step {
    const char *command;
    posted expected;
};

// Cards one after the other, each with its UID read as readers print it:
// 4 bytes, 7 bytes (a double-size UID), the high bit of a 4-byte one, 8.
TEST_F(pcsc_reader_test, cards_arrive_and_depart_with_their_uids) {
    start_all();
    const card_step steps[] = {
        {"add 1001", arrived(1001)},
        {"remove", departed(1001)},
        {"add 1002", arrived(1002)},
        {"remove", departed(1002)},
        {"add 0x04A1B2C3D4E5F6", arrived(0x04A1B2C3D4E5F6)},
        {"remove", departed(0x04A1B2C3D4E5F6)},
        {"add 2147483649", arrived(2147483649u)},
        {"remove", departed(2147483649u)},
        {"uid 0102030405060708", arrived(0x0102030405060708)},
        {"remove", departed(0x0102030405060708)},
    };
    std::vector<posted> expected;
    for (const card_step &s : steps) {
        SCOPED_TRACE(s.command);
        size_t from = recorded().size();
        card_command(s.command);
        ASSERT_TRUE(wait_posted(s.expected, from));
        expected.push_back(s.expected);
    }
    EXPECT_EQ(tag_messages(), expected);
    EXPECT_EQ(stop_thread(), 0u);
    EXPECT_FALSE(was_posted({WM_READER_STOPPED, 0, {}, 0, ""}));
}

// A UID longer than a tag holds, and a card that answers GET DATA with an
// error (a contact card, say), are said and never reported as a tag; the
// next good card is.
TEST_F(pcsc_reader_test, a_uid_it_cannot_report_is_said_and_no_tag_arrives) {
    start_all();
    card_command("uid 0102030405060708090A");
    ASSERT_TRUE(wait_posted(news(READER_NEWS_UID_TOO_LONG, 10)));
    card_command("remove");
    card_command("sw 6A81");
    card_command("add 1001");
    ASSERT_TRUE(wait_posted(news(READER_NEWS_NO_UID, 0x6A81)));
    card_command("remove");
    card_command("sw 9000");
    card_command("add 1003");
    ASSERT_TRUE(wait_posted(arrived(1003)));
    EXPECT_EQ(tag_messages(), std::vector<posted>{arrived(1003)});
}

// pcscd restarted under a card held to the reader: the card is on the
// reader afterwards, whether the restart was quick enough to keep it or it
// departed and arrived again; taking it off then departs it.
TEST_F(pcsc_reader_test, a_card_held_while_pcscd_restarts_is_there_after_it) {
    start_all();
    card_command("add 1001");
    ASSERT_TRUE(wait_posted(arrived(1001)));
    size_t from = recorded().size();
    ASSERT_TRUE(pcscd_fixture_restart(&pcscd, true)) << pcscd_fixture_log(&pcscd);
    ASSERT_TRUE(pump_until([&] { return news_posted(READER_NEWS_PCSC_NO_SERVICE, from); }));
    ASSERT_TRUE(wait_posted(news(READER_NEWS_PCSC_READY, 0, PCSCD_READER), from));
    // The card is read again after the reader is found: a swap taken for
    // the same card would show as nothing at all.
    std::this_thread::sleep_for(1500ms);
    card_command("remove");
    std::vector<posted> kept = {arrived(1001), departed(1001)};
    std::vector<posted> again = {arrived(1001), departed(1001), arrived(1001), departed(1001)};
    ASSERT_TRUE(pump_until([&] { return tag_messages() == kept || tag_messages() == again; }))
        << testing::PrintToString(tag_messages());
}

// pcscd stopped for longer than the reader's limit: the card departs, and
// arrives again when pcscd is back with the card still held.
TEST_F(pcsc_reader_test, pcscd_stopped_empties_the_field_until_it_is_back) {
    start_all();
    card_command("add 1001");
    ASSERT_TRUE(wait_posted(arrived(1001)));
    pcscd_fixture_stop(&pcscd);
    ASSERT_TRUE(wait_posted(departed(1001)));
    EXPECT_TRUE(news_posted(READER_NEWS_PCSC_NO_SERVICE));
    size_t from = recorded().size();
    ASSERT_TRUE(pcscd_fixture_restart(&pcscd, true)) << pcscd_fixture_log(&pcscd);
    ASSERT_TRUE(wait_posted(arrived(1001), from));
    EXPECT_TRUE(news_posted(READER_NEWS_PCSC_READY, from));
    EXPECT_EQ(stop_thread(), 0u);
}

// The reader taken away (pcscd runs on without it) and brought back: the
// card on it departs at once, the kiosk says it has no reader and waits;
// back, the reader is found again and the card arrives.
TEST_F(pcsc_reader_test, the_reader_removed_and_returned) {
    start_all();
    card_command("add 1001");
    ASSERT_TRUE(wait_posted(arrived(1001)));
    size_t from = recorded().size();
    ASSERT_TRUE(pcscd_fixture_restart(&pcscd, false)) << pcscd_fixture_log(&pcscd);
    ASSERT_TRUE(wait_posted(news(READER_NEWS_PCSC_NO_READER), from));
    ASSERT_TRUE(wait_posted(departed(1001), from));
    from = recorded().size();
    ASSERT_TRUE(pcscd_fixture_restart(&pcscd, true)) << pcscd_fixture_log(&pcscd);
    ASSERT_TRUE(wait_posted(news(READER_NEWS_PCSC_READY, 0, PCSCD_READER), from));
    ASSERT_TRUE(wait_posted(arrived(1001), from));
    EXPECT_EQ(tag_messages(), (std::vector<posted>{arrived(1001), departed(1001), arrived(1001)}));
}

// A kiosk that starts before pcscd waits for it, saying so.
TEST_F(pcsc_reader_test, a_kiosk_started_before_pcscd_waits_for_it) {
    ASSERT_TRUE(pcscd_fixture_prepare(&pcscd));
    start_thread("pcsc");
    ASSERT_TRUE(pump_until([] { return news_posted(READER_NEWS_PCSC_NO_SERVICE); }));
    ASSERT_TRUE(pcscd_fixture_restart(&pcscd, true)) << pcscd_fixture_log(&pcscd);
    ASSERT_TRUE(wait_posted(news(READER_NEWS_PCSC_READY, 0, PCSCD_READER)));
    ASSERT_TRUE(reader_card_start(&card, root, pcscd.port));
    card_command("add 4711");
    ASSERT_TRUE(wait_posted(arrived(4711)));
}

struct word_case {
    const char *word;
    posted expected;
};

// pcsc:WORD takes the first reader whose name holds WORD; a word no
// reader's name holds leaves the kiosk waiting for such a reader.
TEST_F(pcsc_reader_test, a_word_picks_the_reader_by_its_name) {
    ASSERT_TRUE(pcscd_fixture_start(&pcscd)) << pcscd_fixture_log(&pcscd);
    const word_case cases[] = {
        {"pcsc:Virtual", news(READER_NEWS_PCSC_READY, 0, PCSCD_READER)},
        {"pcsc:01", news(READER_NEWS_PCSC_READY, 0, "Cuptally Virtual Reader 00 01")},
        {"pcsc:ACR122U", news(READER_NEWS_PCSC_NO_READER, 0, "ACR122U")},
    };
    for (const word_case &c : cases) {
        SCOPED_TRACE(c.word);
        recorded().clear();
        app_state.running = 1;
        start_thread(c.word);
        EXPECT_TRUE(wait_posted(c.expected));
        stop_thread();
        reader_close(reader);
        reader = nullptr;
    }
}

} // namespace
