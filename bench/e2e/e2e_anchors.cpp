// The anchors: what the database costs by itself, sent by its client
// library alone from this process, on the same server and in the same run
// as the kiosks, and what thread wake-ups cost on this machine. The
// broker's, the bare fan-out, is in e2e_bare_bus.cpp.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <mysql.h>

#include "bench/e2e/e2e.h"
#include "fixtures/mariadb_fixture.h"

namespace {

// Prices the statements and announcements of a kiosk when they go straight through the MySQL and
// mosquitto client libraries, in microseconds added to the caller's series. The database half
// opens one connection, runs timed batches on it and closes it. The bus half opens subscribers and
// a publisher; each publish resets a record shared under a mutex, sends, then sleeps until the
// subscribers' network threads have filled it in. A third measurement passes a timestamp between
// two threads, which gives the cost of a wake-up without any server.
uint64_t bare_keys = 0; // the bare sales' keys made so far, by every connection

MYSQL *bare_connect(const e2e_world &w) {
    MYSQL *m = mysql_init(nullptr);
    if (m == nullptr)
        return nullptr;
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, "127.0.0.1", "root", nullptr, w.db.c_str(),
                            static_cast<unsigned>(mariadb_port()), nullptr, 0)) {
        fprintf(stderr, "bench_e2e: bare connection: %s\n", mysql_error(m));
        mysql_close(m);
        return nullptr;
    }
    return m;
}

bool run(MYSQL *m, const std::string &sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        fprintf(stderr, "bench_e2e: %s: %s\n", sql.c_str(), mysql_error(m));
        return false;
    }
    // The result must be fetched and freed even though nobody reads it: the connection refuses the
    // next statement while rows are pending. A statement without rows, such as DO 0, gives a null
    // result here.
    MYSQL_RES *res = mysql_store_result(m);
    if (res != nullptr)
        mysql_free_result(res);
    return true;
}

// The kiosk's statistics statement for a user of the bench.
std::string stats_statement(const std::string &uid) {
    // One row of three values: the credit, today's cups and the seconds since the last cup. The
    // day is half-open, so a sale at midnight belongs to the new day alone, and rows whose sale is
    // NULL fail "sale > 0" and are not counted.
    return "SELECT (SELECT paid - spent FROM balance WHERE uid = '" + uid +
           "'), (SELECT COUNT(*) FROM transaction WHERE uid = '" + uid +
           "' AND time >= CURDATE() AND time < CURDATE() + INTERVAL 1 DAY AND sale > 0), "
           "UNIX_TIMESTAMP(NOW()) - (SELECT UNIX_TIMESTAMP(last_cup) FROM balance WHERE uid = '" +
           uid + "')";
}

} // namespace

bool e2e_bare_db_open(const e2e_world &w, e2e_bare_db *b) {
    b->mysql = bare_connect(w);
    return b->mysql != nullptr;
}

void e2e_bare_db_close(e2e_bare_db *b) {
    if (b->mysql != nullptr)
        mysql_close(static_cast<MYSQL *>(b->mysql));
    b->mysql = nullptr;
}

bool e2e_bare_round_trip(e2e_bare_db *b, e2e_series *out) {
    auto *m = static_cast<MYSQL *>(b->mysql);
    int64_t start = e2e_now_us();
    bool ok = run(m, "DO 0");
    // The sample is added even when the statement failed, so the caller must look at the result
    // before using the series. The same holds for the greeting and the sale below.
    e2e_add(out, static_cast<double>(e2e_now_us() - start));
    return ok;
}

bool e2e_bare_greeting(e2e_bare_db *b, int n, e2e_series *out) {
    auto *m = static_cast<MYSQL *>(b->mysql);
    std::string lookup = "SELECT user.uid, first, last FROM tag LEFT JOIN user USING (uid) WHERE "
                         "tagid = " +
                         std::to_string(e2e_tag(n));
    std::string stats = stats_statement(e2e_uid(n));
    // Both statements are built before the clock starts, so the sample holds two round trips and
    // no string work. For n = 7 they ask for tag 100007 and user b0007.
    int64_t start = e2e_now_us();
    bool ok = run(m, lookup) && run(m, stats);
    e2e_add(out, static_cast<double>(e2e_now_us() - start));
    return ok;
}

