// The keyboard reader: the keys that make a tag number, the hold of a tag
// that says nothing when it leaves, and the back end through the
// platform's input devices, fed by the simulator's keyboard reader on the
// virtual clock: hold, renewal, replacement, a sale ending the hold, a
// device that goes away and comes back, lines that are no tag.
#include <linux/input-event-codes.h>

#include "../fixtures/reader_sim.h"
#include "platform/files.h"
#include "platform/input.h"
#include "reader/reader_backend.h"
#include "reader_recorder.h"

namespace {

// --- The line of keys ----------------------------------------------------------

struct key {
    uint16_t code;
    int32_t value;
};

constexpr key down(uint16_t code) {
    return {code, 1};
}
constexpr key up(uint16_t code) {
    return {code, 0};
}

struct line_case {
    const char *name;
    std::vector<key> keys;
    hid_line_result result; // at the last key
    uint64_t tag;
};

TEST(hid_line, digits_and_enter_make_a_tag_and_nothing_else_does) {
    const uint16_t ENTER = KEY_ENTER;
    const line_case cases[] = {
        {"number row",
         {down(KEY_1), up(KEY_1), down(KEY_0), down(KEY_0), down(KEY_1), down(ENTER)},
         HID_LINE_TAG,
         1001},
        {"keypad and its Enter",
         {down(KEY_KP4), down(KEY_KP7), down(KEY_KP1), down(KEY_KPENTER)},
         HID_LINE_TAG,
         471},
        {"leading zeros", {down(KEY_0), down(KEY_0), down(KEY_7), down(ENTER)}, HID_LINE_TAG, 7},
        {"shift and num lock pass",
         {down(KEY_NUMLOCK), down(KEY_LEFTSHIFT), down(KEY_5), up(KEY_LEFTSHIFT), down(ENTER)},
         HID_LINE_TAG,
         5},
        {"releases and repeats type nothing",
         {down(KEY_3), {KEY_3, 2}, up(KEY_3), down(ENTER)},
         HID_LINE_TAG,
         3},
        {"the largest tag",
         {down(KEY_1), down(KEY_8), down(KEY_4), down(KEY_4), down(KEY_6), down(KEY_7),
          down(KEY_4), down(KEY_4), down(KEY_0), down(KEY_7), down(KEY_3), down(KEY_7),
          down(KEY_0), down(KEY_9), down(KEY_5), down(KEY_5), down(KEY_1), down(KEY_6),
          down(KEY_1), down(KEY_5), down(ENTER)},
         HID_LINE_TAG,
         18446744073709551615u},
        {"one more is too long",
         {down(KEY_1), down(KEY_8), down(KEY_4), down(KEY_4), down(KEY_6), down(KEY_7),
          down(KEY_4), down(KEY_4), down(KEY_0), down(KEY_7), down(KEY_3), down(KEY_7),
          down(KEY_0), down(KEY_9), down(KEY_5), down(KEY_5), down(KEY_1), down(KEY_6),
          down(KEY_1), down(KEY_6), down(ENTER)},
         HID_LINE_BAD,
         0},
        {"a letter spoils the line",
         {down(KEY_1), down(KEY_A), down(KEY_2), down(ENTER)},
         HID_LINE_BAD,
         0},
        {"lost events spoil the line",
         {down(KEY_1), {INPUT_KEYS_DROPPED, 0}, down(KEY_2), down(ENTER)},
         HID_LINE_BAD,
         0},
        {"an empty line reads nothing", {down(ENTER)}, HID_LINE_NONE, 0},
        {"no Enter, no tag yet", {down(KEY_4), down(KEY_2)}, HID_LINE_NONE, 0},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        hid_line line = {};
        hid_line_result result = HID_LINE_NONE;
        uint64_t tag = 0;
        for (const key &k : c.keys)
            result = hid_line_key(&line, k.code, k.value, &tag);
        EXPECT_EQ(result, c.result);
        if (c.result == HID_LINE_TAG) {
            EXPECT_EQ(tag, c.tag);
        }
    }
    // After a bad line the next one starts clean.
    hid_line line = {};
    uint64_t tag = 0;
    hid_line_key(&line, KEY_A, 1, &tag);
    EXPECT_EQ(hid_line_key(&line, KEY_ENTER, 1, &tag), HID_LINE_BAD);
    hid_line_key(&line, KEY_9, 1, &tag);
    EXPECT_EQ(hid_line_key(&line, KEY_ENTER, 1, &tag), HID_LINE_TAG);
    EXPECT_EQ(tag, 9u);
}

// --- The hold ----------------------------------------------------------------------

TEST(hid_hold, a_read_holds_until_it_runs_out_renewed_replaced_or_sold) {
    constexpr DWORD HOLD = 10000;
    hid_hold h = {};
    EXPECT_EQ(hid_hold_left(&h, 0, 1000), 1000u);
    hid_hold_read(&h, 1001, 5000, HOLD);
    EXPECT_FALSE(hid_hold_expire(&h, 14999));
    EXPECT_EQ(hid_hold_left(&h, 14500, 1000), 500u);
    hid_hold_read(&h, 1001, 14000, HOLD); // renewed
    EXPECT_FALSE(hid_hold_expire(&h, 23999));
    EXPECT_TRUE(hid_hold_expire(&h, 24000));
    EXPECT_FALSE(h.held);

    hid_hold_read(&h, 1001, 0, HOLD);
    hid_hold_read(&h, 1002, 100, HOLD); // replaced
    EXPECT_EQ(h.tag, 1002u);
    hid_hold_sale(&h, 1001); // a sale for the one before
    EXPECT_TRUE(h.held);
    hid_hold_sale(&h, 1002);
    EXPECT_FALSE(h.held);

    // The tick count wraps after 49 days; a hold across it still runs out.
    hid_hold_read(&h, 7, 0xFFFFF000u, HOLD);
    EXPECT_FALSE(hid_hold_expire(&h, 0x00000100u));
    EXPECT_TRUE(hid_hold_expire(&h, 0xFFFFF000u + HOLD));
}

// --- The input device ----------------------------------------------------------------

struct open_case {
    const char *path;
    DWORD error;
};

// What is no keyboard is refused by what it is.
TEST(input_device, what_is_no_keyboard_is_refused) {
    const open_case cases[] = {
        {"/nonexistent/cuptally-event-kbd", ERROR_FILE_NOT_FOUND},
        {"/dev/null", ERROR_BAD_FORMAT}, // a character device, but no event device
        {"/etc/hostname", ERROR_BAD_FORMAT},
        {"/tmp", ERROR_BAD_FORMAT},
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.path);
        HANDLE device = nullptr;
        EXPECT_EQ(input_open(c.path, &device), c.error);
    }
}

