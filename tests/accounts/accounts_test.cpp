// The statements against a real server: tag and user look-ups, the
// statistics of a user, the sale row with its key, settling, and escaping of
// every text.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "accounts/accounts.h"
#include "accounts/sale_helper.h"
#include "fixtures/mariadb_fixture.h"
#include "platform/seam.h"
#include "state/app_state.h"

namespace {

constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull; // 1970-01-01 in FILETIME
constexpr uint64_t PER_SECOND = 10000000;

class Accounts : public ::testing::Test {
  protected:
    void SetUp() override {
        db = mariadb_create_database();
        ASSERT_FALSE(db.empty());
        ASSERT_EQ(mariadb_connect_app(db), 0u);
    }
    void TearDown() override {
        mariadb_disconnect_app();
        vclock_disable();
    }
    void sql(const std::string &text) {
        ASSERT_TRUE(mariadb_exec(db, text));
    }
    std::string value(const std::string &text) {
        return mariadb_query_value(db, text);
    }
    // An entry filled with a pattern, to see what a call leaves alone.
    static user_entry marked_entry() {
        user_entry e;
        memset(&e, 0x5a, sizeof e);
        return e;
    }
    std::string db;
};

TEST_F(Accounts, LookupTagFillsTheOwnerAndLeavesTheRest) {
    sql("INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
        "INSERT INTO tag VALUES (1001, 'jdoe')");
    user_entry e = marked_entry();
    user_entry before = e;
    ASSERT_EQ(accounts_lookup_tag(accounts_main_link(), 1001, &e), 0u);
    EXPECT_STREQ(e.uid, "jdoe");
    EXPECT_STREQ(e.first, "John");
    EXPECT_STREQ(e.last, "Doe");
    EXPECT_EQ(e.tag, 1001u);
    EXPECT_EQ(e.next, before.next);
    EXPECT_EQ(e.timer_id, before.timer_id);
}

// Rows that give no chargeable user: the entry stays as it was.
TEST_F(Accounts, LookupTagNotFoundLeavesTheEntryUntouched) {
    sql("ALTER TABLE user MODIFY uid VARCHAR(32) NOT NULL;"
        "ALTER TABLE tag MODIFY uid VARCHAR(32) NOT NULL;"
        "INSERT INTO user VALUES ('waytoolongid', 'Long', 'Id');"
        "INSERT INTO tag VALUES (7, 'nobody'), (8, 'waytoolongid')");
    struct {
        uint64_t tag;
        const char *why;
    } cases[] = {
        {1001, "no tag row"},
        {7, "tag whose user has no row (NULL uid)"},
        {8, "user id longer than the entry holds"},
    };
    for (const auto &c : cases) {
        user_entry e = marked_entry();
        user_entry before = e;
        EXPECT_EQ(accounts_lookup_tag(accounts_main_link(), c.tag, &e), 1168u) << c.why;
        EXPECT_EQ(memcmp(&e, &before, sizeof e), 0) << c.why;
    }
}

TEST_F(Accounts, LookupTagNamesNullEmptyAndCut) {
    sql("INSERT INTO user VALUES ('guest', NULL, NULL), "
        "('mm', 'Maximiliane-Charlotte', 'Mustermann-Luedenscheid'), "
        "('x', '1234567890123456', '');"
        "INSERT INTO tag VALUES (1, 'guest'), (2, 'mm'), (3, 'x')");
    struct {
        uint64_t tag;
        const char *uid, *first, *last;
    } cases[] = {
        {1, "guest", "", ""},
        {2, "mm", "Maximiliane-Char", "Mustermann-Luede"},
        {3, "x", "1234567890123456", ""},
    };
    for (const auto &c : cases) {
        user_entry e = marked_entry();
        ASSERT_EQ(accounts_lookup_tag(accounts_main_link(), c.tag, &e), 0u) << c.tag;
        EXPECT_STREQ(e.uid, c.uid);
        EXPECT_STREQ(e.first, c.first);
        EXPECT_STREQ(e.last, c.last);
    }
}

TEST_F(Accounts, LookupTagWritesAllSixtyFourBits) {
    sql("INSERT INTO user VALUES ('top', 'Top', 'Bit'), ('low', 'Low', 'Bit');"
        "INSERT INTO tag VALUES (18446744073709551615, 'top'), (2147483649, 'low')");
    user_entry e = {};
    ASSERT_EQ(accounts_lookup_tag(accounts_main_link(), 18446744073709551615ull, &e), 0u);
    EXPECT_STREQ(e.uid, "top");
    EXPECT_EQ(e.tag, 18446744073709551615ull);
    ASSERT_EQ(accounts_lookup_tag(accounts_main_link(), 2147483649ull, &e), 0u);
    EXPECT_STREQ(e.uid, "low");
}

TEST_F(Accounts, LookupUidComparesTheTextLiterally) {
    sql("INSERT INTO user VALUES ('jdoe', 'John', 'Doe'), ('o''brien', 'Pat', 'O''Brien'), "
        "('back\\\\', 'Back', 'Slash')");
    user_entry e = marked_entry();
    user_entry before = e;
    EXPECT_EQ(accounts_lookup_uid(accounts_main_link(), "jd'oe", &e), 1168u);
    EXPECT_EQ(accounts_lookup_uid(accounts_main_link(), "' OR '1'='1", &e), 1168u);
    EXPECT_EQ(accounts_lookup_uid(accounts_main_link(), "x' OR uid = 'jdoe", &e), 1168u);
    EXPECT_EQ(memcmp(&e, &before, sizeof e), 0);

    ASSERT_EQ(accounts_lookup_uid(accounts_main_link(), "o'brien", &e), 0u);
    EXPECT_STREQ(e.first, "Pat");
    EXPECT_STREQ(e.last, "O'Brien");
    EXPECT_EQ(memcmp(e.uid, before.uid, sizeof e.uid), 0); // the caller's field
    ASSERT_EQ(accounts_lookup_uid(accounts_main_link(), "back\\", &e), 0u);
    EXPECT_STREQ(e.first, "Back");
}

// A user id from the event bus may be any length; its escaped form needs
// more than the usual statement buffer.
TEST_F(Accounts, LookupUidWithAVeryLongIdIsNotFound) {
    std::string uid(1000, '\'');
    user_entry e = marked_entry();
    EXPECT_EQ(accounts_lookup_uid(accounts_main_link(), uid.c_str(), &e), 1168u);
    uid = std::string(300, 'a') + "' OR '1'='1";
    sql("INSERT INTO user VALUES ('a', 'A', 'A')");
    EXPECT_EQ(accounts_lookup_uid(accounts_main_link(), uid.c_str(), &e), 1168u);
}

user_entry entry_for(const char *uid) {
    user_entry e = {};
    strncpy(e.uid, uid, sizeof e.uid - 1);
    return e;
}

TEST_F(Accounts, StatsOfAUserWithoutRowsAreZero) {
    user_entry e = entry_for("jdoe");
    user_stats s = {12.5, 7, 99};
    ASSERT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 0u);
    EXPECT_EQ(s.balance, 0.0);
    EXPECT_EQ(s.cups_today, 0);
    EXPECT_EQ(s.last_cup, 0u);
}

