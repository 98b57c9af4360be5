// How long a touch waits while the bus is flooded: the kiosk's own window
// procedure, display (headless), database (the test server) and event bus
// (a private mosquitto) run on this thread, a user stands at the reader, and
// another client publishes on the kiosk's topic as fast as the broker takes
// it. Each iteration lets the flood fill the queue for a moment, then
// presses and lifts the finger as the display back end posts it, and runs
// the message loop until the sale's sound plays: press to sound, with
// everything the flood put in the queue ahead of it. Measure a Release build.
//
//   bench_touch_flood [--smoke] [benchmark options]
//
// --smoke: three touches under each flood, so that CI sees it run.
//
// Floods: none; distinct ids (each a new drinker); one id re-announced
// (renewals); one id announced and withdrawn in turn.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include "accounts/accounts_thread.h"
#include "accounts/present.h"
#include "alerts/bus.h"
#include "display/screen.h"
#include "display/tga.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/mosquitto_fixture.h"
#include "platform/elvin_seam.h"
#include "platform/seam.h"
#include "platform/window.h"
#include "state/app_state.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr const char *TOPIC = "cuptally/coffee";
constexpr uint64_t TAG = 1001;
// What a flood may do before the finger comes down: enough to fill the
// queue's share of bus messages.
constexpr auto FILL_TIME = std::chrono::milliseconds(50);
constexpr int PUBLISHERS = 2;

enum flood_kind { FLOOD_NONE, FLOOD_DISTINCT, FLOOD_RENEW, FLOOD_TOGGLE };

mosquitto_fixture broker{};
steady::time_point cash_played;
bool cash_seen = false;
long long bus_handled = 0; // announcements and withdrawals the window procedure saw
long long bus_refused = 0; // those the queue refused, as its notices count them

bool subscribed = false; // the second subscription (the banner's) is in place

LRESULT counting_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_BUS_SUBSCRIBED && wparam != 0 && lparam == 1)
        subscribed = true;
    if (msg == WM_COFFEE_ALERT || msg == WM_COFFEE_CANCEL)
        bus_handled++;
    if (msg == WM_BUS_DROPPED)
        bus_refused += static_cast<long long>(wparam);
    return main_window_proc(hwnd, msg, wparam, lparam);
}

void on_sound(const char *path) {
    if (strcmp(path, "\\Sounds\\cash.wav") == 0) {
        cash_played = steady::now();
        cash_seen = true;
    }
}

// The kiosk as start-up leaves it, on this thread, with jdoe at the reader.
bool kiosk_up() {
    platform_set_backend(PLATFORM_BACKEND_HEADLESS);
    platform_set_root(CUPTALLY_SOURCE_DIR "/assets");
    kiosk_defaults();
    if (kiosk_open_window(nullptr, counting_proc, SW_SHOW) != 0 ||
        screen_open(app_state.main_window) != 0)
        return false;
    if (tga_load(u"\\Images\\background.tga", &app_state.background) != 0 ||
        tga_load(u"\\Images\\banner.tga", &app_state.banner) != 0)
        return false;
    platform_set_sound_hook(on_sound);

    std::string db = mariadb_create_database();
    if (db.empty() ||
        !mariadb_exec(db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                          "INSERT INTO tag VALUES (1001, 'jdoe')") ||
        mariadb_connect_app(db) != 0 || accounts_thread_start() != 0)
        return false;
    if (!mosquitto_fixture_start(&broker))
        return false;
    app_state.elvin_url = strdup(mosquitto_fixture_url(&broker, TOPIC).c_str());
    if (bus_start() != 0)
        return false;
    on_tag_arrived(TAG);
    // Up to the banner (both subscriptions are in place) and the greeting
    // on the screen (a touch charges jdoe).
    auto deadline = steady::now() + std::chrono::seconds(20);
    while (!subscribed || !app_state.greeting_shown) {
        if (steady::now() > deadline)
            return false;
        platform_run_until_idle();
        platform_wait_for_message(100);
    }
    return true;
}

