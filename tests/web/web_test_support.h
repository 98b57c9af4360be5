// What the web page's HTTP tests share: a page on the demo accounts with a
// manager, a client logged in or not, and a picture of the books to see
// what a request changed.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/mariadb_fixture.h"
#include "fixtures/web_fixture.h"
#include "web_client.h"

constexpr const char *MANAGER = "alice";
constexpr const char *MANAGER_PASSWORD = "correct horse battery";

inline std::string web_demo_sql() {
    std::ifstream in(std::string(CUPTALLY_SOURCE_DIR) + "/db/demo.sql");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every row of the tables a change may touch, one text.
inline std::string web_books(const std::string &db) {
    std::string all;
    for (const char *q :
         {"SELECT GROUP_CONCAT(CONCAT_WS(',', uid, first, last) ORDER BY uid) FROM user",
          "SELECT GROUP_CONCAT(CONCAT_WS(',', tagid, uid) ORDER BY tagid) FROM tag",
          "SELECT GROUP_CONCAT(CONCAT_WS(',', id, uid, payment, sale, note, source) ORDER BY id) "
          "FROM transaction",
          "SELECT GROUP_CONCAT(uid ORDER BY uid) FROM retired",
          "SELECT GROUP_CONCAT(CONCAT_WS(',', id, payment, sale, note) ORDER BY id) FROM voided"})
        all += mariadb_query_value(db, q) + "\n";
    return all;
}

class web_test : public ::testing::Test {
  protected:
    web_server w;

    // The demo accounts, a cup of John Doe's a minute ago (young enough to
    // be undone), the page's account and a manager.
    void prepare() {
        w.db = mariadb_create_database();
        ASSERT_FALSE(w.db.empty());
        ASSERT_TRUE(mariadb_exec(w.db, web_demo_sql()));
        ASSERT_TRUE(mariadb_exec(w.db, "INSERT INTO transaction VALUES (0, NOW() - INTERVAL 1 "
                                       "MINUTE, 'jdoe', NULL, 0.50, NULL, 'Cuptally')"));
        ASSERT_TRUE(web_grant(w.db));
        ASSERT_TRUE(web_add_manager(w.db, MANAGER, MANAGER_PASSWORD));
    }

    void start() {
        ASSERT_NO_FATAL_FAILURE(prepare());
        ASSERT_TRUE(web_start(&w));
    }

    void TearDown() override {
        if (HasFailure())
            fprintf(stderr, "cuptally-web's standard error:\n%s", web_log_text(&w).c_str());
        web_release(&w);
    }

    void open(web_client *c) {
        web_client_open(c, w.base);
    }

    void open_as_manager(web_client *c) {
        open(c);
        ASSERT_EQ(web_login(c, MANAGER, MANAGER_PASSWORD), 303);
    }

    std::string sql(const std::string &query) {
        return mariadb_query_value(w.db, query);
    }
};