// Balances count what is there: only payments is credit, only sales is
// debit; a user who never bought a cup has no last cup.
TEST_F(Accounts, StatsBalanceAndCupsToday) {
    sql("INSERT INTO transaction VALUES "
        "(0, NOW() - INTERVAL 3 DAY, 'payer', 10.00, NULL, NULL, 'admin'),"
        "(0, NOW() - INTERVAL 3 DAY, 'drinker', NULL, 0.50, NULL, 'Cuptally'),"
        "(0, NOW() - INTERVAL 3 DAY, 'drinker', NULL, 0.50, NULL, 'Cuptally'),"
        "(0, NOW() - INTERVAL 2 DAY, 'both', 5.00, NULL, NULL, 'admin'),"
        "(0, NOW() - INTERVAL 2 DAY, 'both', NULL, 0.50, NULL, 'Cuptally'),"
        "(0, NOW(), 'both', NULL, 0.50, NULL, 'Cuptally'),"
        "(0, NOW(), 'both', NULL, 0.75, NULL, 'Cuptally'),"
        "(0, NOW(), 'both', 2.00, NULL, NULL, 'admin')");
    struct {
        const char *uid;
        double balance;
        int32_t cups_today;
        bool has_last_cup;
    } cases[] = {
        {"payer", 10.0, 0, false},
        {"drinker", -1.0, 0, true},
        {"both", 5.25, 2, true}, // today's payment is no cup
    };
    for (const auto &c : cases) {
        user_entry e = entry_for(c.uid);
        user_stats s = {};
        ASSERT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 0u) << c.uid;
        EXPECT_DOUBLE_EQ(s.balance, c.balance) << c.uid;
        EXPECT_EQ(s.cups_today, c.cups_today) << c.uid;
        EXPECT_EQ(s.last_cup != 0, c.has_last_cup) << c.uid;
    }
}

