// The sales journal against the disk and the server: how many sales a
// second a kiosk can confirm (each one's commit written through to the disk
// before its cash sound), and how long a backlog of waiting sales takes to
// reach the server once it answers again, sent by the kiosk's own sender
// over loopback to a throwaway server that writes each commit.
//
//   bench_journal [--sales=N] [--dir=PATH]
//
// --sales is the backlog (10000); --dir the folder for the journal (default
// the system's temporary folder: put it on the disk the kiosk would use).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/sale.h"
#include "accounts/accounts_thread.h"
#include "accounts/offline.h"
#include "fixtures/mariadb_fixture.h"
#include "journal/journal.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main(int argc, char **argv) {
    int sales = 10000;
    std::string dir = fs::temp_directory_path().string();
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--sales=", 8) == 0)
            sales = atoi(argv[i] + 8);
        else if (strncmp(argv[i], "--dir=", 6) == 0)
            dir = argv[i] + 6;
    }
    std::string state = dir + "/cuptally-bench-journal-" + std::to_string(getpid());
    setenv("CUPTALLY_STATE_DIR", state.c_str(), 1);

    mariadb_set_server_options({"--innodb-flush-log-at-trx-commit=1"});
    std::string db = mariadb_create_database();
    if (db.empty() || !mariadb_exec(db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe')") ||
        mariadb_connect_app(db) != 0) {
        fprintf(stderr, "no test server\n");
        return 1;
    }
    app_state.offline_sales = 1;
    app_state.offline_limit = sales + 1;
    app_state.price = 0.5;
    if (accounts_journal_open() != 0) {
        fprintf(stderr, "cannot open the journal under %s\n", state.c_str());
        return 1;
    }

    // Confirmed sales, one after another as touches come: each a transaction
    // of its own, on the disk before the next.
    std::vector<double> each;
    auto started = std::chrono::steady_clock::now();
    for (int n = 0; n < sales; n++) {
        journal_sale sale = {};
        sale_make_key(sale.key);
        snprintf(sale.uid, sizeof sale.uid, "jdoe");
        sale.price_cents = 50;
        sale.made = time(nullptr);
        sale.day = 20261222;
        auto t = std::chrono::steady_clock::now();
        if (journal_append(app_state.journal, &sale, app_state.offline_limit, nullptr) != 0) {
            fprintf(stderr, "append failed\n");
            return 1;
        }
        each.push_back(seconds_since(t) * 1000.0);
    }
    double filled = seconds_since(started);
    std::sort(each.begin(), each.end());
    printf("journal: %d confirmed sales in %.2f s: %.0f sales/s; one sale %.2f ms median, %.2f ms "
           "at the 99th percentile, %.2f ms at most\n",
           sales, filled, sales / filled, each[each.size() / 2], each[each.size() * 99 / 100],
           each.back());

    // The backlog, delivered by the kiosk's sender.
    started = std::chrono::steady_clock::now();
    if (accounts_thread_start() != 0) {
        fprintf(stderr, "the accounts thread did not start\n");
        return 1;
    }
    uint32_t waiting = 1;
    while (waiting > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        journal_waiting(app_state.journal, &waiting);
    }
    double delivered = seconds_since(started);
    accounts_thread_stop(10000);
    std::string rows = mariadb_query_value(db, "SELECT COUNT(*) FROM transaction");
    printf("delivery: %d waiting sales reached the server in %.2f s: %.0f sales/s (%s rows)\n",
           sales, delivered, sales / delivered, rows.c_str());
    accounts_journal_close();
    mariadb_disconnect_app();
    fs::remove_all(state);
    return rows == std::to_string(sales) ? 0 : 1;
}
