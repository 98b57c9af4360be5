// What the office's web page (cuptally-web) shares between its files: its
// settings from the kiosk's configuration file, the database connection of
// each serving thread, a request and its answer, a visit (one request with
// who makes it), the page helpers, the security pieces (sessions, form
// tokens, forms sent once, login limits, the read key, the drinkers' links)
// and the lists fed by the event bus.
//
// The server is libmicrohttpd's (web_server.cpp): a few threads wait on
// every connection at once, so a connection that sends nothing, or its
// request a byte at a time, holds no thread; a complete request is answered
// on the thread that read it, a login on a thread of its own. What the
// threads share is kept under one lock per list; each thread has its own
// database connection, and the bookkeeping commands of cuptally-admin
// (cuptally_books) run on it as they run in the tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <utility>

#include <mysql.h>

#include "books/books.h"
#include "state/money.h"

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
    std::string read_key;      // web-read-key; empty: none
    int public_view;           // web-public: what the page shows without a login
    unsigned per_address;      // web-connections-per-address: open at once from one address
    int64_t debt_limit_cents;  // balances below minus this are marked on the board
    std::string chart_js_path; // Debian's Chart.js
    money_form currency;       // currency: how amounts are written where people read them
    std::string language;      // language: the page's texts; empty for English
};
// web-public: the board (balances, the live list and the chart), the names
// (the live list and the chart, no balances), or nothing.
enum web_public : int { WEB_PUBLIC_NOTHING = 0, WEB_PUBLIC_NAMES = 1, WEB_PUBLIC_BOARD = 2 };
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

// --- The page's words ------------------------------------------------------------------
// Every text a person reads on the page is looked up in the message
// catalogues, in the configuration's language (state/language.h); the log
// stays in English for the operator. These return HTML: the text escaped.
std::string web_t(const char *msgid);
// A word whose meaning its context settles ("To" of a period, of a tag's owner).
std::string web_tc(const char *context, const char *msgid);
// A text with values: the catalogue's format filled in, then all escaped.
std::string web_tf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same with the form for n (the values follow n, which is usually one).
std::string web_nf(const char *one, const char *many, unsigned long n, ...)
    __attribute__((format(printf, 2, 4)));
