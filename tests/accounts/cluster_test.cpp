// The kiosk's sale statements on a Galera cluster of three nodes: several
// kiosk processes, each on another node, charge the same drinker at once,
// so that their transactions race for the drinker's kept balance and the
// cluster refuses the losers at commit (certification, 1213). Each sale is
// sent again with its key until it is decided; none may be lost, none
// doubled, and the kept balance must agree with the ledger. Then a node
// named first in mysql-host is killed: a kiosk connects to the next one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <errmsg.h>
#include <mysqld_error.h>

#include "accounts/accounts.h"
#include "accounts/connection.h"
#include "accounts/sale_helper.h"
#include "fixtures/galera_fixture.h"
#include "state/app_state.h"

namespace {

constexpr int KIOSKS = 4;
constexpr int SALES_EACH = 40;

// What a kiosk process tells the test of each sale: its key and outcome.
struct told {
    char key[SALE_KEY_DIGITS + 1];
    int32_t outcome;
    uint32_t error;
    uint32_t sent_error; // why the sale itself failed, before any settling
};

void connect_as_kiosk(const std::string &hosts, const std::string &db) {
    memset(&app_state, 0, sizeof app_state);
    app_state.mysql_host = strdup(hosts.c_str());
    app_state.mysql_user = strdup("root");
    app_state.mysql_database = strdup(db.c_str());
}

// A kiosk process: its sales one after another, each settled when its
// answer was lost; exits 0 when every one was decided.
int run_kiosk(const std::string &hosts, const std::string &db, int fd) {
    connect_as_kiosk(hosts, db);
    if (accounts_connection_init() != 0 || accounts_connect() != 0)
        return 2;
    for (int n = 0; n < SALES_EACH; n++) {
        sale_record sale = sale_for("jdoe", 0.50);
        accounts_record_sale(accounts_main_link(), &sale);
        uint32_t sent_error = sale.error;
        for (int tries = 0; sale.outcome == SALE_UNKNOWN && tries < 50; tries++) {
            usleep(100000);
            accounts_settle_sale(accounts_main_link(), &sale);
        }
        told t = {};
        memcpy(t.key, sale.key, sizeof t.key);
        t.outcome = sale.outcome;
        t.error = sale.error;
        t.sent_error = sent_error;
        if (write(fd, &t, sizeof t) != sizeof t)
            return 3;
    }
    return 0;
}

class Cluster : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(galera_start());
        db = galera_create_database();
        ASSERT_FALSE(db.empty());
        ASSERT_TRUE(galera_exec(0, db,
                                "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                "INSERT INTO tag VALUES (1001, 'jdoe')"));
    }
    void TearDown() override {
        galera_stop_all();
    }
    long status_sum(const char *name) {
        long sum = 0;
        for (int node = 0; node < GALERA_NODES; node++)
            if (galera_running(node))
                sum += atol(galera_query_value(node, "",
                                               std::string("SELECT VARIABLE_VALUE FROM "
                                                           "information_schema.GLOBAL_STATUS "
                                                           "WHERE VARIABLE_NAME = '") +
                                                   name + "'")
                                .c_str());
        return sum;
    }
    std::string db;
};

TEST_F(Cluster, RacingKiosksOnThreeNodesRecordEverySaleOnce) {
    long conflicts_before =
        status_sum("WSREP_LOCAL_CERT_FAILURES") + status_sum("WSREP_LOCAL_BF_ABORTS");
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    std::vector<pid_t> kiosks;
    for (int k = 0; k < KIOSKS; k++) {
        std::string hosts = galera_hosts(k % GALERA_NODES);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fd[0]);
            _exit(run_kiosk(hosts, db, pipe_fd[1]));
        }
        kiosks.push_back(pid);
    }
    close(pipe_fd[1]);
    std::vector<told> outcomes;
    told t;
    while (read(pipe_fd[0], &t, sizeof t) == sizeof t)
        outcomes.push_back(t);
    close(pipe_fd[0]);
    for (pid_t pid : kiosks) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a kiosk process failed";
    }
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(KIOSKS * SALES_EACH));

    int recorded = 0;
    std::map<uint32_t, int> refusals; // why sent sales failed -> how many
    for (const told &o : outcomes) {
        EXPECT_NE(o.outcome, SALE_UNKNOWN) << o.key << " never decided";
        std::string row = galera_query_value(
            0, db,
            std::string("SELECT IFNULL(t.uid, 'none') FROM sale_key k LEFT JOIN transaction t "
                        "ON t.id = k.transaction_id WHERE k.sale_key = '") +
                o.key + "'");
        if (o.outcome == SALE_RECORDED) {
            recorded++;
            EXPECT_EQ(row, "jdoe") << o.key;
        } else {
            refusals[o.sent_error]++;
            EXPECT_TRUE(row == "" || row == "none") << o.key << " told not recorded, but is";
        }
    }
    EXPECT_EQ(galera_query_value(0, db, "SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe'"),
              std::to_string(recorded));
    EXPECT_EQ(galera_query_value(0, db,
                                 "SELECT b.spent = (SELECT SUM(sale) FROM transaction WHERE uid = "
                                 "'jdoe') FROM balance b WHERE uid = 'jdoe'"),
              "1");
    // Four kiosks within a few milliseconds on one row: about a third of the
    // sales lose a race at least once and are sent again. Without that, a
    // third would be refused; a fifth refused means the retries fail.
    long conflicts = status_sum("WSREP_LOCAL_CERT_FAILURES") + status_sum("WSREP_LOCAL_BF_ABORTS") -
                     conflicts_before;
    EXPECT_GT(recorded, KIOSKS * SALES_EACH * 4 / 5)
        << "told not recorded: " << testing::PrintToString(refusals);
    std::string why;
    for (const auto &[error, n] : refusals)
        why += " " + std::to_string(n) + " with " + std::to_string(error);
    printf("cluster sales: %d kiosks x %d sales, %d recorded, %zu not recorded (%s ); %ld "
           "certification conflicts on the nodes\n",
           KIOSKS, SALES_EACH, recorded, outcomes.size() - recorded, why.c_str(), conflicts);
}

