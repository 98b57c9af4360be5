// The web page's board on a long ledger: 1000 users and 10 million rows
// (bench/web/fill-ledger.sql) on a throwaway server, the real cuptally-web
// of this build through its own database account, asked over loopback as a
// browser asks (keep-alive, compressed). Each request is timed on its own;
// the median, the 99th percentile and the longest are reported.
//
//   bench_web [--rows=N] [--idle=N] [--web=PROGRAM] [--smoke] [benchmark options]
//
// --smoke: 20,000 rows, 20 idle connections and five requests of each, so
// that CI sees the fill and every page still work (exit status 1 when one
// failed).
//
// BM_board asks for the board alone; BM_board_busy while three other
// clients ask for it without pause; BM_board_idle while --idle connections
// (200 unless told) are held open that never send a byte, from addresses
// of their own (127.0.0.10 and on, ten each, so that the page's limit per
// address takes none of them away) and opened again as the page closes
// them; BM_person for a random person's page as a manager sees it; BM_now
// for the live list's JSON. --web measures another build of the page (an
// older one, say) on the same office. Measure a Release build.
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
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
int idle_count = 200;
web_server page;
std::string manager_cookie; // a manager's session, for the person's pages
bool smoke = false;
bool failed = false; // a request was refused or went unanswered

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
    if (!web_grant(page.db) || !web_add_manager(page.db, "bench", "bench password") ||
        !web_start(&page))
        return false;
    // A manager's session: the pages of a person are theirs.
    httplib::Client c(page.base);
    auto login = c.Get("/login");
    std::string visit;
    if (login)
        for (const auto &[name, value] : login->headers)
            if (name == "Set-Cookie" && value.find("cuptally_visit=") != std::string::npos)
                visit = value.substr(value.find("cuptally_visit="),
                                     value.find(';') - value.find("cuptally_visit="));
    std::string body = login ? login->body : "";
    auto field = [&body](const char *name) {
        std::string marker = std::string("name=\"") + name + "\" value=\"";
        size_t at = body.find(marker);
        return at == std::string::npos
                   ? std::string()
                   : body.substr(at + marker.size(),
                                 body.find('"', at + marker.size()) - at - marker.size());
    };
    httplib::Headers headers = {{"Cookie", visit}};
    httplib::Params form = {{"csrf", field("csrf")},
                            {"once", field("once")},
                            {"name", "bench"},
                            {"password", "bench password"},
                            {"next", "/"}};
    auto answer = c.Post("/login", headers, form);
    if (answer)
        for (const auto &[name, value] : answer->headers)
            if (name == "Set-Cookie" && value.find("cuptally_session=") != std::string::npos)
                manager_cookie = value.substr(value.find("cuptally_session="),
                                              value.find(';') - value.find("cuptally_session="));
    return true;
}

// Connections that never send a byte, held open: each opened again when
// the page closes it (its limit for a request's head).
struct idle_holder {
    std::atomic<bool> stop{false};
    std::thread thread;
};

int idle_connect(int i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    std::string from =
        "127.0." + std::to_string(i / 10 / 200) + "." + std::to_string(10 + i / 10 % 200);
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(page.port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
                    connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

void hold_idle(idle_holder *h) {
    std::vector<pollfd> fds(static_cast<size_t>(idle_count));
    for (int i = 0; i < idle_count; i++)
        fds[static_cast<size_t>(i)] = {idle_connect(i), POLLIN, 0};
    while (!h->stop) {
        poll(fds.data(), fds.size(), 100);
        for (size_t i = 0; i < fds.size(); i++) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            if (fds[i].fd >= 0)
                close(fds[i].fd);
            fds[i].fd = idle_connect(static_cast<int>(i));
            fds[i].revents = 0;
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
}

// Times each request on its own and reports the median, the 99th
// percentile and the longest in milliseconds.
template <typename Ask>
void run_timed(benchmark::State &state, Ask ask, const std::string &cookie = "") {
    auto client = browser();
    if (!cookie.empty())
        client->set_default_headers({{"Accept-Encoding", "gzip, deflate, br"}, {"Cookie", cookie}});
    std::mt19937 random(42);
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string path = ask(static_cast<int>(random() % USERS) + 1);
        auto start = std::chrono::steady_clock::now();
        auto r = client->Get(path.c_str());
        auto end = std::chrono::steady_clock::now();
        if (!r || r->status != 200) {
            failed = true;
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

void BM_board_idle(benchmark::State &state) {
    idle_holder h;
    h.thread = std::thread(hold_idle, &h);
    // The connections are open before the first request.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run_timed(state, [](int) { return std::string("/"); });
    h.stop = true;
    h.thread.join();
}

void BM_person(benchmark::State &state) {
    run_timed(
        state,
        [](int user) {
            char path[32];
            snprintf(path, sizeof path, "/person?uid=u%04d", user);
            return std::string(path);
        },
        manager_cookie);
}

void BM_now(benchmark::State &state) {
    run_timed(state, [](int) { return std::string("/now.json"); });
}

// Registered once the options are read: the smoke form asks fewer times.
void register_benchmarks() {
    int n = smoke ? 5 : 2000;
    auto timed = [n](const char *name, void (*fn)(benchmark::State &)) {
        benchmark::RegisterBenchmark(name, fn)->Iterations(n)->Unit(benchmark::kMillisecond);
    };
    timed("BM_board", BM_board);
    timed("BM_board_busy", BM_board_busy);
    timed("BM_board_idle", BM_board_idle);
    timed("BM_person", BM_person);
    timed("BM_now", BM_now);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> rest;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "--rows=", 7) == 0)
            rows = std::atoll(argv[i] + 7);
        else if (strncmp(argv[i], "--idle=", 7) == 0)
            idle_count = std::atoi(argv[i] + 7);
        else if (strncmp(argv[i], "--web=", 6) == 0)
            page.program = argv[i] + 6;
        else if (strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            rest.push_back(argv[i]);
    }
    if (smoke) {
        rows = 20000;
        idle_count = 20;
    }
    int rest_count = static_cast<int>(rest.size());
    // Room for the whole ledger in memory, as on the office's server.
    mariadb_set_server_options(
        {smoke ? "--innodb-buffer-pool-size=128M" : "--innodb-buffer-pool-size=2G",
         "--innodb-flush-log-at-trx-commit=1",
         smoke ? "--innodb-log-file-size=48M" : "--innodb-log-file-size=256M"});
    if (!fill()) {
        fprintf(stderr, "bench_web: the office did not start\n%s", web_log_text(&page).c_str());
        return 1;
    }
    register_benchmarks();
    benchmark::Initialize(&rest_count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    web_stop(&page);
    web_release(&page);
    return failed ? 1 : 0;
}