// Every user's kept sums and latest cup agree with the ledger itself: their
// row in `balance` holds what summing and searching all their rows gives,
// and every user with rows has one. 0 when all agree.
const char *const KEPT_DISAGREE =
    "SELECT (SELECT COUNT(*) FROM balance b WHERE NOT ("
    "b.paid = (SELECT IFNULL(SUM(payment), 0) FROM transaction t WHERE t.uid = b.uid) AND "
    "b.spent = (SELECT IFNULL(SUM(sale), 0) FROM transaction t WHERE t.uid = b.uid) AND "
    "b.last_cup <=> (SELECT MAX(time) FROM transaction t WHERE t.uid = b.uid AND t.sale > 0)))"
    " + (SELECT COUNT(DISTINCT uid) FROM transaction WHERE uid NOT IN (SELECT uid FROM balance))";

// The ledger's triggers keep each user's sums and latest cup through
// inserts, corrections and deletions, whoever makes them; without the kept
// latest cup (a database from before it) or without the kept sums at all
// (older still, or one the kiosk may not read) the figures are searched
// and summed instead, with the same result.
TEST_F(Accounts, KeptFiguresAreTheSameAsSearchingTheLedger) {
    sql("INSERT INTO transaction VALUES "
        "(0, NOW() - INTERVAL 3 DAY, 'ann', 10.00, NULL, NULL, 'admin'),"
        "(0, NOW() - INTERVAL 2 DAY, 'ann', NULL, 0.50, NULL, 'Cuptally'),"
        "(0, NOW() - INTERVAL 1 DAY, 'ann', NULL, 0.50, NULL, 'Cuptally'),"
        "(0, NOW() - INTERVAL 1 DAY, 'ben', 4.00, NULL, NULL, 'admin'),"
        "(0, NOW() - INTERVAL 5 HOUR, 'cy', NULL, 0.50, NULL, 'Cuptally')");
    ASSERT_EQ(record_one_sale("ann", 0.75), 0u);
    ASSERT_EQ(record_one_sale("cy", 0.50), 0u);
    // A payment booked to the wrong person is moved, a sale taken back, and
    // the other's latest cup voided as the admin tool voids it.
    sql("UPDATE transaction SET uid = 'ann', payment = 5.00 WHERE uid = 'ben'");
    sql("DELETE FROM transaction WHERE uid = 'ann' AND sale = 0.75");
    sql("UPDATE transaction SET sale = 0 WHERE uid = 'cy' AND time > NOW() - INTERVAL 1 HOUR");
    EXPECT_EQ(value(KEPT_DISAGREE), "0");
    struct {
        const char *uid;
        double balance;
        int64_t last_cup_age_s; // -1: never
    } expected[] = {{"ann", 14.0, 86400}, {"ben", 0.0, -1}, {"cy", -0.5, 5 * 3600}};
    for (const char *drop :
         {"", "ALTER TABLE balance DROP COLUMN last_cup", "DROP TABLE balance"}) {
        if (drop[0] != 0)
            sql(drop);
        uint64_t now = 0;
        ASSERT_EQ(filetime_now(&now), 0u);
        for (const auto &c : expected) {
            user_entry e = entry_for(c.uid);
            user_stats st = {};
            ASSERT_EQ(accounts_get_stats(accounts_main_link(), &e, &st), 0u)
                << c.uid << " " << drop;
            EXPECT_DOUBLE_EQ(st.balance, c.balance) << c.uid << " " << drop;
            if (c.last_cup_age_s < 0) {
                EXPECT_EQ(st.last_cup, 0u) << c.uid << " " << drop;
                continue;
            }
            // A second either way: the clocks turn between the statements.
            int64_t age =
                static_cast<int64_t>(now - st.last_cup) / static_cast<int64_t>(PER_SECOND);
            EXPECT_NEAR(age, c.last_cup_age_s, 2) << c.uid << " " << drop;
        }
    }
}

