// What the office's web page (cuptally-web) shares between its files: its
// settings from the kiosk's configuration file, the database connection of
// each serving thread, a visit (one request with who makes it), the page
// helpers, the security pieces (sessions, CSRF tokens, forms sent once,
// login limits, the read key) and the lists fed by the event bus.
//
// The server is cpp-httplib's: its handlers run on a pool of threads. What
// they share is kept under one lock per list; each thread has its own
// database connection, and the bookkeeping commands of cuptally-admin
// (cuptally_books) run on it as they run in the tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <mysql.h>

#include "books/books.h"

// --- Settings ------------------------------------------------------------------------
// One server of mysql-host, which may name several of a cluster, tried in
// order as the kiosk tries them.
struct web_db_server {
    std::string host;
    unsigned port; // 0: mysql-port
};
constexpr size_t WEB_DB_SERVERS_MAX = 8; // as the kiosk: "(at most 8)"

struct web_settings {
    std::string path;                         // the configuration file read
    std::vector<web_db_server> mysql_servers; // empty: the client's default (local socket)
    unsigned mysql_port;                      // 0: the client's default
    std::string mysql_user;                   // web-mysql-user, else the kiosk's mysql-user
    std::string mysql_password;               // with the user it goes with; never shown
    bool has_mysql_password;
    std::string mysql_database;
    std::string elvin_url; // empty: none given
    std::string elvin_scope;
    long undo_minutes;         // how old a cup may be for its drinker's undo
    std::string listen;        // the address listened on: 127.0.0.1 unless web-listen
    int port;                  // 8080 unless web-port; 0 takes any free port
    std::string tls_cert;      // web-tls-cert and web-tls-key, both or neither
    std::string tls_key;       //
    std::string read_key;      // web-read-key; empty: read-only pages are open
    int64_t debt_limit_cents;  // balances below minus this are marked on the board
    std::string chart_js_path; // Debian's Chart.js
};
extern web_settings web_config;

// Reads the configuration (path, or the kiosk's own file when null). False,
// with the reason on standard error, when it cannot be read or a value of a
// key the page uses is refused; other keys are the kiosk's business.
bool web_read_config(const char *path, web_settings *out);

// --- Database ------------------------------------------------------------------------
// The calling thread's connection, connected or connected again when the
// server dropped it; null when the server cannot be reached (logged). No
// statement is ever sent again on its own: a lost answer is reported.
MYSQL *web_db();
// At start: the tables the page reads exist. False with the remedy logged.
bool web_db_check(MYSQL *db);

// --- A visit ---------------------------------------------------------------------------
struct web_visit {
    const httplib::Request *req;
    httplib::Response *res;
    std::string csrf_cookie; // the visitor's CSRF cookie (given, or made now)
    std::string session;     // the session cookie as given; empty when none
    std::string manager;     // the manager logged in; empty when nobody
    bool may_read;           // the read key was given (or none is needed)
    std::string flash;       // what the last change said, shown once
    bool flash_refused;      // ... and whether it was a refusal
};

// Reads the cookies, the session and the flash; sets the headers every
// answer carries (the content security policy and its kin).
void web_begin(const httplib::Request &req, httplib::Response &res, web_visit *v);
// A page for readers: false (and the answer sent) when the read key is
// missing. A link with ?key=KEY sets the reader's cookie and returns to the
// page without the key in its address.
bool web_need_reader(web_visit *v);
// A page for managers: false (and a redirect to the login sent) when nobody
// is logged in.
bool web_need_manager(web_visit *v);
// A change: the CSRF token of the visitor's cookie and a form key never
// used before. False (and the refusal sent) otherwise.
bool web_need_post(web_visit *v);

// --- Answers -----------------------------------------------------------------------------
// Text escaped for HTML content and attribute values.
std::string web_h(std::string_view text);
// Text escaped for a URL's query value.
std::string web_q(std::string_view text);
// The page with the site's head, navigation and the flash message.
void web_send_page(web_visit *v, int status, const std::string &title, const std::string &body);
// 303 to location, leaving a message for the next page.
void web_redirect(web_visit *v, const std::string &location, const std::string &message = "",
                  bool refused = false);
// The opening of a form that changes something: POST to action, with the
// CSRF token and a fresh form key.
std::string web_form(const web_visit *v, const std::string &action,
                     const std::string &attributes = "");
// What a bookkeeping command said, or refused with.
struct web_said {
    int status;       // BOOKS_OK, BOOKS_REFUSED or BOOKS_USAGE
    std::string text; // the line of what changed, or the refusal
};
// Runs one of cuptally-admin's commands in its transaction on this thread's
// connection, with the ledger's source "cuptally-web". who is logged with
// what changed.
web_said web_run(const web_visit *v, int (*run)(books_command *c), std::vector<const char *> args);

