// The ledger on the test cluster of three Galera nodes (all on this
// machine): many kiosk processes, each with a connection of its own and
// its mysql-host starting at another node, record sales one after another
// as fast as the cluster answers, each by the kiosk's own sale statements
// (a certification failure sent again by its key, a lost answer settled).
// It prints the sales a second the cluster took, how long one sale took,
// why sales were refused, and the certification conflicts on the nodes.
//
//   bench_cluster [--kiosks=20] [--seconds=20] [--drinkers=100] [--pause-ms=0]
//                 [--one-node]
//
// Each sale charges a drinker drawn at random from --drinkers, so that sales
// meet on a drinker's kept balance as often as a real office makes them
// (fewer drinkers, more conflicts). --one-node sends every kiosk to node 0:
// no certification between kiosks, only the node's own lock waits.
// --pause-ms is each kiosk's pause after a sale (0: as fast as the cluster
// answers; an office's busiest minute is closer to a sale per kiosk in tens
// of seconds).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/sale.h"
#include "fixtures/galera_fixture.h"
#include "state/app_state.h"

namespace {

// What a kiosk process tells of each sale.
struct bench_told {
    int32_t outcome;
    uint32_t sent_error; // why the sale itself failed, before any settling
    uint32_t micros;     // from sending it to its outcome
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A kiosk process: sales until the time is up; exits 0 when it connected
// and every sale was decided.
int bench_kiosk(const std::string &hosts, const std::string &db, int kiosk, int drinkers,
                double seconds, int pause_ms, int fd) {
    memset(&app_state, 0, sizeof app_state);
    app_state.mysql_host = strdup(hosts.c_str());
    app_state.mysql_user = strdup("root");
    app_state.mysql_database = strdup(db.c_str());
    if (accounts_connection_init() != 0 || accounts_connect() != 0)
        return 2;
    std::mt19937 rng(static_cast<unsigned>(kiosk) * 7919u + 1u);
    std::uniform_int_distribution<int> drinker(0, drinkers - 1);
    int undecided = 0;
    auto started = std::chrono::steady_clock::now();
    while (seconds_since(started) < seconds) {
        sale_record sale = {};
        sale_make_key(sale.key);
        snprintf(sale.uid, sizeof sale.uid, "d%d", drinker(rng));
        sale.price = 0.50;
        auto t = std::chrono::steady_clock::now();
        accounts_record_sale(accounts_main_link(), &sale);
        uint32_t sent_error = sale.error;
        for (int tries = 0; sale.outcome == SALE_UNKNOWN && tries < 100; tries++) {
            usleep(100000);
            accounts_settle_sale(accounts_main_link(), &sale);
        }
        undecided += sale.outcome == SALE_UNKNOWN ? 1 : 0;
        bench_told told = {sale.outcome, sent_error, static_cast<uint32_t>(seconds_since(t) * 1e6)};
        if (write(fd, &told, sizeof told) != sizeof told)
            return 3;
        if (pause_ms > 0)
            usleep(static_cast<useconds_t>(pause_ms) * 1000);
    }
    accounts_connection_close();
    return undecided == 0 ? 0 : 4;
}

long bench_status_sum(const char *name) {
    long sum = 0;
    for (int node = 0; node < GALERA_NODES; node++)
        sum += atol(galera_query_value(node, "",
                                       std::string("SELECT VARIABLE_VALUE FROM "
                                                   "information_schema.GLOBAL_STATUS WHERE "
                                                   "VARIABLE_NAME = '") +
                                           name + "'")
                        .c_str());
    return sum;
}

} // namespace

int main(int argc, char **argv) {
    int kiosks = 20, drinkers = 100, pause_ms = 0;
    double seconds = 20;
    bool one_node = false;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--kiosks=", 9) == 0)
            kiosks = atoi(argv[i] + 9);
        else if (strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = atof(argv[i] + 10);
        else if (strncmp(argv[i], "--drinkers=", 11) == 0)
            drinkers = atoi(argv[i] + 11);
        else if (strncmp(argv[i], "--pause-ms=", 11) == 0)
            pause_ms = atoi(argv[i] + 11);
        else if (strcmp(argv[i], "--one-node") == 0)
            one_node = true;
        else {
            fprintf(stderr,
                    "usage: %s [--kiosks=N] [--seconds=S] [--drinkers=N] [--pause-ms=N] "
                    "[--one-node]\n",
                    argv[0]);
            return 2;
        }
    }
    if (kiosks < 1 || drinkers < 1 || seconds <= 0 || pause_ms < 0) {
        fprintf(stderr, "kiosks, drinkers and seconds must be positive, the pause not negative\n");
        return 2;
    }

    auto starting = std::chrono::steady_clock::now();
    if (!galera_start()) {
        fprintf(stderr, "the cluster did not start\n");
        return 1;
    }
    printf("cluster of %d nodes started in %.1f s\n", GALERA_NODES, seconds_since(starting));
    std::string db = galera_create_database();
    std::string people;
    for (int d = 0; d < drinkers; d++)
        people += (d ? ",('d" : "('d") + std::to_string(d) + "','D','" + std::to_string(d) + "')";
    if (db.empty() || !galera_exec(0, db, "INSERT INTO user VALUES " + people)) {
        fprintf(stderr, "no database on the cluster\n");
        galera_stop_all();
        return 1;
    }
    long conflicts_before =
        bench_status_sum("WSREP_LOCAL_CERT_FAILURES") + bench_status_sum("WSREP_LOCAL_BF_ABORTS");

    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) {
        perror("pipe");
        return 1;
    }
    std::vector<pid_t> children;
    auto started = std::chrono::steady_clock::now();
    for (int k = 0; k < kiosks; k++) {
        std::string hosts = galera_hosts(one_node ? 0 : k % GALERA_NODES);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fd[0]);
            _exit(bench_kiosk(hosts, db, k, drinkers, seconds, pause_ms, pipe_fd[1]));
        }
        children.push_back(pid);
    }
    close(pipe_fd[1]);
    std::vector<bench_told> sales;
    bench_told told;
    while (read(pipe_fd[0], &told, sizeof told) == sizeof told)
        sales.push_back(told);
    close(pipe_fd[0]);
    double took = seconds_since(started);
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }

    long recorded = 0;
    std::map<uint32_t, long> refused; // why sent sales failed -> how many
    std::vector<uint32_t> micros;
    for (const bench_told &s : sales) {
        micros.push_back(s.micros);
        if (s.outcome == SALE_RECORDED)
            recorded++;
        else
            refused[s.sent_error]++;
    }
    std::sort(micros.begin(), micros.end());
    long conflicts = bench_status_sum("WSREP_LOCAL_CERT_FAILURES") +
                     bench_status_sum("WSREP_LOCAL_BF_ABORTS") - conflicts_before;
    std::string rows = galera_query_value(0, db, "SELECT COUNT(*) FROM transaction");
    std::string agree = galera_query_value(
        0, db,
        "SELECT COUNT(*) FROM balance b WHERE b.spent <> (SELECT IFNULL(SUM(sale), 0) FROM "
        "transaction t WHERE t.uid = b.uid)");
    std::string why;
    for (const auto &[error, n] : refused)
        why += " " + std::to_string(n) + " with " + std::to_string(error);
    printf("%d kiosks%s, %d drinkers, pause %d ms, %.1f s: %ld sales recorded, %.0f sales/s; %zu "
           "not recorded "
           "(%s ); one sale %.1f ms median, %.1f ms at the 99th percentile, %.1f ms at most; "
           "%ld certification conflicts; %s rows; %s balances disagree with the ledger; %d "
           "kiosk processes failed\n",
           kiosks, one_node ? " all on node 0" : " across the nodes", drinkers, pause_ms, took,
           recorded, recorded / took, sales.size() - recorded, why.c_str(),
           micros.empty() ? 0.0 : micros[micros.size() / 2] / 1000.0,
           micros.empty() ? 0.0 : micros[micros.size() * 99 / 100] / 1000.0,
           micros.empty() ? 0.0 : micros.back() / 1000.0, conflicts, rows.c_str(), agree.c_str(),
           failed);
    galera_stop_all();
    return failed == 0 && rows == std::to_string(recorded) && agree == "0" ? 0 : 1;
}