// What other writers do to the ledger, row by row and in bulk: each step
// leaves every kept latest cup equal to the latest sale above 0 of its user.
TEST_F(Accounts, TheKeptLastCupFollowsEveryWriter) {
    const char *steps[] = {
        // Sales in any order of time, and payments after them.
        "INSERT INTO transaction VALUES (0, NOW() - INTERVAL 2 DAY, 'ann', NULL, 0.50, NULL, 'k'),"
        "(0, NOW() - INTERVAL 9 DAY, 'ann', NULL, 0.50, NULL, 'k'),"
        "(0, NOW() - INTERVAL 1 DAY, 'ann', 20.00, NULL, NULL, 'admin'),"
        "(0, NOW() - INTERVAL 3 DAY, 'ben', NULL, 0.50, NULL, 'k'),"
        "(0, NOW() - INTERVAL 3 DAY, 'ben', NULL, 0.50, NULL, 'k')",
        // Columns named, as the admin tool writes; a sale of nothing is no cup.
        "INSERT INTO transaction (time, uid, payment, sale, note, source) VALUES "
        "(NOW() - INTERVAL 1 HOUR, 'ann', NULL, 0.00, 'free', 'admin')",
        // The latest cup voided; one of two at the same time voided.
        "UPDATE transaction SET payment = IF(payment IS NULL, NULL, 0), sale = IF(sale IS NULL, "
        "NULL, 0) WHERE uid = 'ann' AND time > NOW() - INTERVAL 2 DAY - INTERVAL 1 MINUTE",
        "UPDATE transaction SET sale = 0 WHERE uid = 'ben' ORDER BY id LIMIT 1",
        // A cup moved in time, earlier and later; a note changed on the latest.
        "UPDATE transaction SET time = time - INTERVAL 30 DAY WHERE uid = 'ann' AND sale > 0",
        "UPDATE transaction SET time = NOW() + INTERVAL 1 DAY WHERE uid = 'ben' AND sale > 0",
        "UPDATE transaction SET note = 'checked' WHERE uid = 'ben'",
        // Rows moved to another user, as a rename does, then deleted.
        "UPDATE transaction SET uid = 'cy' WHERE uid = 'ben'",
        "DELETE FROM transaction WHERE uid = 'cy' AND sale > 0",
        "DELETE FROM transaction WHERE uid = 'ann' AND payment IS NULL ORDER BY time DESC LIMIT 1",
    };
    for (const char *step : steps) {
        sql(step);
        EXPECT_EQ(value(KEPT_DISAGREE), "0") << step;
    }
    ASSERT_EQ(record_one_sale("cy", 0.5), 0u);
    EXPECT_EQ(value(KEPT_DISAGREE), "0");
    EXPECT_EQ(value("SELECT last_cup > NOW() - INTERVAL 1 MINUTE FROM balance WHERE uid = 'cy'"),
              "1");
}

