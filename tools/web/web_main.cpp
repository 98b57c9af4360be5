// cuptally-web: the office's page for the coffee money, beside the kiosks.
// Without a login it shows what web-public allows (the board, or only who
// is having coffee and the office's cups per day, or nothing); each drinker
// has a private link to their own page, with an undo for a cup too many;
// managers log in to keep users, tags, payments, corrections, voids,
// managers, the report, the export for the accountant, the audit of every
// change and the kiosks' state. It reads the kiosk's configuration file and
// database and listens to the kiosks' bus.
//
//   cuptally-web [--config FILE]
//
// It listens on 127.0.0.1:8080 unless web-listen and web-port say
// otherwise, over HTTPS with web-tls-cert and web-tls-key.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <iterator>
#include <pthread.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/log.h"
#include "state/language.h"
#include "web.h"

bool web_static_start();

namespace {

void usage(FILE *out) {
    fputs("usage: cuptally-web [--config FILE]\n\n"
          "The office's web page: the board, each drinker's page and the managers' pages.\n"
          "  --config FILE   the kiosk's configuration (default\n"
          "                  $CUPTALLY_ROOT/My Documents/Cuptally/config.txt)\n"
          "  --help          this text\n\n"
          "Its keys: web-listen ADDRESS (127.0.0.1), web-port N (8080; 0: any free port),\n"
          "web-tls-cert FILE and web-tls-key FILE (HTTPS), web-public board|names|nothing\n"
          "(what is shown without a login; names), web-read-key KEY (a link that shows the\n"
          "board), web-connections-per-address N (16), web-debt-limit AMOUNT (10.00),\n"
          "web-mysql-user and web-mysql-password (its own database account), and the\n"
          "kiosk's mysql-*, elvin-url, elvin-scope, undo-minutes, currency and language.\n",
          out);
}

sigset_t stop_signals;

DWORD wait_for_stop(LPVOID) {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    web_log(PLATFORM_NOTICE, "stopping");
    web_serve_stop();
    web_log(PLATFORM_NOTICE, "stopped");
    // The bus thread and the serving threads' connections are left to the
    // end of the process, as the kiosk leaves its own.
    _exit(0);
}

} // namespace

const web_route WEB_ROUTES[] = {
    {"GET", "/", web_on_board, false},
    {"GET", "/now.json", web_on_now, false},
    {"GET", "/metrics", web_on_metrics, false},
    {"GET", "/my/", web_on_my, false},
    {"POST", "/my/", web_on_my_undo, false},
    {"GET", "/person", web_on_person, false},
    {"POST", "/person/undo", web_on_undo, false},
    {"GET", "/login", web_on_login_page, false},
    {"POST", "/login", web_on_login, true},
    {"POST", "/logout", web_on_logout, false},
    {"GET", "/manage/users", web_on_users, false},
    {"POST", "/manage/users", web_on_users_change, false},
    {"GET", "/manage/user", web_on_user, false},
    {"POST", "/manage/link", web_on_link_change, false},
    {"GET", "/manage/tags", web_on_tags, false},
    {"POST", "/manage/tags", web_on_tags_change, false},
    {"GET", "/manage/ledger", web_on_ledger, false},
    {"POST", "/manage/ledger", web_on_ledger_change, false},
    {"GET", "/manage/report", web_on_report, false},
    {"GET", "/manage/export.csv", web_on_export, false},
    {"GET", "/manage/managers", web_on_managers, false},
    {"POST", "/manage/managers", web_on_managers_change, false},
    {"GET", "/manage/audit", web_on_audit, false},
    {"GET", "/manage/kiosks", web_on_kiosks, false},
    {"GET", "/static/", web_on_static, false},
    // Browsers ask for it unasked; there is none.
    {"GET", "/favicon.ico", web_on_favicon, false},
};
const size_t WEB_ROUTE_COUNT = std::size(WEB_ROUTES);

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
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    books_program = "cuptally-web";
    if (!web_read_config(config_path, &web_config))
        return 1;
    // Before any thread starts: it sets the environment's LANGUAGE.
    DWORD language_err =
        language_use(web_config.language.empty() ? nullptr : web_config.language.c_str());
    if (language_err != 0) {
        web_log(PLATFORM_ERR, "unable to use the language's catalogue: %d",
                static_cast<int>(language_err));
        return 1;
    }
    if (!web_security_start()) {
        web_log(PLATFORM_ERR, "libsodium cannot start");
        return 1;
    }
    MYSQL *db = web_db();
    if (db == nullptr || !web_db_check(db))
        return 1;
    web_static_start();
    // From here on threads run (the bus's loop, the server's): a start that
    // fails now leaves with _exit, since the destructors at exit would take
    // the lists and locks those threads use from under them (and the
    // condition variable a login thread waits on blocks its destructor for
    // good).
    if (!web_bus_start())
        _exit(1);
    int port = web_serve_start();
    if (port <= 0)
        _exit(1);
    bool v6 = web_config.listen.find(':') != std::string::npos;
    web_log(PLATFORM_NOTICE, "listening on %s://%s%s%s:%d/",
            web_config.tls_cert.empty() ? "http" : "https", v6 ? "[" : "",
            web_config.listen.c_str(), v6 ? "]" : "", port);
    HANDLE stopper = CreateThread(nullptr, 0, wait_for_stop, nullptr, 0, nullptr);
    if (stopper == nullptr) {
        web_log(PLATFORM_ERR,
                "cannot start the thread that waits for SIGTERM: CreateThread failed: %u",
                static_cast<unsigned>(GetLastError()));
        _exit(1);
    }
    CloseHandle(stopper);
    for (;;)
        pause();
}