// --- The back end on the virtual clock ---------------------------------------------

class hid_reader_test : public reader_recorder_test {
  protected:
    void SetUp() override {
        reader_recorder_test::SetUp();
        vclock_enable(1700000000000);
        app_state.reader_hold = 10;
        root = reader_make_root();
        ASSERT_FALSE(root.empty());
        ASSERT_TRUE(reader_keyboard_start(&sim, root));
        word = "hid:" + sim.link;
        start_thread(word.c_str());
        ASSERT_TRUE(wait_posted(news(READER_NEWS_HID_READY, 0, sim.link)));
    }

    void TearDown() override {
        reader_recorder_test::TearDown();
        vclock_disable();
        reader_sim_stop(&sim);
        reader_remove_root(root);
    }

    void type(const std::string &line) {
        ASSERT_EQ(reader_sim_send(&sim, line), "ok") << line;
    }

    // Everything the thread read so far has been handled and posted: two
    // lines that are no tag, each said in a step of its own.
    void settle() {
        for (int i = 0; i < 2; i++) {
            size_t from = recorded().size();
            type("type x");
            type("enter");
            ASSERT_TRUE(pump_until([&] { return news_posted(READER_NEWS_HID_NOT_A_TAG, from); }));
        }
    }

    std::string root;
    std::string word;
    reader_sim sim;
};