// --- Security -------------------------------------------------------------------------------
// Keys made at start: the CSRF key and a hash that answers for unknown
// managers. False when libsodium cannot start.
bool web_security_start();
std::string web_random_hex(size_t bytes);
std::string web_csrf_token(const std::string &cookie);
bool web_csrf_ok(const std::string &cookie, const std::string &token);
// True the first time a form key is presented; afterwards false.
bool web_once_take(const std::string &key);
// Sessions of logged-in managers: the cookie is 256 random bits; only its
// hash is kept. Idle for 30 minutes or older than 12 hours: gone.
std::string web_session_open(const std::string &manager);
bool web_session_find(const std::string &cookie, std::string *manager);
void web_session_close(const std::string &cookie);
// Messages left for a visitor's next page.
void web_flash_leave(const std::string &cookie, const std::string &text, bool refused);
bool web_flash_take(const std::string &cookie, std::string *text, bool *refused);
// Login attempts from one address and for one name are limited: five at
// once, then one a minute; all of them together twenty, then one every
// three seconds. False when this one is over the limit.
bool web_login_allowed(const std::string &address, const std::string &name);
// Checks a manager's password against the Argon2id hash in `manager`; one
// check at a time, and as slow for a name that does not exist. known_name:
// whether the name is a manager's, for the log only.
bool web_password_ok(MYSQL *db, const std::string &name, const std::string &password,
                     bool *db_failed, bool *known_name);
// The read key: what the reader's cookie holds, and whether a key given in
// a link is the one configured.
std::string web_read_cookie();
bool web_read_cookie_ok(const std::string &given);
bool web_read_key_ok(const std::string &given);

// --- The event bus ------------------------------------------------------------------------
struct web_drinker {
    std::string uid;
    int64_t seconds_left;
};
struct web_unknown_tag {
    std::string tag;   // decimal
    int64_t seen_unix; // when a kiosk told it
};
// Connects to the kiosks' bus for the announcements and the unknown tags.
// False when the client cannot be set up (logged); a broker out of reach is
// tried again and again.
bool web_bus_start();
bool web_bus_connected();
// Whether unknown tags are heard: they need elvin-url (a broker found by
// elvin-scope has no topic to extend).
bool web_bus_hears_unknown_tags();
std::vector<web_drinker> web_drinkers_now();
std::vector<web_unknown_tag> web_unknown_tags();
void web_forget_unknown_tag(const std::string &tag);

// --- Pages ------------------------------------------------------------------------------------
void web_routes(httplib::Server &server);
void web_on_board(const httplib::Request &req, httplib::Response &res);
void web_on_now(const httplib::Request &req, httplib::Response &res);
void web_on_person(const httplib::Request &req, httplib::Response &res);
void web_on_undo(const httplib::Request &req, httplib::Response &res);
void web_on_login_page(const httplib::Request &req, httplib::Response &res);
void web_on_login(const httplib::Request &req, httplib::Response &res);
void web_on_logout(const httplib::Request &req, httplib::Response &res);
void web_on_users(const httplib::Request &req, httplib::Response &res);
void web_on_users_change(const httplib::Request &req, httplib::Response &res);
void web_on_tags(const httplib::Request &req, httplib::Response &res);
void web_on_tags_change(const httplib::Request &req, httplib::Response &res);
void web_on_ledger(const httplib::Request &req, httplib::Response &res);
void web_on_ledger_change(const httplib::Request &req, httplib::Response &res);
void web_on_report(const httplib::Request &req, httplib::Response &res);
void web_on_export(const httplib::Request &req, httplib::Response &res);
void web_on_static(const httplib::Request &req, httplib::Response &res);

// Shared by the pages: a chart of cups per day (Chart.js draws it from the
// data attributes; the table beside it holds the same figures for phones
// without script and for screen readers).
std::string web_cups_chart(const std::string &id, const std::string &caption,
                           const std::vector<std::string> &days, const std::vector<long> &cups);
// The last `count` days up to the server's today, YYYY-MM-DD, oldest first,
// with the cups of each from a result of (day, cups) rows.
bool web_days(MYSQL *db, int count, std::vector<std::string> *days);
std::vector<long> web_cups_on(const std::vector<std::string> &days, const books_result &rows);
// The active users (uid, name) for the pickers of the manager's pages.
bool web_user_choices(MYSQL *db, books_result *out);
std::string web_user_select(const books_result &users, const std::string &name,
                            const std::string &selected);
// "First Last" of a row's two columns, as books_full_name makes it.
std::string web_name(const books_row &row, size_t first);
// Logs "cuptally-web: TEXT" on standard error (the journal).
void web_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