bool e2e_bare_sale(e2e_bare_db *b, int n, e2e_series *out) {
    auto *m = static_cast<MYSQL *>(b->mysql);
    std::string uid = e2e_uid(n);
    // Keys of their own: the harness's pid and a count, never a kiosk's.
    char key[33];
    // Sixteen hex digits each for pid and count fill the 32 characters before the terminator: pid
    // 4660 and count 1 give 0000000000001234 followed by 0000000000000001.
    snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(getpid()),
             static_cast<unsigned long long>(++bare_keys));
    std::string row =
        "INSERT INTO transaction VALUES (0, NOW(), '" + uid + "', NULL, 0.50, NULL, 'bench')";
    // LAST_INSERT_ID() belongs to the connection and names the row just inserted, so this must run
    // on the same connection right after the transaction row.
    std::string key_row = std::string("INSERT INTO sale_key (sale_key, transaction_id) VALUES ('") +
                          key + "', LAST_INSERT_ID())";
    std::string stats = stats_statement(uid);
    int64_t start = e2e_now_us();
    // Five round trips in one sample; the COMMIT among them carries whatever the server does to
    // make the sale durable.
    bool ok = run(m, "START TRANSACTION") && run(m, row) && run(m, key_row) && run(m, "COMMIT") &&
              run(m, stats);
    e2e_add(out, static_cast<double>(e2e_now_us() - start));
    return ok;
}

void e2e_bare_wakes(int trials, int pause_ms, e2e_series *out) {
    std::mutex lock;
    std::condition_variable changed;
    int64_t posted = 0; // 0: nothing to take
    bool stop = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // The predicate guards against spurious wake-ups and against a post made before this
            // thread first waits.
            changed.wait(hold, [&] { return posted != 0 || stop; });
            if (stop)
                return;
            e2e_add(out, static_cast<double>(e2e_now_us() - posted));
            posted = 0;
        }
    });
    for (int t = 0; t < trials; t++) {
        e2e_sleep_ms(pause_ms);
        std::lock_guard<std::mutex> hold(lock);
        // Stamped and notified with the lock held, so a sample includes the waiter getting the
        // mutex after the poster lets go.
        posted = e2e_now_us();
        changed.notify_one();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
        changed.notify_one();
    }
    // After the join no other thread touches the series, so the caller can read it without a lock.
    waiter.join();
}

void e2e_bare_wake_chain(int trials, int pause_ms, int hops, e2e_series *out) {
    // Two threads hand a token back and forth: hop k wakes the thread that
    // did not make hop k - 1, as the reader, the screen and the accounts
    // thread hand a greeting on.
    std::mutex lock;
    std::condition_variable changed;
    int token = 0; // hops made of this trial; the thread of odd hops makes the odd ones
    bool stop = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold,
                         [&] { return (token > 0 && token < hops && token % 2 == 1) || stop; });
            if (stop)
                return;
            token++;
            changed.notify_all();
        }
    });
    for (int t = 0; t < trials; t++) {
        e2e_sleep_ms(pause_ms);
        std::unique_lock<std::mutex> hold(lock);
        int64_t start = e2e_now_us();
        token = 1;
        changed.notify_all();
        // This thread makes the even hops and sees the last one.
        for (;;) {
            changed.wait(hold, [&] { return token >= hops || token % 2 == 0; });
            if (token >= hops)
                break;
            token++;
            changed.notify_all();
        }
        e2e_add(out, static_cast<double>(e2e_now_us() - start));
        token = 0;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
        changed.notify_all();
    }
    other.join();
}
