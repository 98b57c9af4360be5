// The accounts statements against a ledger of 10 million rows over 1000
// users (10,000 rows each) on a throwaway server: tag look-up, statistics
// and the sale, each as median and 99th percentile of single calls. Prints
// the query plans first, so that the index in use can be seen.
//
//   bench_accounts [--rows=N] [--index=COLUMNS] [--no-kept-sums]
//                  [--no-kept-last-cup] [--idle-ms=N] [--smoke] [benchmark options]
//
// --smoke: a ledger of 20,000 rows and five calls of each, so that CI sees
// every statement still run against the schema (exit status 1 when one
// failed).
//
// --index replaces the ledger's user index by one over COLUMNS (for
// example "uid" or "uid,time") to compare layouts; --no-kept-sums drops the
// per-user sums, so that the balance is summed over the user's rows;
// --no-kept-last-cup drops only the kept latest cups, as in a database from
// before them.
//
// The BM_*_after_idle benchmarks call once after each pause of --idle-ms
// (default 100), as a kiosk does when a tag comes after a quiet while: the
// statistics of each kind of user there is, and beside them, as their
// anchor, a bare round trip of the client library on the same connection.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <mysql.h>

#include "accounts/accounts.h"
#include "accounts/sale.h"
#include "fixtures/mariadb_fixture.h"
#include "state/app_state.h"

namespace {

constexpr int USERS = 1000;
long long rows = 10000000;
std::string index_columns; // empty: the schema's own
bool keep_sums = true;
bool keep_last_cup = true;
int idle_ms = 100;
std::string db;
bool smoke = false;
bool failed = false; // a benchmark stopped on an error

// Calls per benchmark: as given, or a few in the smoke form.
int calls(int full) {
    return smoke ? 5 : full;
}

// The kinds of user whose figures the kiosk reads, beside the thousand
// ordinary ones of the ledger (who pay once in twenty rows and drink the
// rest). Each is added with its rows after the ledger is filled.
struct user_kind {
    const char *uid;
    const char *rows; // INSERT ... SELECT of their rows, from seq_1_to_N
};

constexpr user_kind KINDS[] = {
    // Has only ever paid, 10,000 times: the longest search for a last cup.
    {"nosale", "SELECT 0, NOW() - INTERVAL seq HOUR, 'nosale', 1.00, NULL, NULL, 'bench' "
               "FROM seq_1_to_10000"},
    // One cup long ago, then 10,000 payments.
    {"oldcup", "SELECT 0, NOW() - INTERVAL seq HOUR, 'oldcup', IF(seq = 10001, NULL, 1.00), "
               "IF(seq = 10001, 0.50, NULL), NULL, 'bench' FROM seq_1_to_10001"},
    // Fifty cups today, 10,000 rows in all.
    {"today", "SELECT 0, IF(seq <= 50, NOW() - INTERVAL seq SECOND, NOW() - INTERVAL seq HOUR), "
              "'today', IF(seq % 20 = 0, 10.00, NULL), IF(seq % 20 = 0, NULL, 0.50), NULL, 'bench' "
              "FROM seq_1_to_10000"},
    // Their latest cup taken back (the admin tool's undo), the one before
    // it a year ago.
    {"undone", "SELECT 0, NOW() - INTERVAL seq HOUR, 'undone', IF(seq BETWEEN 2 AND 9999, 1.00, "
               "NULL), IF(seq = 1 OR seq = 10000, 0.50, NULL), NULL, 'bench' FROM "
               "seq_1_to_10000"},
    // Registered, never paid nor drunk.
    {"newcomer", nullptr},
};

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
        "); ANALYZE TABLE transaction;";
    for (const user_kind &kind : KINDS) {
        fill += std::string("INSERT INTO user VALUES ('") + kind.uid + "', 'Kind', '" + kind.uid +
                "');";
        if (kind.rows != nullptr)
            fill += std::string("INSERT INTO transaction ") + kind.rows + ";";
    }
    fill += "INSERT INTO balance SELECT uid, IFNULL(SUM(payment), 0), IFNULL(SUM(sale), 0), "
            "MAX(IF(sale > 0, time, NULL)) FROM transaction GROUP BY uid;"
            "INSERT INTO cups_day SELECT DATE(time), 0, COUNT(*) FROM transaction WHERE sale > 0 "
            "GROUP BY DATE(time);"
            // The undo after the sums are in: the ledger's update triggers
            // take the cup out of them.
            "UPDATE transaction SET sale = 0 WHERE uid = 'undone' AND time > NOW() - INTERVAL 2 "
            "HOUR";
    // The per-user sums and the cups per day are filled once after the rows
    // are in; the triggers that keep them are set aside meanwhile and put
    // back for the sales measured.
    if (!mariadb_exec_without_insert_triggers(db, "transaction", fill))
        return false;
    if (!keep_sums && !mariadb_exec(db, "DROP TABLE balance"))
        return false;
    if (keep_sums && !keep_last_cup &&
        !mariadb_exec(db, "ALTER TABLE balance DROP COLUMN last_cup"))
        return false;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("ledger: %lld rows over %d users, index (%s), filled in %.1f s\n\n", rows, USERS,
           columns.c_str(), seconds);
    print_query("EXPLAIN SELECT user.uid, first, last FROM tag LEFT JOIN user USING (uid) WHERE "
                "tagid = 500");
    // The statistics statement as the kiosk sends it for user u0500.
    const char *today = "(SELECT COUNT(*) FROM transaction WHERE uid = 'u0500' AND time >= "
                        "CURDATE() AND time < CURDATE() + INTERVAL 1 DAY AND sale > 0), ";
    const char *searched = "UNIX_TIMESTAMP(NOW()) - (SELECT UNIX_TIMESTAMP(time) FROM transaction "
                           "WHERE uid = 'u0500' AND sale > 0 ORDER BY time DESC LIMIT 1)";
    const char *kept = "UNIX_TIMESTAMP(NOW()) - (SELECT UNIX_TIMESTAMP(last_cup) FROM balance "
                       "WHERE uid = 'u0500')";
    if (keep_sums)
        print_query(std::string("EXPLAIN SELECT (SELECT paid - spent FROM balance WHERE uid = "
                                "'u0500'), ") +
                    today + (keep_last_cup ? kept : searched));
    else
        print_query(std::string("EXPLAIN SELECT IFNULL(SUM(payment), 0) - IFNULL(SUM(sale), 0), ") +
                    today + searched + " FROM transaction WHERE uid = 'u0500'");
    return mariadb_connect_app(db) == 0;
}

