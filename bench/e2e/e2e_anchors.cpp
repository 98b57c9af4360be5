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
#include <random>
#include <thread>

#include <mosquitto.h>
#include <mysql.h>

#include "bench/e2e/e2e.h"
#include "fixtures/mariadb_fixture.h"

namespace {

const char TOPIC[] = "cuptally/coffee";

MYSQL *bare_connect(const e2e_world &w) {
    MYSQL *m = mysql_init(nullptr);
    if (m == nullptr)
        return nullptr;
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "latin1");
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

// Times `sets` calls of one, each after a pause.
template <typename Set>
bool timed_sets(const e2e_world &w, int trials, int pause_ms, e2e_series *out, Set one) {
    MYSQL *m = bare_connect(w);
    if (m == nullptr)
        return false;
    bool ok = true;
    for (int i = 0; i < trials && ok; i++) {
        e2e_sleep_ms(pause_ms);
        int64_t start = e2e_now_us();
        ok = one(m, i);
        e2e_add(out, static_cast<double>(e2e_now_us() - start));
    }
    mysql_close(m);
    return ok;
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

bool e2e_bare_round_trips(const e2e_world &w, int trials, int pause_ms, e2e_series *out) {
    return timed_sets(w, trials, pause_ms, out, [](MYSQL *m, int) { return run(m, "DO 0"); });
}

bool e2e_bare_greetings(const e2e_world &w, int trials, int pause_ms, e2e_series *out) {
    return timed_sets(w, trials, pause_ms, out, [&w](MYSQL *m, int i) {
        int n = i % w.users + 1;
        return run(m, "SELECT user.uid, first, last FROM tag LEFT JOIN user USING (uid) WHERE "
                      "tagid = " +
                          std::to_string(e2e_tag(n))) &&
               run(m, stats_statement(e2e_uid(n)));
    });
}

bool e2e_bare_sales(const e2e_world &w, int trials, int pause_ms, e2e_series *out) {
    std::mt19937_64 random(std::random_device{}());
    return timed_sets(w, trials, pause_ms, out, [&w, &random](MYSQL *m, int i) {
        std::string uid = e2e_uid(i % w.users + 1);
        char key[33];
        snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(random()),
                 static_cast<unsigned long long>(random()));
        return run(m, "START TRANSACTION") &&
               run(m, "INSERT INTO transaction VALUES (0, NOW(), '" + uid +
                          "', NULL, 0.50, NULL, 'Cuptally')") &&
               run(m, std::string("INSERT INTO sale_key (sale_key, transaction_id) VALUES ('") +
                          key + "', LAST_INSERT_ID())") &&
               run(m, "COMMIT") && run(m, stats_statement(uid));
    });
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

bool e2e_bare_fanout(const e2e_world &w, int subscribers, int trials, int pause_ms,
                     e2e_series *each, e2e_series *last) {
    mosquitto_lib_init();
    fanout_state state;
    state.received.assign(static_cast<size_t>(subscribers), 0);
    std::vector<std::unique_ptr<subscriber>> subs;
    std::vector<mosquitto *> clients;
    bool ok = true;
    for (int i = 0; i < subscribers && ok; i++) {
        subs.push_back(std::make_unique<subscriber>());
        subs.back()->state = &state;
        subs.back()->index = static_cast<size_t>(i);
        mosquitto *m = mosquitto_new(nullptr, true, subs.back().get());
        ok = m != nullptr;
        if (!ok)
            break;
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_subscribe_callback_set(m, on_subscribed);
        mosquitto_message_callback_set(m, on_message);
        ok = mosquitto_connect(m, "127.0.0.1", w.broker.port, 30) == MOSQ_ERR_SUCCESS &&
             mosquitto_subscribe(m, nullptr, TOPIC, 1) == MOSQ_ERR_SUCCESS &&
             mosquitto_loop_start(m) == MOSQ_ERR_SUCCESS;
        clients.push_back(m);
    }
    for (int wait = 0; ok && wait < 500; wait++) {
        bool all = true;
        for (auto &s : subs)
            all = all && s->subscribed;
        if (all)
            break;
        e2e_sleep_ms(10);
    }
    mosquitto *publisher = ok ? client(w, nullptr) : nullptr;
    ok = ok && publisher != nullptr;
    for (int t = 0; t < trials && ok; t++) {
        e2e_sleep_ms(pause_ms);
        {
            std::lock_guard<std::mutex> hold(state.lock);
            state.trial = t;
            state.count = 0;
            std::fill(state.received.begin(), state.received.end(), 0);
        }
        std::string payload = "{\"RodadoVere\":\"a" + std::to_string(t) + "\",\"TIMEOUT\":10}";
        int64_t sent = e2e_now_us();
        ok = mosquitto_publish(publisher, nullptr, TOPIC, static_cast<int>(payload.size()),
                               payload.data(), 1, false) == MOSQ_ERR_SUCCESS;
        std::unique_lock<std::mutex> hold(state.lock);
        ok = ok && state.arrived.wait_for(hold, std::chrono::seconds(10),
                                          [&] { return state.count == subscribers; });
        if (!ok)
            break;
        int64_t latest = 0;
        for (int64_t r : state.received) {
            e2e_add(each, static_cast<double>(r - sent));
            latest = std::max(latest, r);
        }
        e2e_add(last, static_cast<double>(latest - sent));
    }
    release(publisher);
    for (mosquitto *m : clients)
        release(m);
    if (!ok)
        fprintf(stderr, "bench_e2e: the bare fan-out to %d subscribers failed\n", subscribers);
    return ok;
}