// Publishes (QoS 0) as fast as the socket to the broker takes it, in
// batches, until told to stop. Each publisher has ids of its own.
void flood(flood_kind kind, int publisher, std::atomic<bool> *stop, std::atomic<long long> *sent) {
    mosquitto *m = mosquitto_new(nullptr, true, nullptr);
    if (m == nullptr || mosquitto_connect(m, "127.0.0.1", broker.port, 10) != MOSQ_ERR_SUCCESS)
        return;
    long long n = 0;
    while (!*stop) {
        for (int i = 0; i < 500; i++, n++) {
            char payload[80];
            if (kind == FLOOD_DISTINCT)
                snprintf(payload, sizeof payload, "{\"RodadoVere\":\"%d%07lld\",\"TIMEOUT\":10}",
                         publisher, n % 10000000);
            else if (kind == FLOOD_TOGGLE && n % 2 == 1)
                snprintf(payload, sizeof payload, "{\"RodadoVere\":\"amy\",\"CANCEL\":1}");
            else
                snprintf(payload, sizeof payload, "{\"RodadoVere\":\"amy\",\"TIMEOUT\":10}");
            mosquitto_publish(m, nullptr, TOPIC, static_cast<int>(strlen(payload)), payload, 0,
                              false);
        }
        // Written out before the next batch, so the client's memory stays flat.
        while (!*stop && mosquitto_want_write(m) && mosquitto_loop(m, 100, 1) == MOSQ_ERR_SUCCESS) {
        }
        *sent += 500;
    }
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
}

bool failed = false;  // a touch never sold: the exit status says so
bool gave_up = false; // the wait for a sale's sound ran out
void on_no_sale(HWND, UINT, UINT_PTR, DWORD) {
    gave_up = true;
}

// Runs the message loop until the sale's sound; false when none came within
// 20 s (the sale failed).
bool pump_until_cash() {
    gave_up = false;
    UINT_PTR deadline = SetTimer(nullptr, 0, 20000, on_no_sale);
    MSG msg;
    while (!cash_seen && !gave_up && GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    KillTimer(nullptr, deadline);
    return cash_seen;
}

void BM_touch_during_flood(benchmark::State &state) {
    auto kind = static_cast<flood_kind>(state.range(0));
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    std::vector<std::thread> publishers;
    for (int p = 0; kind != FLOOD_NONE && p < PUBLISHERS; p++)
        publishers.emplace_back(flood, kind, p, &stop, &sent);
    long long handled_before = bus_handled;
    long long refused_before = bus_refused;
    auto start = steady::now();
    std::vector<double> millis;
    for (auto _ : state) {
        std::this_thread::sleep_for(FILL_TIME);
        cash_seen = false;
        auto pressed = steady::now();
        PostMessageW(app_state.main_window, WM_LBUTTONDOWN, 0, 0);
        PostMessageW(app_state.main_window, WM_LBUTTONUP, 0, 0);
        if (!pump_until_cash()) {
            failed = true;
            state.SkipWithError("a touch made no sale");
            break;
        }
        double ms = std::chrono::duration<double, std::milli>(cash_played - pressed).count();
        millis.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    double seconds = std::chrono::duration<double>(steady::now() - start).count();
    stop = true;
    for (std::thread &t : publishers)
        t.join();
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    state.counters["max_ms"] = millis.back();
    state.counters["published_per_s"] = static_cast<double>(sent.load()) / seconds;
    state.counters["handled_per_s"] = static_cast<double>(bus_handled - handled_before) / seconds;
    state.counters["refused_per_s"] = static_cast<double>(bus_refused - refused_before) / seconds;
}

// Registered once the options are read: the smoke form touches fewer times.
void register_benchmarks(bool smoke) {
    benchmark::RegisterBenchmark("BM_touch_during_flood", BM_touch_during_flood)
        ->ArgName("flood")
        ->Arg(FLOOD_NONE)
        ->Arg(FLOOD_DISTINCT)
        ->Arg(FLOOD_RENEW)
        ->Arg(FLOOD_TOGGLE)
        ->Iterations(smoke ? 3 : 200)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv) {
    bool smoke = false;
    std::vector<char *> rest;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            rest.push_back(argv[i]);
    }
    int rest_count = static_cast<int>(rest.size());
    register_benchmarks(smoke);
    mosquitto_lib_init();
    if (!kiosk_up()) {
        fprintf(stderr, "bench_touch_flood: the kiosk did not come up\n");
        return 1;
    }
    benchmark::Initialize(&rest_count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The bus thread and the broker's connection end with the process.
    elvin_mainloop_stop(app_state.bus_client);
    mosquitto_fixture_release(&broker);
    mariadb_disconnect_app();
    fflush(stdout);
    _exit(failed ? 1 : 0);
}
