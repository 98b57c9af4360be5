// The web page's board on a long ledger: 1000 users and 10 million rows
// (bench/web/fill-ledger.sql) on a throwaway server, the real cuptally-web
// of this build through its own database account, asked over loopback as a
// browser asks (keep-alive, compressed). Each request is timed on its own;
// the median, the 99th percentile and the longest are reported.
//
//   bench_web [--rows=N] [benchmark options]
//
// BM_board asks for the board alone; BM_board_busy while three other
// clients ask for it without pause; BM_person for a random person's page;
// BM_now for the live list's JSON. Measure a Release build.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "fixtures/mariadb_fixture.h"
#include "fixtures/web_fixture.h"

namespace {

constexpr int USERS = 1000;
long long rows = 10000000;
web_server page;

std::unique_ptr<httplib::Client> browser() {
    auto c = std::make_unique<httplib::Client>(page.base);
    c->set_keep_alive(true);
    c->set_read_timeout(60, 0);
    c->set_default_headers({{"Accept-Encoding", "gzip, deflate, br"}});
    return c;
}

bool fill() {
    std::ifstream in(std::string(CUPTALLY_SOURCE_DIR) + "/bench/web/fill-ledger.sql");
    std::ostringstream script;
    script << in.rdbuf();
    page.db = mariadb_create_database();
    if (page.db.empty() || script.str().empty())
        return false;
    auto start = std::chrono::steady_clock::now();
    std::string sql = "SET @users = " + std::to_string(USERS) +
                      "; SET @rows = " + std::to_string(rows) + ";\n" + script.str();
    if (!mariadb_exec_without_insert_triggers(page.db, "transaction", sql))
        return false;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("ledger: %s rows over %d users (%s over the debt limit), filled in %.1f s\n",
           mariadb_query_value(page.db, "SELECT COUNT(*) FROM transaction").c_str(), USERS,
           mariadb_query_value(page.db, "SELECT COUNT(*) FROM balance WHERE paid - spent < -10")
               .c_str(),
           seconds);
    return web_grant(page.db) && web_start(&page);
}

// Times each request on its own and reports the median, the 99th
// percentile and the longest in milliseconds.
template <typename Ask> void run_timed(benchmark::State &state, Ask ask) {
    auto client = browser();
    std::mt19937 random(42);
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string path = ask(static_cast<int>(random() % USERS) + 1);
        auto start = std::chrono::steady_clock::now();
        auto r = client->Get(path.c_str());
        auto end = std::chrono::steady_clock::now();
        if (!r || r->status != 200) {
            state.SkipWithError(("no page for " + path).c_str());
            break;
        }
        bytes = r->body.size();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
    state.counters["page_kB"] = static_cast<double>(bytes) / 1000.0;
}

void BM_board(benchmark::State &state) {
    run_timed(state, [](int) { return std::string("/"); });
}

void BM_board_busy(benchmark::State &state) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int i = 0; i < 3; i++)
        others.emplace_back([&stop] {
            auto c = browser();
            while (!stop)
                c->Get("/");
        });
    run_timed(state, [](int) { return std::string("/"); });
    stop = true;
    for (std::thread &t : others)
        t.join();
}

void BM_person(benchmark::State &state) {
    run_timed(state, [](int user) {
        char path[32];
        snprintf(path, sizeof path, "/person?uid=u%04d", user);
        return std::string(path);
    });
}

void BM_now(benchmark::State &state) {
    run_timed(state, [](int) { return std::string("/now.json"); });
}

BENCHMARK(BM_board)->Iterations(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_board_busy)->Iterations(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_person)->Iterations(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_now)->Iterations(2000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> rest;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "--rows=", 7) == 0)
            rows = std::atoll(argv[i] + 7);
        else
            rest.push_back(argv[i]);
    }
    int rest_count = static_cast<int>(rest.size());
    // Room for the whole ledger in memory, as on the office's server.
    mariadb_set_server_options({"--innodb-buffer-pool-size=2G",
                                "--innodb-flush-log-at-trx-commit=1",
                                "--innodb-log-file-size=256M"});
    if (!fill()) {
        fprintf(stderr, "bench_web: the office did not start\n%s", web_log_text(&page).c_str());
        return 1;
    }
    benchmark::Initialize(&rest_count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    web_stop(&page);
    web_release(&page);
    return 0;
}
