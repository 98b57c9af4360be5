// The accounts statements against a ledger of 10 million rows over 1000
// users (10,000 rows each) on a throwaway server: tag look-up, statistics
// and the sale, each as median and 99th percentile of single calls. Prints
// the query plans first, so that the index in use can be seen.
//
//   bench_accounts [--rows=N] [--index=COLUMNS] [--no-kept-sums] [benchmark options]
//
// --index replaces the ledger's user index by one over COLUMNS (for
// example "uid" or "uid,time") to compare layouts; --no-kept-sums drops the
// per-user sums, so that the balance is summed over the user's rows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <mysql.h>

#include "accounts/accounts.h"
#include "fixtures/mariadb_fixture.h"
#include "shell/app_state.h"

namespace {

constexpr int USERS = 1000;
long long rows = 10000000;
std::string index_columns; // empty: the schema's own
bool keep_sums = true;
std::string db;

std::string uid_of(int n) {
    char uid[9];
    snprintf(uid, sizeof uid, "u%04d", n);
    return uid;
}

void print_query(const std::string &sql) {
    MYSQL *m = mysql_init(nullptr);
    if (!mysql_real_connect(m, nullptr, "root", nullptr, db.c_str(), 0, mariadb_socket().c_str(),
                            0) ||
        mysql_query(m, sql.c_str()) != 0) {
        fprintf(stderr, "%s: %s\n", sql.c_str(), mysql_error(m));
        mysql_close(m);
        return;
    }
    MYSQL_RES *res = mysql_store_result(m);
    printf("%s\n", sql.c_str());
    unsigned fields = res ? mysql_num_fields(res) : 0;
    MYSQL_FIELD *names = res ? mysql_fetch_fields(res) : nullptr;
    while (MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr) {
        for (unsigned i = 0; i < fields; i++)
            printf("  %s: %s\n", names[i].name, row[i] ? row[i] : "NULL");
        printf("\n");
    }
    if (res)
        mysql_free_result(res);
    mysql_close(m);
}

bool fill_ledger() {
    db = mariadb_create_database();
    if (db.empty())
        return false;
    std::string users = "INSERT INTO user SELECT CONCAT('u', LPAD(seq, 4, '0')), "
                        "CONCAT('First', seq), CONCAT('Last', seq) FROM seq_1_to_" +
                        std::to_string(USERS) +
                        "; INSERT INTO tag SELECT seq, CONCAT('u', LPAD(seq, 4, '0')) FROM "
                        "seq_1_to_" +
                        std::to_string(USERS);
    if (!mariadb_exec(db, users))
        return false;
    // The secondary index is built once after the rows are in (sorted, much
    // faster than row by row), from the definition the schema gave it.
    std::string columns =
        index_columns.empty()
            ? mariadb_query_value(db, "SELECT GROUP_CONCAT(column_name ORDER BY seq_in_index) "
                                      "FROM information_schema.statistics WHERE table_schema = '" +
                                          db +
                                          "' AND table_name = 'transaction' AND index_name = "
                                          "'transaction_user'")
            : index_columns;
    auto start = std::chrono::steady_clock::now();
    // Each user pays 10.00 in one of every twenty of their rows and buys a
    // cup of 0.50 in the others, spread over the last two years, users
    // interleaved as a real ledger has them. (Taking the twentieth row of
    // the whole ledger instead would leave one user in twenty with only
    // payments: see BM_get_stats_no_sale for what such a user costs.)
    std::string fill =
        "ALTER TABLE transaction DROP KEY transaction_user;"
        "INSERT INTO transaction SELECT 0, NOW() - INTERVAL (seq * 6) SECOND, "
        "CONCAT('u', LPAD(seq % " +
        std::to_string(USERS) + " + 1, 4, '0')), IF(seq DIV " + std::to_string(USERS) +
        " % 20 = 0, 10.00, NULL), IF(seq DIV " + std::to_string(USERS) +
        " % 20 = 0, NULL, 0.50), NULL, 'bench' FROM seq_1_to_" + std::to_string(rows) +
        ";ALTER TABLE transaction ADD KEY transaction_user (" + columns +
        "); ANALYZE TABLE transaction;"
        // One more user who has only ever paid, 10,000 times:
        // the longest search for a last cup there is.
        "INSERT INTO user VALUES ('nosale', 'No', 'Sale');"
        "INSERT INTO transaction SELECT 0, NOW() - INTERVAL seq HOUR, 'nosale', "
        "1.00, NULL, NULL, 'bench' FROM seq_1_to_10000;"
        "INSERT INTO balance SELECT uid, IFNULL(SUM(payment), 0), "
        "IFNULL(SUM(sale), 0) FROM transaction GROUP BY uid;"
        "INSERT INTO cups_day SELECT DATE(time), COUNT(*) FROM transaction WHERE sale > 0 "
        "GROUP BY DATE(time)";
    // The per-user sums and the cups per day are filled once after the rows
    // are in; the triggers that keep them are set aside meanwhile and put
    // back for the sales measured.
    if (!mariadb_exec_without_insert_triggers(db, "transaction", fill))
        return false;
    if (!keep_sums && !mariadb_exec(db, "DROP TABLE balance"))
        return false;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("ledger: %lld rows over %d users, index (%s), filled in %.1f s\n\n", rows, USERS,
           columns.c_str(), seconds);
    print_query("EXPLAIN SELECT user.uid, first, last FROM tag LEFT JOIN user USING (uid) WHERE "
                "tagid = 500");
    // The statistics statement as the kiosk sends it for user u0500.
    const char *rest = "(SELECT COUNT(*) FROM transaction WHERE uid = 'u0500' AND time >= "
                       "CURDATE() AND time < CURDATE() + INTERVAL 1 DAY), UNIX_TIMESTAMP(NOW()) - "
                       "(SELECT UNIX_TIMESTAMP(time) FROM transaction WHERE uid = 'u0500' AND "
                       "sale > 0 ORDER BY time DESC LIMIT 1)";
    if (keep_sums)
        print_query(std::string("EXPLAIN SELECT (SELECT paid - spent FROM balance WHERE uid = "
                                "'u0500'), ") +
                    rest);
    else
        print_query(std::string("EXPLAIN SELECT IFNULL(SUM(payment), 0) - IFNULL(SUM(sale), 0), ") +
                    rest + " FROM transaction WHERE uid = 'u0500'");
    return mariadb_connect_app(db) == 0;
}

// Times each call on its own and reports the median and 99th percentile.
template <typename Call> void run_timed(benchmark::State &state, Call call) {
    std::vector<double> micros;
    std::mt19937 random(42);
    for (auto _ : state) {
        int user = static_cast<int>(random() % USERS) + 1;
        auto start = std::chrono::steady_clock::now();
        DWORD err = call(user);
        auto end = std::chrono::steady_clock::now();
        if (err != 0) {
            state.SkipWithError(("error " + std::to_string(err)).c_str());
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
}

void BM_lookup_tag(benchmark::State &state) {
    run_timed(state, [](int user) {
        user_entry e = {};
        return accounts_lookup_tag(static_cast<uint64_t>(user), &e);
    });
}

void BM_get_stats(benchmark::State &state) {
    run_timed(state, [](int user) {
        user_entry e = {};
        std::string uid = uid_of(user);
        memcpy(e.uid, uid.c_str(), uid.size() + 1);
        user_stats s = {};
        return accounts_get_stats(&e, &s);
    });
}

void BM_get_stats_no_sale(benchmark::State &state) {
    run_timed(state, [](int) {
        user_entry e = {};
        memcpy(e.uid, "nosale", 7);
        user_stats s = {};
        return accounts_get_stats(&e, &s);
    });
}

// A sale as the kiosk sends it: a fresh key, then the ledger row and the key
// in one transaction (four round trips).
void BM_debit(benchmark::State &state) {
    run_timed(state, [](int user) {
        sale_record sale = {};
        DWORD err = accounts_make_sale_key(sale.key);
        if (err != 0)
            return err;
        std::string uid = uid_of(user);
        memcpy(sale.uid, uid.c_str(), uid.size() + 1);
        sale.price = 0.5;
        return accounts_record_sale(&sale);
    });
}

BENCHMARK(BM_lookup_tag)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_stats)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_stats_no_sale)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_debit)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> rest;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "--rows=", 7) == 0)
            rows = std::atoll(argv[i] + 7);
        else if (strncmp(argv[i], "--index=", 8) == 0)
            index_columns = argv[i] + 8;
        else if (strcmp(argv[i], "--no-kept-sums") == 0)
            keep_sums = false;
        else
            rest.push_back(argv[i]);
    }
    int rest_count = static_cast<int>(rest.size());
    // Room for the whole ledger in memory, and a sale flushed at each commit
    // as on a real server.
    mariadb_set_server_options({"--innodb-buffer-pool-size=2G",
                                "--innodb-flush-log-at-trx-commit=1",
                                "--innodb-log-file-size=256M"});
    if (!fill_ledger())
        return 1;
    benchmark::Initialize(&rest_count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mariadb_disconnect_app();
    return 0;
}
