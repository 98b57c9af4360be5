// The harness's world: one database server with the bench users and their
// tags, one broker, and kiosks on roots of their own, each with its reader
// simulator; and the samples taken of them.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <thread>

#include "bench/e2e/e2e.h"
#include "fixtures/mariadb_fixture.h"

namespace {

// Builds what the measurements run against and keeps their samples and clock. The world must be
// started first, because each kiosk's configuration is written from its database name and broker
// address. Tags and user ids are computed here in C++ and again in the SQL that fills the tables,
// and the two must agree.
const char TOPIC[] = "cuptally/coffee";

} // namespace

void e2e_add(e2e_series *s, double us) {
    s->us.push_back(us);
}

// Nearest rank on a sorted copy, so the result is always a measured value: for four samples p = 50
// gives rank 2, the second smallest. The clamp turns rank 0, from p = 0, into the smallest. An
// empty series gives 0.
double e2e_percentile(const e2e_series &s, double p) {
    if (s.us.empty())
        return 0;
    std::vector<double> sorted = s.us;
    std::sort(sorted.begin(), sorted.end());
    auto rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

int64_t e2e_now_us() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void e2e_sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t e2e_tag(int n) {
    return 100000 + static_cast<uint64_t>(n);
}

// Matches LPAD(seq, 4, '0') in the fill up to 9999; beyond that LPAD cuts digits off while %04d
// grows.
std::string e2e_uid(int n) {
    char uid[16];
    snprintf(uid, sizeof uid, "b%04d", n);
    return uid;
}

bool e2e_world_start(e2e_world *w, const std::vector<std::string> &server_options) {
    mariadb_set_server_options(server_options);
    w->db = mariadb_create_database();
    if (w->db.empty())
        return false;
    w->users = E2E_USERS;
    // Every user has paid and had a few cups, as at an office's kiosk.
    std::string n = std::to_string(E2E_USERS);
    // The seq_1_to_N tables yield the numbers 1 to N. The 20000 transactions lie one hour apart
    // going back from now, and seq % N + 1 deals them out to users 1 to N. Every seventh is a
    // payment of 20.00, the others are cups at 0.50.
    std::string fill =
        "INSERT INTO user SELECT CONCAT('b', LPAD(seq, 4, '0')), CONCAT('Drinker', seq), "
        "'Bench' FROM seq_1_to_" +
        n + ";INSERT INTO tag SELECT 100000 + seq, CONCAT('b', LPAD(seq, 4, '0')) FROM seq_1_to_" +
        n +
        ";INSERT INTO transaction SELECT 0, NOW() - INTERVAL seq HOUR, CONCAT('b', LPAD(seq % " +
        n +
        " + 1, 4, '0')), IF(seq % 7 = 0, 20.00, NULL), IF(seq % 7 = 0, NULL, 0.50), NULL, "
        "'bench' FROM seq_1_to_20000";
    if (!mariadb_exec(w->db, fill))
        return false;
    return mosquitto_fixture_start(&w->broker);
}

void e2e_world_stop(e2e_world *w) {
    mosquitto_fixture_release(&w->broker);
}

bool e2e_kiosk_start(e2e_world *w, kiosk *k, const std::vector<std::string> &env) {
    if (!kiosk_make_root(k) || !kiosk_sim_start(k))
        return false;
    std::ostringstream c;
    c << "mysql-host 127.0.0.1\n"
      << "mysql-port " << mariadb_port() << "\n"
      << "mysql-user root\n"
      << "mysql-database " << w->db << "\n"
      << "elvin-url " << mosquitto_fixture_url(&w->broker, TOPIC) << "\n"
      << "price 0.50\n";
    kiosk_write_config(k, c.str());
    k->env = env;
    k->env.push_back("CUPTALLY_TRACE=1");
    // In a file of its own: nobody is woken by a trace line while the kiosks
    // work (e2e_trace.cpp reads it when it is needed).
    k->env.push_back("CUPTALLY_TRACE_FILE=" + e2e_trace_path(k));
    // The harness's reading of standard error waits behind the kiosks.
    k->collector_nice = 19;
    return kiosk_start(k);
}

bool e2e_kiosk_ready(kiosk *k) {
    return kiosk_wait_ready(k);
}