// A format whose values are HTML already (a link, a figure in <strong>):
// the format escaped, then filled in.
std::string web_th(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The language of the page's texts for <html lang>: "en", "de", "pt-BR".
std::string web_lang();
// An amount as the database writes it ("-3.50") in the office's currency
// ("-£3.50", "-3,50 €"), as plain text; text that is no amount stays as it is.
std::string web_money(const std::string &amount);
std::string web_money_cents(int64_t cents);

// --- A request and its answer ---------------------------------------------------------
using web_fields = std::vector<std::pair<std::string, std::string>>;
struct web_request {
    std::string method;      // GET, HEAD or POST
    std::string path;        // without the query
    std::string rest;        // what follows a route's prefix ("app.js" of /static/app.js)
    web_fields params;       // the query's fields, then the form's, decoded
    std::string cookies;     // the Cookie header
    std::string encodings;   // the Accept-Encoding header
    std::string host;        // the Host header
    std::string remote_addr; // the client's address, as text
};
struct web_response {
    int status = 200;
    std::string body;
    std::string type; // Content-Type
    web_fields headers;
};
// The first value of a field, or "" when it is not there.
std::string web_param(const web_request &req, const char *name);
bool web_has_param(const web_request &req, const char *name);
void web_header(web_response &res, const std::string &name, const std::string &value);
void web_content(web_response &res, const std::string &body, const char *type);

// A form's or a query's fields (application/x-www-form-urlencoded). False
// for a malformed escape, and for a NUL or any other control character in a
// name or a value: such a field is refused whole, never cut or passed on.
bool web_parse_fields(std::string_view text, web_fields *out);
// body compressed with gzip; false when zlib fails.
bool web_gzip(const std::string &body, std::string *out);
// Whether an Accept-Encoding header takes gzip (and does not refuse it).
bool web_accepts_gzip(std::string_view header);
// What every answer carries, whatever made it: the content security policy
// and its kin, and no caching unless the answer says otherwise.
void web_secure_headers(web_response &res);

// Starts the server on web-listen and web-port with the pages' routes;
// the port it listens on (web-port 0 takes any), or -1 with the reason
// logged. web_serve_stop stops it, with the logins still waiting answered.
int web_serve_start();
void web_serve_stop();

// --- A visit ---------------------------------------------------------------------------
struct web_visit {
    const web_request *req;
    web_response *res;
    std::string visit;   // the visitor's cookie (given and known, or made now)
    std::string session; // the session cookie as given; empty when none
    std::string manager; // the manager logged in; empty when nobody
    int sees;            // what this visitor may see: a web_public value
    std::string flash;   // what the last change said, shown once
    bool flash_refused;  // ... and whether it was a refusal
    std::string secret;  // shown once with the flash (a drinker's new link)
};

// Reads the cookies, the session and the flash.
void web_begin(const web_request &req, web_response &res, web_visit *v);
// A page that shows at least `level` without a login: false (and the
// answer sent) when this visitor may not see it. A link with ?key=KEY (the
// read key) lets its holder see the board from then on, and returns to the
// page without the key in its address.
bool web_need_view(web_visit *v, int level);
// A page for managers: false (and a redirect to the login sent) when nobody
// is logged in.
bool web_need_manager(web_visit *v);
// A change: the form token of the visitor's session (or, without one, of
// the visit) and a form key this server made and nobody used before. False
// (and the refusal sent) otherwise.
bool web_need_post(web_visit *v);
// The name of a cookie: "__Host-" in front under HTTPS, so that no other
// site on the same host (or a page over plain HTTP) can set it.
std::string web_cookie_name(const char *name);
// The value of one cookie of the request; empty when it is not there.
std::string web_cookie(const web_request &req, const char *name);
// A Set-Cookie header for name (given without its prefix).
void web_set_cookie(web_response &res, const char *name, const std::string &value,
                    const char *same_site, const char *more = "");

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
// form token and a fresh form key.
std::string web_form(const web_visit *v, const std::string &action,
                     const std::string &attributes = "");
// What a bookkeeping command said, or refused with.
struct web_said {
    int status;       // BOOKS_OK, BOOKS_REFUSED or BOOKS_USAGE
    std::string text; // the line of what changed, or the refusal
};
// Runs one of cuptally-admin's commands in its transaction on this thread's
// connection, with the ledger's source "cuptally-web", and the audit's
// actor: the manager logged in, or else the drinker's link of link_uid.
// Logged with what changed.
web_said web_run(const web_visit *v, int (*run)(books_command *c), std::vector<const char *> args,
                 const std::string &link_uid = "");

// --- Security -------------------------------------------------------------------------------
// Keys made at start: the form token key and a hash that answers for
// unknown managers. False when libsodium cannot start.
bool web_security_start();
std::string web_random_hex(size_t bytes);
// The form token of a session or a visit (what: "s" or "v").
std::string web_form_token(char what, const std::string &cookie);
bool web_form_token_ok(char what, const std::string &cookie, const std::string &token);
// A form key: made by this server (a MAC over its time and a random part),
// taken once, and refused once older than a day or than the oldest key the
// server still remembers taking.
std::string web_once_make();
bool web_once_take(const std::string &key);
// Visits: the cookie a visitor gets at the first page, which the login
// form's token is bound to; only cookies this server made are known.
std::string web_visit_open();
bool web_visit_known(const std::string &cookie);
// Sessions of logged-in managers: the cookie is 256 random bits; only its
// hash is kept. Idle for 30 minutes or older than 12 hours: gone.
std::string web_session_open(const std::string &manager);
bool web_session_find(const std::string &cookie, std::string *manager);
void web_session_close(const std::string &cookie);
// Ends every session of a manager but the one given (empty: all of them).
void web_sessions_end(const std::string &manager, const std::string &keep_cookie);
// Messages left for a visitor's next page, with a secret shown once.
void web_flash_leave(const std::string &cookie, const std::string &text, bool refused,
                     const std::string &secret = "");
bool web_flash_take(const std::string &cookie, std::string *text, bool *refused,
                    std::string *secret);
// Login limits (web_login.cpp): attempts for one name from one address,
// and from one address in all, are limited; a name under attack from many
// addresses is slowed down, never shut. When an attempt may be checked:
// 0 at once, a later time on the steady clock in ms, or -1 when it is
// refused outright (over a limit, or too many waiting).
int64_t web_login_schedule(const std::string &address, const std::string &name);
// The outcome of a checked attempt, for the name's slow-down.
void web_login_outcome(const std::string &name, bool ok);
int64_t web_now_ms();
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
// A drinker's private link: a random token of which only the hash is kept.
std::string web_link_hash(const std::string &token);

// --- Counters for /metrics ---------------------------------------------------------------
enum web_refusal : int {
    WEB_REFUSED_FORM = 0,  // a form without its token or with a used key
    WEB_REFUSED_LOGIN = 1, // a wrong name or password
    WEB_REFUSED_LIMIT = 2, // a login over its limits
    WEB_REFUSED_BOOKS = 3, // a change the books refused
    WEB_REFUSED_FIELD = 4, // a request with a control character, or too large
    WEB_REFUSALS = 5,
};
void web_count_refusal(web_refusal kind);
uint64_t web_refusals(web_refusal kind);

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
// A kiosk as its retained status on the bus says.
struct web_kiosk {
    std::string name;
    bool online;
    std::string version;
    std::string reader; // "ok", "starting", or the reader's error
    int64_t backlog;    // sales waiting in its journal
    int64_t last_sale;  // Unix time of its last sale; 0 for none
    int64_t told;       // Unix time of the status (its own clock)
    int64_t heard;      // Unix time the page heard it
};
std::vector<web_kiosk> web_kiosks();

// --- Pages ------------------------------------------------------------------------------------
using web_handler = void (*)(const web_request &req, web_response &res);
struct web_route {
    const char *method; // GET (HEAD too) or POST
    const char *path;   // the whole path, or a prefix ending in '/'
    web_handler handler;
    bool login; // checked on the login thread, at the time its limits allow
};
// Every page of the server, in one table (web_main.cpp).
extern const web_route WEB_ROUTES[];
extern const size_t WEB_ROUTE_COUNT;
void web_on_board(const web_request &req, web_response &res);
void web_on_now(const web_request &req, web_response &res);
void web_on_person(const web_request &req, web_response &res);
void web_on_undo(const web_request &req, web_response &res);
void web_on_my(const web_request &req, web_response &res);
void web_on_my_undo(const web_request &req, web_response &res);
void web_on_login_page(const web_request &req, web_response &res);
void web_on_login(const web_request &req, web_response &res);
// A login over its limits: refused at once, unchecked.
void web_on_login_limited(const web_request &req, web_response &res);
void web_on_logout(const web_request &req, web_response &res);
void web_on_users(const web_request &req, web_response &res);
void web_on_users_change(const web_request &req, web_response &res);
void web_on_user(const web_request &req, web_response &res);
void web_on_link_change(const web_request &req, web_response &res);
void web_on_tags(const web_request &req, web_response &res);
void web_on_tags_change(const web_request &req, web_response &res);
void web_on_ledger(const web_request &req, web_response &res);
void web_on_ledger_change(const web_request &req, web_response &res);
void web_on_report(const web_request &req, web_response &res);
void web_on_export(const web_request &req, web_response &res);
void web_on_managers(const web_request &req, web_response &res);
void web_on_managers_change(const web_request &req, web_response &res);
void web_on_audit(const web_request &req, web_response &res);
void web_on_kiosks(const web_request &req, web_response &res);
void web_on_metrics(const web_request &req, web_response &res);
void web_on_static(const web_request &req, web_response &res);
void web_on_favicon(const web_request &req, web_response &res);

// A person's page as the drinker's link and a manager see it (web_person.cpp).
void web_person_page(web_visit *v, const books_user &user, const std::string &undo_action);
// A list in pages: the page asked for (from 1) and the links between pages.
constexpr long WEB_PAGE_ROWS = 50;
long web_page_number(const web_request &req);
std::string web_pager(const std::string &base, long page, bool more);
// A search text for LIKE, its % and _ escaped; "" for none.
std::string web_like(const std::string &text);
// The QR code of text as an SVG drawing (libqrencode); "" when it cannot be made.
std::string web_qr_svg(const std::string &text);
// The address of this page as a visitor's browser reaches it.
std::string web_base_url(const web_request &req);

// Shared by the pages: a chart of cups per day (Chart.js draws it from the
// data attributes; the table beside it holds the same figures for phones
// without script and for screen readers). caption is HTML (web_tf's).
std::string web_cups_chart(const std::string &id, const std::string &caption,
                           const std::vector<std::string> &days, const std::vector<long> &cups);
// The last `count` days up to the server's today, YYYY-MM-DD, oldest first,
// with the cups of each from a result of (day, cups) rows.
bool web_days(MYSQL *db, int count, std::vector<std::string> *days);
std::vector<long> web_cups_on(const std::vector<std::string> &days, const books_result &rows);
// A field for a user's id: a list of every user would be a page of its own
// with a thousand of them; the users page finds one.
std::string web_uid_input(const std::string &name, const std::string &value);
// "First Last" of a row's two columns, as books_full_name makes it.
std::string web_name(const books_row &row, size_t first);
// Logs "cuptally-web: TEXT" on standard error at a priority the journal
// reads (platform/log.h).
void web_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