// The server measures the age; the kiosk subtracts it from its own clock,
// here a virtual one set a day ahead of the server's.
TEST_F(Accounts, StatsLastCupIsTheServersAgeOnTheKiosksClock) {
    sql("INSERT INTO transaction VALUES "
        "(0, NOW() - INTERVAL 1 HOUR, 'jdoe', NULL, 0.50, NULL, 'Cuptally'),"
        "(0, NOW() - INTERVAL 90 SECOND, 'jdoe', NULL, 0.50, NULL, 'Cuptally'),"
        "(0, NOW() - INTERVAL 10 SECOND, 'jdoe', 3.00, NULL, NULL, 'admin')");
    int64_t server_ms = std::stoll(value("SELECT UNIX_TIMESTAMP(NOW())")) * 1000;
    vclock_enable(server_ms + 86400000);
    uint64_t now = 0;
    ASSERT_EQ(filetime_now(&now), 0u);
    EXPECT_EQ(now, FILETIME_UNIX_EPOCH + static_cast<uint64_t>(server_ms + 86400000) * 10000);
    user_entry e = entry_for("jdoe");
    user_stats s = {};
    ASSERT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 0u);
    // 90 seconds, or 91 if the server's second turned between the statements.
    uint64_t age = now - s.last_cup;
    EXPECT_GE(age, 90 * PER_SECOND);
    EXPECT_LE(age, 91 * PER_SECOND);
}

TEST_F(Accounts, StatsEscapeTheUserId) {
    sql("INSERT INTO transaction VALUES "
        "(0, NOW(), 'o''b', 4.00, NULL, NULL, 'admin'),"
        "(0, NOW(), 'o''b', NULL, 0.50, NULL, 'Cuptally'),"
        "(0, NOW(), 'x', 100.00, NULL, NULL, 'admin')");
    user_entry e = entry_for("o'b");
    user_stats s = {};
    ASSERT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 0u);
    EXPECT_DOUBLE_EQ(s.balance, 3.5);
    EXPECT_EQ(s.cups_today, 1);
    e = entry_for("' OR '1");
    ASSERT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 0u);
    EXPECT_EQ(s.balance, 0.0);
    EXPECT_EQ(s.cups_today, 0);
}

TEST_F(Accounts, DebitRecordsOneSaleRow) {
    ASSERT_EQ(record_one_sale("jdoe", 0.5), 0u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"), "1");
    EXPECT_EQ(value("SELECT CONCAT_WS('|', uid, IFNULL(payment, 'NULL'), sale, "
                    "IFNULL(note, 'NULL'), source) FROM transaction"),
              "jdoe|NULL|0.50|NULL|Cuptally");
    EXPECT_EQ(value("SELECT ABS(TIMESTAMPDIFF(SECOND, time, NOW())) <= 2 FROM transaction"), "1");

    user_entry e = entry_for("jdoe");
    user_stats s = {};
    ASSERT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 0u);
    EXPECT_DOUBLE_EQ(s.balance, -0.5); // a sale without any payment is debit
    EXPECT_EQ(s.cups_today, 1);
    uint64_t now = 0;
    ASSERT_EQ(filetime_now(&now), 0u);
    EXPECT_LE(now - s.last_cup, 3 * PER_SECOND);
}

TEST_F(Accounts, DebitPriceHasTwoDecimals) {
    struct {
        double price;
        const char *written;
    } cases[] = {{0.5, "0.50"}, {1.0, "1.00"}, {0.333, "0.33"}, {2.499, "2.50"}, {0.0, "0.00"}};
    for (const auto &c : cases) {
        sql("DELETE FROM transaction");
        ASSERT_EQ(record_one_sale("jdoe", c.price), 0u) << c.price;
        EXPECT_EQ(value("SELECT sale FROM transaction"), c.written);
    }
}