// A tag counts as present for reader-hold seconds after its read, renewed by
// every read of it; another tag replaces it at once.
TEST_F(hid_reader_test, a_read_holds_the_tag_renewed_and_replaced) {
    type("add 1001");
    ASSERT_TRUE(wait_posted(arrived(1001)));
    vclock_advance(6000);
    type("add 1001"); // renewed, 6 s after the read
    settle();
    vclock_advance(6000); // 12 s after the read, 6 after the renewal
    settle();
    size_t from = recorded().size();
    type("add 1002");
    ASSERT_TRUE(wait_posted(departed(1001), from));
    // One reading: the newcomer's arrival, then the departure it caused.
    EXPECT_EQ(tag_messages(from), (std::vector<posted>{arrived(1002), departed(1001)}));

    vclock_advance(9999);
    settle();
    EXPECT_EQ(tag_messages(from).size(), 2u) << "the hold ran out early";
    vclock_advance(1);
    ASSERT_TRUE(wait_posted(departed(1002), from));
    EXPECT_EQ(tag_messages(),
              (std::vector<posted>{arrived(1001), arrived(1002), departed(1001), departed(1002)}));
}

// A sale told for the tag ends its hold at once, so that the next at the
// kiosk is not charged to it; one for another tag ends nothing. The tag read
// again arrives afresh.
TEST_F(hid_reader_test, a_sale_ends_the_hold_of_its_tag_only) {
    type("add 1001");
    ASSERT_TRUE(wait_posted(arrived(1001)));
    reader_sale_ended(1002);
    settle();
    EXPECT_EQ(tag_messages(), std::vector<posted>{arrived(1001)});
    reader_sale_ended(1001);
    ASSERT_TRUE(wait_posted(departed(1001)));
    type("add 1001");
    ASSERT_TRUE(pump_until([] { return tag_messages().size() == 3; }));
    EXPECT_EQ(tag_messages(), (std::vector<posted>{arrived(1001), departed(1001), arrived(1001)}));
}

// A device that goes away is said, its tag departs after the reader's
// limit as a silent reader's does, and the device is opened again once it
// is back; the thread never ends for it.
TEST_F(hid_reader_test, a_device_that_goes_away_is_waited_for) {
    type("add 1001");
    ASSERT_TRUE(wait_posted(arrived(1001)));
    type("unplug");
    ASSERT_TRUE(
        wait_posted(news(READER_NEWS_HID_UNAVAILABLE, ERROR_DEVICE_NOT_CONNECTED, sim.link)));
    EXPECT_FALSE(was_posted(departed(1001)));
    vclock_advance(3000);
    ASSERT_TRUE(wait_posted(departed(1001)));
    // Still away at the next attempt: said again, with why.
    ASSERT_TRUE(wait_posted(news(READER_NEWS_HID_UNAVAILABLE, ERROR_FILE_NOT_FOUND, sim.link)));
    type("plug");
    size_t from = recorded().size();
    vclock_advance(2000);
    ASSERT_TRUE(wait_posted(news(READER_NEWS_HID_READY, 0, sim.link), from));
    type("add 1002");
    ASSERT_TRUE(wait_posted(arrived(1002), from));
    EXPECT_FALSE(was_posted({WM_READER_STOPPED, 0, {}, 0, ""}));
}

// Events the device lost spoil the line they fell into: no tag is made of
// what is left of it, and the next line reads well.
TEST_F(hid_reader_test, a_line_with_lost_events_is_no_tag) {
    type("type 10");
    type("drop");
    type("add 01");
    ASSERT_TRUE(pump_until([] { return news_posted(READER_NEWS_HID_NOT_A_TAG); }));
    type("add 1003");
    ASSERT_TRUE(wait_posted(arrived(1003)));
    EXPECT_EQ(tag_messages(), std::vector<posted>{arrived(1003)});
}

} // namespace
