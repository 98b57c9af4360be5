// The anchors: what the database and the broker cost by themselves, sent by
// their client libraries alone from this process, on the same servers and
// in the same run as the kiosks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <mosquitto.h>
#include <mysql.h>

#include "bench/e2e/e2e.h"
#include "fixtures/mariadb_fixture.h"

namespace {

uint64_t bare_keys = 0; // the bare sales' keys made so far, by every connection

// Apart from the kiosks' topic: no kiosk lists the anchor's announcements.
const char ANCHOR_TOPIC[] = "cuptally/anchor";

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
    MYSQL_RES *res = mysql_store_result(m);
    if (res != nullptr)
        mysql_free_result(res);
    return true;
}

// The kiosk's statistics statement for a user of the bench.
std::string stats_statement(const std::string &uid) {
    return "SELECT (SELECT paid - spent FROM balance WHERE uid = '" + uid +
           "'), (SELECT COUNT(*) FROM transaction WHERE uid = '" + uid +
           "' AND time >= CURDATE() AND time < CURDATE() + INTERVAL 1 DAY AND sale > 0), "
           "UNIX_TIMESTAMP(NOW()) - (SELECT UNIX_TIMESTAMP(last_cup) FROM balance WHERE uid = '" +
           uid + "')";
}

struct fanout_state {
    std::mutex lock;
    std::condition_variable arrived;
    int trial = -1;                // the announcement awaited
    std::vector<int64_t> received; // per subscriber, for that trial; 0 until it came
    int count = 0;
};

struct subscriber {
    fanout_state *state;
    size_t index;
    std::atomic<bool> subscribed{false};
};

void on_subscribed(mosquitto *, void *obj, int, int, const int *) {
    static_cast<subscriber *>(obj)->subscribed = true;
}

void on_message(mosquitto *, void *obj, const mosquitto_message *m) {
    int64_t now = e2e_now_us();
    auto *s = static_cast<subscriber *>(obj);
    int trial = -1;
    std::string payload(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
    if (sscanf(payload.c_str(), "{\"RodadoVere\":\"a%d\"", &trial) != 1)
        return;
    std::lock_guard<std::mutex> hold(s->state->lock);
    if (trial != s->state->trial || s->state->received[s->index] != 0)
        return;
    s->state->received[s->index] = now;
    s->state->count++;
    s->state->arrived.notify_all();
}

mosquitto *client(const e2e_world &w, void *obj) {
    mosquitto *m = mosquitto_new(nullptr, true, obj);
    if (m == nullptr)
        return nullptr;
    // As the kiosk's client: small messages go out at once.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect(m, "127.0.0.1", w.broker.port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m);
        return nullptr;
    }
    return m;
}

void release(mosquitto *m) {
    if (m == nullptr)
        return;
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, true);
    mosquitto_destroy(m);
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
    e2e_add(out, static_cast<double>(e2e_now_us() - start));
    return ok;
}

bool e2e_bare_greeting(e2e_bare_db *b, int n, e2e_series *out) {
    auto *m = static_cast<MYSQL *>(b->mysql);
    std::string lookup = "SELECT user.uid, first, last FROM tag LEFT JOIN user USING (uid) WHERE "
                         "tagid = " +
                         std::to_string(e2e_tag(n));
    std::string stats = stats_statement(e2e_uid(n));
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
    snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(getpid()),
             static_cast<unsigned long long>(++bare_keys));
    std::string row =
        "INSERT INTO transaction VALUES (0, NOW(), '" + uid + "', NULL, 0.50, NULL, 'bench')";
    std::string key_row = std::string("INSERT INTO sale_key (sale_key, transaction_id) VALUES ('") +
                          key + "', LAST_INSERT_ID())";
    std::string stats = stats_statement(uid);
    int64_t start = e2e_now_us();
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
        posted = e2e_now_us();
        changed.notify_one();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
        changed.notify_one();
    }
    waiter.join();
}

struct e2e_bare_bus {
    fanout_state state;
    std::vector<std::unique_ptr<subscriber>> subs;
    std::vector<mosquitto *> clients;
    mosquitto *publisher = nullptr;
    int trial = 0;
};

e2e_bare_bus *e2e_bare_bus_open(const e2e_world &w, int subscribers) {
    mosquitto_lib_init();
    auto *b = new e2e_bare_bus;
    b->state.received.assign(static_cast<size_t>(subscribers), 0);
    bool ok = true;
    for (int i = 0; i < subscribers && ok; i++) {
        b->subs.push_back(std::make_unique<subscriber>());
        b->subs.back()->state = &b->state;
        b->subs.back()->index = static_cast<size_t>(i);
        mosquitto *m = mosquitto_new(nullptr, true, b->subs.back().get());
        ok = m != nullptr;
        if (!ok)
            break;
        b->clients.push_back(m);
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_subscribe_callback_set(m, on_subscribed);
        mosquitto_message_callback_set(m, on_message);
        ok = mosquitto_connect(m, "127.0.0.1", w.broker.port, 30) == MOSQ_ERR_SUCCESS &&
             mosquitto_subscribe(m, nullptr, ANCHOR_TOPIC, 1) == MOSQ_ERR_SUCCESS &&
             mosquitto_loop_start(m) == MOSQ_ERR_SUCCESS;
    }
    for (int wait = 0; ok && wait < 1000; wait++) {
        bool all = true;
        for (auto &sub : b->subs)
            all = all && sub->subscribed;
        if (all)
            break;
        e2e_sleep_ms(10);
    }
    b->publisher = ok ? client(w, nullptr) : nullptr;
    if (b->publisher == nullptr) {
        fprintf(stderr, "bench_e2e: the bare fan-out to %d subscribers did not start\n",
                subscribers);
        e2e_bare_bus_close(b);
        return nullptr;
    }
    return b;
}

bool e2e_bare_bus_publish(e2e_bare_bus *b, e2e_series *each, e2e_series *last) {
    int t = b->trial++;
    {
        std::lock_guard<std::mutex> hold(b->state.lock);
        b->state.trial = t;
        b->state.count = 0;
        std::fill(b->state.received.begin(), b->state.received.end(), 0);
    }
    std::string payload = "{\"RodadoVere\":\"a" + std::to_string(t) + "\",\"TIMEOUT\":10}";
    int64_t sent = e2e_now_us();
    if (mosquitto_publish(b->publisher, nullptr, ANCHOR_TOPIC, static_cast<int>(payload.size()),
                          payload.data(), 1, false) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock<std::mutex> hold(b->state.lock);
    int subscribers = static_cast<int>(b->subs.size());
    if (!b->state.arrived.wait_for(hold, std::chrono::seconds(10),
                                   [&] { return b->state.count == subscribers; }))
        return false;
    int64_t latest = 0;
    for (int64_t r : b->state.received) {
        e2e_add(each, static_cast<double>(r - sent));
        latest = std::max(latest, r);
    }
    e2e_add(last, static_cast<double>(latest - sent));
    return true;
}

void e2e_bare_bus_close(e2e_bare_bus *b) {
    if (b == nullptr)
        return;
    release(b->publisher);
    for (mosquitto *m : b->clients)
        release(m);
    delete b;
}