TEST_F(Accounts, DebitWithoutAPriceRecordsNothing) {
    EXPECT_NE(record_one_sale("jdoe", std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_NE(record_one_sale("jdoe", std::numeric_limits<double>::infinity()), 0u);
    EXPECT_NE(record_one_sale("jdoe", 1e12), 0u); // more than the column holds
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"), "0");
}

TEST_F(Accounts, DebitEscapesTheUserId) {
    ASSERT_EQ(record_one_sale("o'b", 0.5), 0u);
    ASSERT_EQ(record_one_sale("a\\'", 0.5), 0u);
    EXPECT_EQ(value("SELECT GROUP_CONCAT(uid ORDER BY id SEPARATOR ' ') FROM transaction"),
              "o'b a\\'");
}

// Each sale's key sits beside its ledger row, written in the same
// transaction; the ledger row keeps its seven columns.
TEST_F(Accounts, ASaleWritesItsRowAndItsKeyTogether) {
    sale_record sale = sale_for("jdoe", 0.5);
    ASSERT_EQ(strlen(sale.key), SALE_KEY_DIGITS);
    EXPECT_EQ(strspn(sale.key, "0123456789abcdef"), SALE_KEY_DIGITS);
    ASSERT_EQ(accounts_record_sale(accounts_main_link(), &sale), 0u);
    EXPECT_EQ(sale.outcome, SALE_RECORDED);
    EXPECT_EQ(value("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                    "DATABASE() AND table_name = 'transaction'"),
              "7");
    EXPECT_EQ(value("SELECT CONCAT(t.uid, ' ', t.sale) FROM sale_key k JOIN transaction t ON "
                    "t.id = k.transaction_id WHERE k.sale_key = '" +
                    std::string(sale.key) + "'"),
              "jdoe 0.50");
    sale_record other = sale_for("jdoe", 0.5);
    EXPECT_STRNE(other.key, sale.key);
}

// What a journal of sales will rely on: a sale sent again with its key is
// recorded once, and a sale settled as not recorded can never be recorded
// afterwards. Settling is decisive however often it is asked.
TEST_F(Accounts, TheKeyDecidesResendsAndSettling) {
    sale_record recorded = sale_for("jdoe", 0.5);
    ASSERT_EQ(accounts_record_sale(accounts_main_link(), &recorded), 0u);
    sale_record again = recorded;
    EXPECT_EQ(accounts_record_sale(accounts_main_link(), &again), 0u);
    EXPECT_EQ(again.outcome, SALE_RECORDED);
    for (int i = 0; i < 2; i++) {
        sale_record settled = recorded;
        settled.outcome = SALE_UNKNOWN;
        EXPECT_EQ(accounts_settle_sale(accounts_main_link(), &settled), 0u);
        EXPECT_EQ(settled.outcome, SALE_RECORDED);
    }

    sale_record lost = sale_for("jdoe", 0.5); // never arrived at the server
    for (int i = 0; i < 2; i++) {
        sale_record settled = lost;
        EXPECT_EQ(accounts_settle_sale(accounts_main_link(), &settled), 0u);
        EXPECT_EQ(settled.outcome, SALE_NOT_RECORDED);
    }
    sale_record late = lost; // arriving after all
    accounts_record_sale(accounts_main_link(), &late);
    EXPECT_EQ(late.outcome, SALE_NOT_RECORDED);

    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM sale_key WHERE transaction_id IS NULL AND sale_key = '" +
                    std::string(lost.key) + "'"),
              "1");
}

TEST_F(Accounts, ASaleWithoutAValidKeyIsNotSent) {
    for (const char *key : {"", "0123", "0123456789ABCDEF0123456789abcdef",
                            "0123456789abcdef0123456789abcdeg", "' OR '1'='1"}) {
        sale_record sale = sale_for("jdoe", 0.5);
        snprintf(sale.key, sizeof sale.key, "%s", key);
        EXPECT_EQ(accounts_record_sale(accounts_main_link(), &sale),
                  static_cast<DWORD>(ERROR_INVALID_PARAMETER))
            << key;
        EXPECT_EQ(sale.outcome, SALE_NOT_RECORDED);
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"), "0");
}

TEST_F(Accounts, TheSaleKeysTableIsCheckedAtStart) {
    EXPECT_EQ(accounts_check_sale_keys(accounts_main_link()), 0u);
    sql("DROP TABLE sale_key");
    EXPECT_EQ(accounts_check_sale_keys(accounts_main_link()), 1146u);
    sale_record sale = sale_for("jdoe", 0.5);
    EXPECT_EQ(accounts_record_sale(accounts_main_link(), &sale), 1146u);
    EXPECT_EQ(sale.outcome, SALE_NOT_RECORDED);
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"), "0");
}

// A database made before sale keys (no sale_key table, ledger rows already
// there): the upgrade script adds the table and the account's right to it,
// leaves the ledger alone, and may be run again.
TEST_F(Accounts, TheUpgradeScriptAddsTheSaleKeys) {
    std::ifstream in(CUPTALLY_SOURCE_DIR "/db/upgrade-sale-key.sql");
    std::stringstream script;
    script << in.rdbuf();
    ASSERT_FALSE(script.str().empty());
    sql("DROP TABLE sale_key;"
        "INSERT INTO transaction VALUES (0, NOW(), 'jdoe', NULL, 0.50, NULL, 'Cuptally');"
        "CREATE USER IF NOT EXISTS 'cuptally'@'%' IDENTIFIED BY 'upgrade-test'");
    ASSERT_NE(accounts_check_sale_keys(accounts_main_link()), 0u);
    for (int run = 0; run < 2; run++)
        sql(script.str());
    EXPECT_EQ(accounts_check_sale_keys(accounts_main_link()), 0u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM transaction"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM information_schema.table_privileges WHERE grantee = "
                    "\"'cuptally'@'%'\" AND table_schema = DATABASE() AND table_name = "
                    "'sale_key' AND privilege_type IN ('SELECT', 'INSERT')"),
              "2");
    ASSERT_EQ(record_one_sale("jdoe", 0.5), 0u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sale_key"), "1");
    sql("DROP USER 'cuptally'@'%'");
}

// A database whose `balance` keeps only the sums, with its old triggers and
// rows already there: the upgrade adds the latest cups, filled from the
// ledger, and the triggers that keep them; it may be run again.
TEST_F(Accounts, TheUpgradeScriptAddsTheKeptLastCup) {
    std::ifstream in(CUPTALLY_SOURCE_DIR "/db/upgrade-last-cup.sql");
    std::stringstream script;
    script << in.rdbuf();
    ASSERT_FALSE(script.str().empty());
    sql("ALTER TABLE balance DROP COLUMN last_cup;"
        "DROP TRIGGER transaction_balance_insert; DROP TRIGGER transaction_balance_update;"
        "DROP TRIGGER transaction_balance_delete;"
        "CREATE TRIGGER transaction_balance_insert AFTER INSERT ON transaction FOR EACH ROW "
        "INSERT INTO balance (uid, paid, spent) VALUES (NEW.uid, IFNULL(NEW.payment, 0), "
        "IFNULL(NEW.sale, 0)) ON DUPLICATE KEY UPDATE paid = paid + VALUES(paid), "
        "spent = spent + VALUES(spent);"
        "INSERT INTO transaction VALUES (0, NOW() - INTERVAL 2 DAY, 'ann', NULL, 0.50, NULL, 'k'),"
        "(0, NOW() - INTERVAL 1 DAY, 'ann', 5.00, NULL, NULL, 'admin'),"
        "(0, NOW() - INTERVAL 1 DAY, 'ben', 5.00, NULL, NULL, 'admin')");
    user_entry ann = entry_for("ann");
    user_stats before = {};
    ASSERT_EQ(accounts_get_stats(accounts_main_link(), &ann, &before), 0u);
    for (int run = 0; run < 2; run++)
        sql(script.str());
    EXPECT_EQ(value(KEPT_DISAGREE), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM balance WHERE last_cup IS NOT NULL"), "1");
    user_stats after = {};
    ASSERT_EQ(accounts_get_stats(accounts_main_link(), &ann, &after), 0u);
    EXPECT_DOUBLE_EQ(after.balance, before.balance);
    EXPECT_NEAR(static_cast<double>(after.last_cup), static_cast<double>(before.last_cup),
                2.0 * PER_SECOND);
    ASSERT_EQ(record_one_sale("ben", 0.5), 0u);
    sql("UPDATE transaction SET sale = 0 WHERE uid = 'ann'");
    EXPECT_EQ(value(KEPT_DISAGREE), "0");
}

TEST_F(Accounts, ServerErrorsComeBackAsTheirNumbers) {
    sql("DROP TABLE transaction");
    user_entry e = entry_for("jdoe");
    user_stats s = {};
    EXPECT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 1146u); // ER_NO_SUCH_TABLE
    EXPECT_EQ(record_one_sale("jdoe", 0.5), 1146u);
}

} // namespace
