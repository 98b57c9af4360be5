// The connection outlives the server's idle time-out, a restart and an
// outage; a sale is recorded once or reported as failed, never twice.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <mysql.h>

#include "accounts/accounts.h"
#include "accounts/sale_helper.h"
#include "fixtures/mariadb_fixture.h"
#include "state/app_state.h"

namespace {

class AccountsReconnect : public ::testing::Test {
  protected:
    void SetUp() override {
        db = mariadb_create_database();
        ASSERT_FALSE(db.empty());
        ASSERT_TRUE(mariadb_exec(db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                     "INSERT INTO tag VALUES (1001, 'jdoe')"));
    }
    void TearDown() override {
        mariadb_disconnect_app();
        mariadb_start(); // after an outage test
        mariadb_set_wait_timeout(28800);
    }
    std::string sales() {
        return mariadb_query_value(db, "SELECT COUNT(*) FROM transaction");
    }
    std::string db;
};

void expect_all_statements_work(int expected_sales_after, const std::string &db) {
    user_entry e = {};
    EXPECT_EQ(accounts_lookup_tag(accounts_main_link(), 1001, &e), 0u);
    EXPECT_STREQ(e.uid, "jdoe");
    EXPECT_EQ(accounts_lookup_uid(accounts_main_link(), "jdoe", &e), 0u);
    user_stats s = {};
    EXPECT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 0u);
    EXPECT_EQ(record_one_sale("jdoe", 0.5), 0u);
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM transaction"),
              std::to_string(expected_sales_after));
}

TEST_F(AccountsReconnect, EveryStatementWorksAfterARestart) {
    ASSERT_EQ(mariadb_connect_app(db), 0u);
    // Each kind of statement as the first one after a restart.
    using first_call = void (*)();
    first_call calls[] = {
        [] {
            user_entry e = {};
            EXPECT_EQ(accounts_lookup_tag(accounts_main_link(), 1001, &e), 0u);
        },
        [] {
            user_entry e = {};
            EXPECT_EQ(accounts_lookup_uid(accounts_main_link(), "jdoe", &e), 0u);
        },
        [] {
            user_entry e = {};
            strcpy(e.uid, "jdoe");
            user_stats s = {};
            EXPECT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 0u);
        },
        [] { EXPECT_EQ(record_one_sale("jdoe", 0.5), 0u); },
    };
    int expected = 0;
    for (first_call call : calls) {
        ASSERT_TRUE(mariadb_restart());
        int before = std::stoi(sales());
        call();
        expected = before + (call == calls[3] ? 1 : 0);
        EXPECT_EQ(sales(), std::to_string(expected));
    }
    expect_all_statements_work(expected + 1, db);
}

TEST_F(AccountsReconnect, ASaleAfterTheIdleTimeOutIsRecordedOnce) {
    ASSERT_TRUE(mariadb_set_wait_timeout(1));
    ASSERT_EQ(mariadb_connect_app(db), 0u);
    // The server drops the connection after one idle second.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(record_one_sale("jdoe", 0.5), 0u);
    EXPECT_EQ(sales(), "1");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    user_entry e = {};
    EXPECT_EQ(accounts_lookup_tag(accounts_main_link(), 1001, &e), 0u);
    user_stats s = {};
    EXPECT_EQ(accounts_get_stats(accounts_main_link(), &e, &s), 0u);
    EXPECT_EQ(s.cups_today, 1);
}

TEST_F(AccountsReconnect, AnOutageFailsCleanlyAndRecoversWithoutAPerson) {
    ASSERT_EQ(mariadb_connect_app(db), 0u);
    mariadb_stop();
    user_entry e = {};
    strcpy(e.uid, "jdoe");
    user_stats s = {};
    // Twice each: the second call finds the record left by a failed reconnect.
    for (int i = 0; i < 2; i++) {
        EXPECT_NE(accounts_lookup_tag(accounts_main_link(), 1001, &e), 0u);
        EXPECT_NE(accounts_lookup_uid(accounts_main_link(), "jdoe", &e), 0u);
        EXPECT_NE(accounts_get_stats(accounts_main_link(), &e, &s), 0u);
        EXPECT_NE(record_one_sale("jdoe", 0.5), 0u);
    }
    ASSERT_TRUE(mariadb_start());
    EXPECT_EQ(sales(), "0");
    expect_all_statements_work(1, db);
}

// The connection breaks while the sale waits for its answer: the server may
// or may not have recorded it, so the kiosk reports a failure and does not
// send it again.
TEST_F(AccountsReconnect, ASaleLostInFlightIsNotSentAgain) {
    ASSERT_EQ(mariadb_connect_app(db), 0u);
    unsigned long app_thread = mysql_thread_id(app_state.mysql);
    MYSQL *locker = mysql_init(nullptr);
    ASSERT_TRUE(mysql_real_connect(locker, nullptr, "root", nullptr, db.c_str(), 0,
                                   mariadb_socket().c_str(), 0));
    ASSERT_EQ(mysql_query(locker, "LOCK TABLES transaction WRITE"), 0);

    // The helper thread waits until the sale is held by the lock, breaks its
    // connection, and then lifts the lock: a sale sent again would now land.
    std::atomic<bool> killed{false};
    std::thread killer([&] {
        MYSQL *m = mysql_init(nullptr);
        if (mysql_real_connect(m, nullptr, "root", nullptr, nullptr, 0, mariadb_socket().c_str(),
                               0)) {
            std::string waiting =
                "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                std::to_string(app_thread) + " AND info LIKE 'INSERT%'";
            for (int i = 0; i < 1000 && !killed; i++) {
                if (mysql_query(m, waiting.c_str()) == 0) {
                    MYSQL_RES *r = mysql_store_result(m);
                    MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
                    bool held = row && row[0] && std::string(row[0]) == "1";
                    if (r)
                        mysql_free_result(r);
                    if (held) {
                        std::string kill = "KILL CONNECTION " + std::to_string(app_thread);
                        mysql_query(m, kill.c_str());
                        killed = true;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        mysql_close(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        mysql_query(locker, "UNLOCK TABLES");
    });
    DWORD err = record_one_sale("jdoe", 0.5);
    killer.join();
    mysql_close(locker);
    ASSERT_TRUE(killed);
    EXPECT_NE(err, 0u);
    RecordProperty("error", static_cast<int>(err));
    EXPECT_EQ(sales(), "0");
    expect_all_statements_work(1, db);
}

} // namespace
