// The bus across offices: two private mosquitto brokers on loopback, office
// B's bridged to office A's with the tree's own bridge configuration
// (packaging/mosquitto-bridge.conf, its address set to A's broker). An
// announcement as a kiosk publishes it (QoS 1, on the kiosk's topic) is sent
// on one broker and timed until a client of the other broker has it, one at
// a time; the same on one broker alone is the anchor, so that the bridge's
// own share can be read off. Both ways across.
//
//   bench_bridge [--count=1000]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <mosquitto.h>

#include "fixtures/mosquitto_fixture.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr const char *TOPIC = "cuptally/coffee";

// The last announcement a listening client has, by its number.
std::atomic<int> bench_heard{-1};

void on_bench_message(mosquitto *, void *, const mosquitto_message *msg) {
    // {"RodadoVere":"dN","TIMEOUT":10}: N is the announcement's number.
    const char *payload = static_cast<const char *>(msg->payload);
    const char *at = msg->payloadlen > 0 ? strstr(payload, "\"d") : nullptr;
    if (at != nullptr)
        bench_heard.store(atoi(at + 2));
}

void on_bench_connect(mosquitto *m, void *, int rc) {
    if (rc == 0)
        mosquitto_subscribe(m, nullptr, TOPIC, 1);
}

mosquitto *bench_client(const mosquitto_fixture *broker, bool listen) {
    mosquitto *m = mosquitto_new(nullptr, true, nullptr);
    if (m == nullptr)
        return nullptr;
    if (listen) {
        mosquitto_connect_callback_set(m, on_bench_connect);
        mosquitto_message_callback_set(m, on_bench_message);
    }
    if (mosquitto_connect(m, "127.0.0.1", broker->port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m);
        return nullptr;
    }
    return m;
}

void bench_client_end(mosquitto *m) {
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
}

std::string bench_bridge_to(int port) {
    std::ifstream in(std::string(CUPTALLY_SOURCE_DIR) + "/packaging/mosquitto-bridge.conf");
    std::stringstream text;
    text << in.rdbuf();
    return std::regex_replace(text.str(), std::regex("\naddress [^\n]*"),
                              "\naddress 127.0.0.1:" + std::to_string(port));
}

// Waits until announcement n is heard; false after 10 s.
bool bench_wait_heard(int n) {
    auto limit = steady::now() + std::chrono::seconds(10);
    while (bench_heard.load() != n) {
        if (steady::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// count announcements from one broker's client to the other's (the same
// broker for the anchor); prints the times and returns false on a loss.
bool bench_run(const char *what, const mosquitto_fixture *from, const mosquitto_fixture *to,
               int count, int *first) {
    mosquitto *listener = bench_client(to, true);
    mosquitto *sender = bench_client(from, false);
    if (listener == nullptr || sender == nullptr) {
        fprintf(stderr, "%s: no client\n", what);
        return false;
    }
    // Until the listener's subscription (and the bridge's) is in place, an
    // announcement may be dropped: send until one comes through.
    bool ready = false;
    for (int tries = 0; tries < 100 && !ready; tries++) {
        int n = (*first)++;
        std::string payload = "{\"RodadoVere\":\"d" + std::to_string(n) + "\",\"TIMEOUT\":10}";
        mosquitto_publish(sender, nullptr, TOPIC, static_cast<int>(payload.size()), payload.data(),
                          1, false);
        ready = bench_wait_heard(n);
    }
    std::vector<double> micros;
    bool ok = ready;
    for (int i = 0; i < count && ok; i++) {
        int n = (*first)++;
        std::string payload = "{\"RodadoVere\":\"d" + std::to_string(n) + "\",\"TIMEOUT\":10}";
        auto t = steady::now();
        mosquitto_publish(sender, nullptr, TOPIC, static_cast<int>(payload.size()), payload.data(),
                          1, false);
        ok = bench_wait_heard(n);
        micros.push_back(std::chrono::duration<double, std::micro>(steady::now() - t).count());
        // Announcements come seconds apart in an office; a pause keeps
        // each one alone on the link.
        usleep(2000);
    }
    bench_client_end(sender);
    bench_client_end(listener);
    if (!ok) {
        fprintf(stderr, "%s: an announcement did not arrive\n", what);
        return false;
    }
    std::sort(micros.begin(), micros.end());
    printf("%-28s %d announcements: %.0f µs median, %.0f µs at the 90th, %.0f µs at the 99th "
           "percentile, %.0f µs at most\n",
           what, count, micros[micros.size() / 2], micros[micros.size() * 9 / 10],
           micros[micros.size() * 99 / 100], micros.back());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    int count = 1000;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--count=", 8) == 0 && atoi(argv[i] + 8) > 0)
            count = atoi(argv[i] + 8);
        else {
            fprintf(stderr, "usage: %s [--count=N]\n", argv[0]);
            return 2;
        }
    }
    mosquitto_lib_init();
    mosquitto_fixture a{}, b{};
    bool ok = mosquitto_fixture_start(&a);
    b.extra = bench_bridge_to(a.port);
    ok = ok && mosquitto_fixture_start(&b);
    if (!ok) {
        fprintf(stderr, "the brokers did not start\n");
        return 1;
    }
    int n = 0;
    ok = bench_run("one broker (A to A):", &a, &a, count, &n) &&
         bench_run("across the bridge (A to B):", &a, &b, count, &n) &&
         bench_run("across the bridge (B to A):", &b, &a, count, &n);
    mosquitto_fixture_release(&b);
    mosquitto_fixture_release(&a);
    mosquitto_lib_cleanup();
    return ok ? 0 : 1;
}
