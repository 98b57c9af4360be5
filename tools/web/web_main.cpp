// cuptally-web: the office's page for the coffee money, beside the kiosks.
// Everyone may read the board (balances, the office's cups per day, who is
// having coffee now) and a person's page (with an undo for a cup too many);
// managers log in to keep users, tags, payments, corrections, voids, the
// report and the export for the accountant. It reads the kiosk's
// configuration file and database and listens to the kiosks' bus.
//
//   cuptally-web [--config FILE]
//
// It listens on 127.0.0.1:8080 unless web-listen and web-port say
// otherwise, over HTTPS with web-tls-cert and web-tls-key.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <memory>
#include <pthread.h>
#include <thread>

#include "web.h"

bool web_static_start();

namespace {

// Enough threads for a few phones and the board on an office screen; each
// holds a database connection.
constexpr size_t SERVING_THREADS = 8;
constexpr size_t BODY_MAX = 64 * 1024;

void usage(FILE *out) {
    fputs("usage: cuptally-web [--config FILE]\n\n"
          "The office's web page: the board, each person's page and the managers' pages.\n"
          "  --config FILE   the kiosk's configuration (default\n"
          "                  $CUPTALLY_ROOT/My Documents/Cuptally/config.txt)\n"
          "  --help          this text\n\n"
          "Its keys: web-listen ADDRESS (127.0.0.1), web-port N (8080; 0: any free port),\n"
          "web-tls-cert FILE and web-tls-key FILE (HTTPS), web-read-key KEY (close the\n"
          "read-only pages to those without it), web-debt-limit AMOUNT (10.00),\n"
          "web-mysql-user and web-mysql-password (its own database account), and the\n"
          "kiosk's mysql-*, elvin-url, elvin-scope and undo-minutes.\n",
          out);
}

std::unique_ptr<httplib::Server> make_server() {
    if (web_config.tls_cert.empty())
        return std::make_unique<httplib::Server>();
    return std::make_unique<httplib::SSLServer>(web_config.tls_cert.c_str(),
                                                web_config.tls_key.c_str());
}

} // namespace

namespace {

// Debian's httplib answers "br" in Accept-Encoding (which every browser
// sends) with brotli at its slowest setting: half a second for the board,
// more for Chart.js. Without "br" it takes gzip, at a few milliseconds. The
// request is the server's own, not a constant one, so it may be changed
// before the handlers (and the compression after them) see it.
httplib::Server::HandlerResponse prefer_gzip(const httplib::Request &req, httplib::Response &) {
    auto &headers = const_cast<httplib::Request &>(req).headers;
    auto range = headers.equal_range("Accept-Encoding");
    for (auto it = range.first; it != range.second; ++it) {
        std::string kept;
        size_t at = 0;
        const std::string &value = it->second;
        while (at <= value.size()) {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos)
                comma = value.size();
            std::string token = value.substr(at, comma - at);
            size_t start = token.find_first_not_of(' ');
            if (start != std::string::npos && token.compare(start, 2, "br") != 0)
                kept += (kept.empty() ? "" : ",") + token.substr(start);
            at = comma + 1;
        }
        it->second = kept;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

} // namespace

void web_routes(httplib::Server &server) {
    server.set_pre_routing_handler(prefer_gzip);
    server.Get("/", web_on_board);
    server.Get("/now.json", web_on_now);
    server.Get("/person", web_on_person);
    server.Post("/person/undo", web_on_undo);
    server.Get("/login", web_on_login_page);
    server.Post("/login", web_on_login);
    server.Post("/logout", web_on_logout);
    server.Get("/manage/users", web_on_users);
    server.Post("/manage/users", web_on_users_change);
    server.Get("/manage/tags", web_on_tags);
    server.Post("/manage/tags", web_on_tags_change);
    server.Get("/manage/ledger", web_on_ledger);
    server.Post("/manage/ledger", web_on_ledger_change);
    server.Get("/manage/report", web_on_report);
    server.Get("/manage/export.csv", web_on_export);
    server.Get("/static/([a-z.]+)", web_on_static);
    // Browsers ask for it unasked; there is none.
    server.Get("/favicon.ico",
               [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
}

int main(int argc, char **argv) {
    const char *config_path = nullptr;
    static constexpr struct option OPTIONS[] = {
        {"config", required_argument, nullptr, 'c'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    for (;;) {
        int ch = getopt_long(argc, argv, "", OPTIONS, nullptr);
        if (ch == -1)
            break;
        if (ch == 'c') {
            config_path = optarg;
        } else if (ch == 'h') {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (optind != argc) {
        usage(stderr);
        return 2;
    }
    // Every thread started from here on leaves SIGTERM and SIGINT to the
    // one that waits for them and stops the server.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    books_program = "cuptally-web";
    if (!web_read_config(config_path, &web_config))
        return 1;
    if (!web_security_start()) {
        web_log("libsodium cannot start");
        return 1;
    }
    MYSQL *db = web_db();
    if (db == nullptr || !web_db_check(db))
        return 1;
    web_static_start();
    if (!web_bus_start())
        return 1;

    std::unique_ptr<httplib::Server> server = make_server();
    if (!server->is_valid()) {
        web_log("cannot use web-tls-cert %s with web-tls-key %s", web_config.tls_cert.c_str(),
                web_config.tls_key.c_str());
        return 1;
    }
    server->new_task_queue = [] { return new httplib::ThreadPool(SERVING_THREADS); };
    server->set_payload_max_length(BODY_MAX);
    server->set_read_timeout(10, 0);
    server->set_write_timeout(10, 0);
    server->set_keep_alive_max_count(100);
    // An answer goes out as its headers and then its body: with Nagle's
    // algorithm the body waits for the browser's delayed acknowledgement,
    // some 40 ms a page.
    server->set_tcp_nodelay(true);
    web_routes(*server);
    int port = web_config.port;
    if (port == 0)
        port = server->bind_to_any_port(web_config.listen);
    else if (!server->bind_to_port(web_config.listen, port))
        port = -1;
    if (port <= 0) {
        web_log("cannot listen on %s port %d: %s", web_config.listen.c_str(), web_config.port,
                strerror(errno));
        return 1;
    }
    bool v6 = web_config.listen.find(':') != std::string::npos;
    web_log("listening on %s://%s%s%s:%d/", web_config.tls_cert.empty() ? "http" : "https",
            v6 ? "[" : "", web_config.listen.c_str(), v6 ? "]" : "", port);
    httplib::Server *running = server.get();
    std::thread([running, stop_signals] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        running->stop();
    }).detach();
    bool ok = server->listen_after_bind();
    web_log("stopped");
    // The bus thread and the serving threads' connections are left to the
    // end of the process, as the kiosk leaves its own.
    _exit(ok ? 0 : 1);
}