// Times each call on its own and reports the median and 99th percentile;
// after a pause of pause_ms before each call when given.
template <typename Call> void run_timed(benchmark::State &state, Call call, int pause_ms = 0) {
    std::vector<double> micros;
    std::mt19937 random(42);
    for (auto _ : state) {
        int user = static_cast<int>(random() % USERS) + 1;
        if (pause_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        auto start = std::chrono::steady_clock::now();
        DWORD err = call(user);
        auto end = std::chrono::steady_clock::now();
        if (err != 0) {
            failed = true;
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
        return accounts_lookup_tag(accounts_main_link(), static_cast<uint64_t>(user), &e);
    });
}

void BM_get_stats(benchmark::State &state) {
    run_timed(state, [](int user) {
        user_entry e = {};
        std::string uid = uid_of(user);
        memcpy(e.uid, uid.c_str(), uid.size() + 1);
        user_stats s = {};
        return accounts_get_stats(accounts_main_link(), &e, &s);
    });
}

void BM_get_stats_no_sale(benchmark::State &state) {
    run_timed(state, [](int) {
        user_entry e = {};
        memcpy(e.uid, "nosale", 7);
        user_stats s = {};
        return accounts_get_stats(accounts_main_link(), &e, &s);
    });
}

// The figures of one kind of user (its index in KINDS; -1 an ordinary
// user), each call after a quiet while.
void BM_get_stats_after_idle(benchmark::State &state) {
    int kind = static_cast<int>(state.range(0));
    state.SetLabel(kind < 0 ? "ordinary" : KINDS[kind].uid);
    run_timed(
        state,
        [kind](int user) {
            user_entry e = {};
            std::string uid = kind < 0 ? uid_of(user) : KINDS[kind].uid;
            memcpy(e.uid, uid.c_str(), uid.size() + 1);
            user_stats s = {};
            return accounts_get_stats(accounts_main_link(), &e, &s);
        },
        idle_ms);
}

// The anchor: one statement that reads nothing, answered by the server,
// after the same quiet while.
void BM_round_trip_after_idle(benchmark::State &state) {
    run_timed(
        state,
        [](int) -> DWORD {
            if (mysql_query(app_state.mysql, "DO 0") != 0)
                return mysql_errno(app_state.mysql);
            return 0;
        },
        idle_ms);
}

// A sale as the kiosk sends it: a fresh key, then the ledger row and the key
// in one transaction (four round trips).
void BM_debit(benchmark::State &state) {
    run_timed(state, [](int user) {
        sale_record sale = {};
        DWORD err = sale_make_key(sale.key);
        if (err != 0)
            return err;
        std::string uid = uid_of(user);
        memcpy(sale.uid, uid.c_str(), uid.size() + 1);
        sale.price = 0.5;
        return accounts_record_sale(accounts_main_link(), &sale);
    });
}

// Registered once the options are read: the smoke form makes fewer calls.
void register_benchmarks() {
    auto timed = [](const char *name, void (*fn)(benchmark::State &), int full) {
        return benchmark::RegisterBenchmark(name, fn)
            ->Iterations(calls(full))
            ->Unit(benchmark::kMicrosecond);
    };
    timed("BM_lookup_tag", BM_lookup_tag, 2000);
    timed("BM_get_stats", BM_get_stats, 2000);
    timed("BM_get_stats_no_sale", BM_get_stats_no_sale, 200);
    timed("BM_debit", BM_debit, 2000);
    timed("BM_round_trip_after_idle", BM_round_trip_after_idle, 200);
    timed("BM_get_stats_after_idle", BM_get_stats_after_idle, 200)
        ->DenseRange(-1, static_cast<int>(std::size(KINDS)) - 1);
}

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
        else if (strcmp(argv[i], "--no-kept-last-cup") == 0)
            keep_last_cup = false;
        else if (strncmp(argv[i], "--idle-ms=", 10) == 0)
            idle_ms = std::atoi(argv[i] + 10);
        else if (strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            rest.push_back(argv[i]);
    }
    if (smoke) {
        rows = 20000;
        idle_ms = 10;
    }
    int rest_count = static_cast<int>(rest.size());
    // Room for the whole ledger in memory, and a sale flushed at each commit
    // as on a real server.
    mariadb_set_server_options(
        {smoke ? "--innodb-buffer-pool-size=128M" : "--innodb-buffer-pool-size=2G",
         "--innodb-flush-log-at-trx-commit=1",
         smoke ? "--innodb-log-file-size=48M" : "--innodb-log-file-size=256M"});
    if (!fill_ledger())
        return 1;
    register_benchmarks();
    benchmark::Initialize(&rest_count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mariadb_disconnect_app();
    return failed ? 1 : 0;
}
