// The installed kiosk with the readers an office already has: a PC/SC
// reader through a real pcscd with the virtual reader and the simulator's
// card on it, and a keyboard reader played by the simulator. A touch
// charges the one whose tag is at the reader and nobody once it has left;
// the ledger holds exactly the sales told with the cash sound.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/pcscd_fixture.h"
#include "fixtures/reader_sim.h"

namespace {

const char CASH[] = "^sound: \\\\Sounds\\\\cash\\.wav$";
const char NOBODY[] = "^status: No user to debit$";

class Readers : public ::testing::Test {
  protected:
    kiosk k;
    reader_sim sim;
    pcscd_fixture pcscd;

    void TearDown() override {
        if (HasFailure())
            fprintf(stderr, "kiosk's standard error:\n%s", kiosk_log(&k).c_str());
        kiosk_release(&k);
        reader_sim_stop(&sim);
        pcscd_fixture_release(&pcscd);
    }

    // The root, the demo database (and tag 0x04A1B2C3D4E5F6, a 7-byte UID,
    // for jdoe) and the broker; the reader is the test's.
    void prepare() {
        ASSERT_TRUE(kiosk_prepare(&k));
        kiosk_sim_stop(&k); // the serial reader's simulator: not this test's reader
        ASSERT_TRUE(mariadb_exec(k.db, "INSERT INTO tag VALUES (1303689068602870, 'jdoe')"));
        before = mariadb_query_value(k.db, "SELECT MAX(id) FROM transaction");
    }

    void start(const std::string &reader_lines, const std::string &ready) {
        kiosk_write_config(&k, kiosk_config(&k) + reader_lines);
        ASSERT_TRUE(kiosk_start(&k));
        ASSERT_GE(kiosk_wait_line(&k, "^status: Cuptally 1\\.0a2$", 0), 0);
        ASSERT_GE(kiosk_wait_line(&k, ready, 0), 0);
    }

    void reader(const std::string &command) {
        ASSERT_EQ(reader_sim_send(&sim, command), "ok") << command;
    }

    // A touch and the line that answers it, after the mark.
    void touch_expect(const char *answer) {
        size_t mark = kiosk_mark(&k);
        ASSERT_EQ(kiosk_touch(&k), 0);
        ASSERT_GE(kiosk_wait_line(&k, answer, mark), 0) << answer;
    }

    void greet(const std::string &command, const std::string &uid) {
        size_t mark = kiosk_mark(&k);
        reader(command);
        ASSERT_GE(kiosk_wait_line(&k, "^status: added: " + uid + " ", mark), 0) << uid;
    }

    void leave(const std::string &command, const std::string &uid) {
        size_t mark = kiosk_mark(&k);
        reader(command);
        ASSERT_GE(kiosk_wait_line(&k, "^status: removed: " + uid + " ", mark), 0) << uid;
    }

    // The kiosk's sales, in their order.
    std::string sales() {
        return mariadb_query_value(k.db, "SELECT GROUP_CONCAT(uid ORDER BY id) FROM transaction "
                                         "WHERE sale > 0 AND id > " +
                                             before);
    }

    std::string before; // the ledger's last row before the test
};

TEST_F(Readers, PcscATouchChargesTheCardOnTheReaderAndNobodyOnceItIsOff) {
    if (std::string why = pcscd_fixture_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_TRUE(pcscd_fixture_start(&pcscd)) << pcscd_fixture_log(&pcscd);
    ASSERT_TRUE(reader_card_start(&sim, k.root, pcscd.port));
    // The kiosk finds pcscd's socket where the fixture's environment says.
    ASSERT_NO_FATAL_FAILURE(
        start("reader pcsc\n", "^status: PC/SC reader: Cuptally Virtual Reader 00 00$"));

    ASSERT_NO_FATAL_FAILURE(greet("add 1001", "jdoe"));
    ASSERT_NO_FATAL_FAILURE(touch_expect(CASH));
    ASSERT_NO_FATAL_FAILURE(leave("remove", "jdoe"));
    ASSERT_NO_FATAL_FAILURE(touch_expect(NOBODY));

    ASSERT_NO_FATAL_FAILURE(greet("add 2147483649", "asmith"));
    ASSERT_NO_FATAL_FAILURE(touch_expect(CASH));
    ASSERT_NO_FATAL_FAILURE(leave("remove", "asmith"));

    // A 7-byte UID is the tag of the database, all 64 bits of it.
    ASSERT_NO_FATAL_FAILURE(greet("add 0x04A1B2C3D4E5F6", "jdoe"));
    ASSERT_NO_FATAL_FAILURE(touch_expect(CASH));
    ASSERT_NO_FATAL_FAILURE(leave("remove", "jdoe"));
    ASSERT_NO_FATAL_FAILURE(touch_expect(NOBODY));

    EXPECT_EQ(sales(), "jdoe,asmith,jdoe");
    EXPECT_EQ(kiosk_stop(&k), 0);
}

// A keyboard reader says nothing when the tag leaves: the tag is held, the
// sale told ends the hold, so that the next touch charges nobody; another
// tag replaces the one held; a device pulled out empties the field and is
// taken again when it is back.
TEST_F(Readers, KeyboardASaleEndsTheHoldAndANewTagReplacesTheOld) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_TRUE(reader_keyboard_start(&sim, k.root));
    ASSERT_NO_FATAL_FAILURE(start("reader hid:" + sim.link + "\nreader-hold 600\n",
                                  "^status: Keyboard reader: " + sim.link + "$"));

    size_t mark = kiosk_mark(&k);
    ASSERT_NO_FATAL_FAILURE(greet("add 1001", "jdoe"));
    ASSERT_NO_FATAL_FAILURE(touch_expect(CASH));
    ASSERT_GE(kiosk_wait_line(&k, "^status: removed: jdoe ", mark), 0);
    ASSERT_NO_FATAL_FAILURE(touch_expect(NOBODY));

    ASSERT_NO_FATAL_FAILURE(greet("add 1001", "jdoe"));
    mark = kiosk_mark(&k);
    ASSERT_NO_FATAL_FAILURE(greet("add 1002", "asmith"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: removed: jdoe ", mark), 0);
    ASSERT_NO_FATAL_FAILURE(touch_expect(CASH));

    ASSERT_NO_FATAL_FAILURE(greet("add 1003", "bnew"));
    mark = kiosk_mark(&k);
    reader("unplug");
    ASSERT_GE(kiosk_wait_line(&k, "^status: Keyboard reader unavailable: 1167$", mark), 0);
    ASSERT_GE(kiosk_wait_line(&k, "^status: removed: bnew ", mark), 0);
    ASSERT_NO_FATAL_FAILURE(touch_expect(NOBODY));
    mark = kiosk_mark(&k);
    reader("plug");
    ASSERT_GE(kiosk_wait_line(&k, "^status: Keyboard reader: " + sim.link + "$", mark), 0);
    ASSERT_NO_FATAL_FAILURE(greet("add 1003", "bnew"));

    EXPECT_EQ(sales(), "jdoe,asmith");
    EXPECT_EQ(kiosk_stop(&k), 0);
}

} // namespace
