// The installed kiosk in an unlucky environment: stopped while start-up
// waits (unknown keys, a database server that takes the connection and
// never answers), a reader link that leads nowhere, a reader that goes
// silent with a drinker at it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"

namespace {

// A TCP server on loopback that lets clients connect (the kernel completes
// the handshake into its backlog) and never says a word: a database server
// that hangs.
struct silent_server {
    int fd = -1;
    int port = 0;
};

bool silent_server_start(silent_server *s) {
    s->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s->fd < 0 || bind(s->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(s->fd, 8) != 0 || getsockname(s->fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    s->port = ntohs(a.sin_port);
    return true;
}

// True once a client's connection waits in the backlog.
bool silent_server_has_client(const silent_server *s, int timeout_ms) {
    pollfd p = {s->fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

void silent_server_stop(silent_server *s) {
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
}

size_t count_starting(const std::vector<std::string> &texts, const std::string &prefix) {
    size_t n = 0;
    for (const std::string &t : texts)
        n += t.compare(0, prefix.size(), prefix) == 0;
    return n;
}

class Hardening : public ::testing::Test {
  protected:
    kiosk k;
    silent_server db;

    void TearDown() override {
        if (HasFailure())
            fprintf(stderr, "kiosk's standard error:\n%s", kiosk_log(&k).c_str());
        kiosk_release(&k);
        silent_server_stop(&db);
    }

    std::string silent_database_config() {
        return "mysql-host 127.0.0.1\nmysql-port " + std::to_string(db.port) +
               "\nmysql-user kiosk\nmysql-database cuptally\n";
    }
};

// SIGTERM while an unknown key is shown: start-up ends in that pause with
// "Quitting" and status 0, and never goes on to the database.
TEST_F(Hardening, StopDuringTheUnknownKeyPausesEndsStartUpThere) {
    ASSERT_TRUE(silent_server_start(&db));
    ASSERT_TRUE(kiosk_make_root(&k));
    // Three shown and a summary: four seconds of pauses before the connect.
    std::string unknown;
    for (int i = 0; i < 10; i++)
        unknown += "unknown-" + std::to_string(i) + " x\n";
    kiosk_write_config(&k, unknown + silent_database_config());
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_GE(kiosk_wait_line(&k, "^status: Unknown option: unknown-0$", 0), 0);
    EXPECT_EQ(kiosk_stop(&k, SIGTERM), 0);
    std::vector<std::string> texts = kiosk_status_texts(&k);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Quitting");
    // Had the pauses run out, start-up would have gone on to connect.
    EXPECT_FALSE(silent_server_has_client(&db, 0));
    EXPECT_EQ(count_starting(texts, "mysql_connect failed"), 0u);
}

// SIGTERM while the database server holds the connect: the kiosk does not
// wait for the client's time-outs but ends at once, with status 0.
TEST_F(Hardening, StopDuringAConnectToAServerThatNeverAnswers) {
    ASSERT_TRUE(silent_server_start(&db));
    ASSERT_TRUE(kiosk_make_root(&k));
    kiosk_write_config(&k, silent_database_config());
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(silent_server_has_client(&db, KIOSK_TIMEOUT_MS));
    EXPECT_EQ(kiosk_stop(&k, SIGINT), 0);
    std::vector<std::string> texts = kiosk_status_texts(&k);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Quitting");
    EXPECT_EQ(count_starting(texts, "mysql_connect failed"), 0u);
}

// The reader loses its power with a drinker at it, the port still open:
// within a few seconds nobody is present, a touch charges nobody, and the
// drinker is greeted again when the reader answers again.
TEST_F(Hardening, ASilentReaderLeavesNobodyToCharge) {
    ASSERT_TRUE(kiosk_prepare(&k));
    kiosk_write_config(&k, kiosk_config(&k));
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(kiosk_wait_ready(&k));
    std::string rows = "SELECT COUNT(*) FROM transaction";
    std::string before = mariadb_query_value(k.db, rows);

    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: jdoe ", mark), 0);
    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "silent on"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: removed: jdoe ", mark), 0);
    mark = kiosk_mark(&k);
    EXPECT_EQ(kiosk_touch(&k), 0);
    EXPECT_GE(kiosk_wait_line(&k, "^status: No user to debit$", mark), 0);
    EXPECT_EQ(mariadb_query_value(k.db, rows), before);
    EXPECT_GE(kiosk_wait_line(&k, "^status: Tag reader error: 258$", mark), 0);

    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "silent off"));
    EXPECT_GE(kiosk_wait_line(&k, "^status: added: jdoe ", mark), 0);
    EXPECT_TRUE(kiosk_running(&k));
    EXPECT_EQ(kiosk_stop(&k), 0);
    EXPECT_EQ(mariadb_query_value(k.db, rows), before);
}

} // namespace