// The port of the server the kiosk's own connection reached; 0 if none.
int kiosk_server_port() {
    if (app_state.mysql == nullptr || mysql_query(app_state.mysql, "SELECT @@port") != 0)
        return 0;
    MYSQL_RES *res = mysql_store_result(app_state.mysql);
    MYSQL_ROW row = res != nullptr ? mysql_fetch_row(res) : nullptr;
    int port = row != nullptr && row[0] != nullptr ? atoi(row[0]) : 0;
    if (res != nullptr)
        mysql_free_result(res);
    return port;
}

// The first server of mysql-host is gone: the connect takes the next one.
// Then the one it reached dies under it: the sale meets a dead connection
// at once, connects again, the first server first, and is sent there.
TEST_F(Cluster, AKioskConnectsToTheNextServerWhenOneIsGone) {
    connect_as_kiosk(galera_hosts(0), db);
    ASSERT_EQ(accounts_connection_init(), 0u);
    galera_kill(0);
    ASSERT_EQ(accounts_connect(), 0u);
    EXPECT_EQ(record_one_sale("jdoe", 0.50), 0u);
    EXPECT_EQ(kiosk_server_port(), galera_port(1));
    ASSERT_TRUE(galera_start_node(0));
    galera_kill(1);
    EXPECT_EQ(record_one_sale("jdoe", 0.50), 0u);
    EXPECT_EQ(kiosk_server_port(), galera_port(0));
    EXPECT_EQ(galera_query_value(2, db, "SELECT COUNT(*) FROM transaction"), "2");
    EXPECT_EQ(galera_query_value(2, db, "SELECT COUNT(*) FROM sale_key"), "2");
    accounts_connection_close();
    ASSERT_TRUE(galera_start_node(1));
}

// A node cut off from the others stays up but refuses every statement
// (1047) until it is back: the sale it refuses is not recorded, and the
// kiosk's next use connects again, past that node to the next server;
// a fresh connect passes it by too.
TEST_F(Cluster, AKioskLeavesANodeCutOffFromTheOthers) {
    connect_as_kiosk(galera_hosts(0), db);
    ASSERT_EQ(accounts_connection_init(), 0u);
    ASSERT_EQ(accounts_connect(), 0u);
    EXPECT_EQ(record_one_sale("jdoe", 0.50), 0u);
    EXPECT_EQ(kiosk_server_port(), galera_port(0));
    ASSERT_TRUE(galera_isolate(0, true));
    int recorded = 1;
    for (int n = 0; n < 3; n++) {
        DWORD err = record_one_sale("jdoe", 0.50);
        EXPECT_TRUE(err == 0 || err == ER_UNKNOWN_COM_ERROR) << err;
        recorded += err == 0 ? 1 : 0;
    }
    EXPECT_GE(recorded, 3) << "at most the first sale after the cut is refused";
    EXPECT_EQ(kiosk_server_port(), galera_port(1));
    accounts_connection_close();
    ASSERT_EQ(accounts_connection_init(), 0u);
    ASSERT_EQ(accounts_connect(), 0u);
    EXPECT_EQ(kiosk_server_port(), galera_port(1));
    EXPECT_EQ(record_one_sale("jdoe", 0.50), 0u);
    recorded++;
    accounts_connection_close();
    ASSERT_TRUE(galera_isolate(0, false));
    for (int node = 0; node < GALERA_NODES; node++) {
        EXPECT_EQ(galera_query_value(node, db, "SELECT COUNT(*) FROM transaction"),
                  std::to_string(recorded))
            << "node " << node;
        EXPECT_EQ(galera_query_value(node, db, "SELECT COUNT(*) FROM sale_key"),
                  std::to_string(recorded))
            << "node " << node;
    }
}

} // namespace
