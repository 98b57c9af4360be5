// The web page's settings, read from the kiosk's configuration file by the
// kiosk's own grammar (state/config_words.h): the database, the bus, the
// undo limit, the currency and the language it shares with the kiosk and
// the admin tool, and the web-* keys of its own. Keys it does not use are
// the kiosk's business and passed over; a value it uses that is malformed
// stops it, as it stops the kiosk.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/seam.h"
#include "state/config_words.h"
#include "state/language.h"
#include "web.h"

// Reading happens in one pass: the whole file goes into memory, the scanner hands out key and
// value pairs, and each pair is either stored in the settings at once or, for the database
// accounts, parked until the last pair is seen. Only then are the rules that span several keys
// checked, so keys may stand in any order. A refusal prints its reason and its false travels up to
// main, which exits; the settings may then be half filled. main fills the global before it starts
// the bus and serving threads, which read it without a lock.
web_settings web_config;

namespace {

constexpr const char *DEFAULT_LISTEN = "127.0.0.1";
constexpr int DEFAULT_PORT = 8080;
constexpr int64_t DEFAULT_DEBT_LIMIT_CENTS = 1000;
constexpr long DEFAULT_UNDO_MINUTES = 10;
// 1440 minutes; the refusal text for undo-minutes spells the number out, so the two change
// together.
constexpr int64_t UNDO_MINUTES_MAX = 24 * 60;
// A shorter read key would be guessed from outside in reasonable time.
constexpr size_t READ_KEY_MIN = 16;

bool refuse(const web_settings *s, const char *format, const char *detail) {
    char text[512];
    snprintf(text, sizeof text, format, detail);
    platform_log(PLATFORM_ERR, "cuptally-web: %s: %s", s->path.c_str(), text);
    return false;
}

bool read_file(web_settings *s, std::string *text, uint32_t *mode) {
    DWORD err = platform_read_small_file_at(s->path.c_str(), CONFIG_FILE_MAX, text, mode);
    if (err == 0)
        return true;
    if (err == ERROR_BAD_FILE_TYPE || err == ERROR_FILE_TOO_LARGE)
        return refuse(s, "%s", config_file_error_text(err));
    return refuse(s, "cannot read it: %s", config_file_error_text(err));
}

// Account words wait here because the choice between the two accounts needs the whole file. The
// flags tell a key that is absent from one whose value is empty.
struct web_words {
    std::string mysql_user, mysql_password;
    bool has_mysql_password = false;
    std::string web_user, web_password;
    bool has_web_user = false, has_web_password = false;
};

// mysql-host as the kiosk reads it: host[:port] words, comma-separated,
// [address]:port for IPv6, a server without a port taking mysql-port.
bool parse_servers(const std::string &list, std::vector<web_db_server> *out) {
    // Clearing first makes a repeated mysql-host replace the earlier list instead of adding to it.
    out->clear();
    size_t at = 0;
    for (;;) {
        size_t comma = list.find(',', at);
        std::string word = list.substr(at, comma == std::string::npos ? comma : comma - at);
        size_t first = word.find_first_not_of(" \t");
        size_t last = word.find_last_not_of(" \t");
        // A blank word refuses the whole list, so "a,,b" and "a," both fail, as does an empty
        // value. The size test comes before the push, so a word beyond the maximum is refused, not
        // dropped.
        if (first == std::string::npos || out->size() == WEB_DB_SERVERS_MAX)
            return false;
        word = word.substr(first, last - first + 1);
        std::string_view host;
        uint32_t port = 0;
        if (!config_parse_server(word, &host, &port))
            return false;
        // The host is copied out of its view before the next round. A port of 0 stays 0 here and
        // web_db.cpp replaces it when connecting, so mysql-port may come after mysql-host in the
        // file.
        web_db_server server{std::string(host), port};
        out->push_back(server);
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
}

bool take(web_settings *s, web_words *w, const config_pair &p) {
    std::string key = p.key;
    std::string value = p.value;
    int64_t n = 0;
    if (key == "mysql-host") {
        if (!parse_servers(value, &s->mysql_servers))
            return refuse(s, "%s", "mysql-host: not host[:port], comma-separated (at most 8)");
    } else if (key == "mysql-port") {
        if (!config_parse_integer(p.value, 0, 65535, &n))
            return refuse(s, "%s: not a number 0 to 65535", p.key);
        s->mysql_port = static_cast<unsigned>(n);
    } else if (key == "mysql-user") {
        w->mysql_user = value;
    } else if (key == "mysql-password") {
        w->mysql_password = value;
        w->has_mysql_password = true;
    } else if (key == "mysql-database") {
        s->mysql_database = value;
    } else if (key == "elvin-url") {
        s->elvin_url = value;
    } else if (key == "elvin-scope") {
        s->elvin_scope = value;
    } else if (key == "undo-minutes") {
        if (!config_parse_integer(p.value, 0, UNDO_MINUTES_MAX, &n))
            return refuse(s, "%s: not a number 0 to 1440", p.key);
        s->undo_minutes = static_cast<long>(n);
    } else if (key == "currency") {
        // The kiosk's own key and refusal: the screen's room is the kiosk's
        // business, the form is everyone's.
        if (!money_parse_form(p.value, &s->currency))
            return refuse(s,
                          "%s: not a form like \xC2\xA3"
                          "0.00, 0,00_\xE2\x82\xAC or CHF_0.00",
                          p.key);
    } else if (key == "language") {
        // The name becomes part of the catalogue's path: only a language's
        // name is taken, and only one that has its catalogue.
        if (!language_available(p.value))
            return refuse(s, "%s: no catalogue of that language", p.key);
        s->language = value;
    } else if (key == "web-listen") {
        s->listen = value;
    } else if (key == "web-port") {
        if (!config_parse_integer(p.value, 0, 65535, &n))
            return refuse(s, "%s: not a number 0 to 65535", p.key);
        s->port = static_cast<int>(n);
    } else if (key == "web-tls-cert") {
        s->tls_cert = value;
    } else if (key == "web-tls-key") {
        s->tls_key = value;
    } else if (key == "web-read-key") {
        if (value.size() < READ_KEY_MIN)
            return refuse(s, "%s: at least 16 characters (openssl rand -hex 16 makes one)", p.key);
        s->read_key = value;
    } else if (key == "web-public") {
        if (value == "board")
            s->public_view = WEB_PUBLIC_BOARD;
        else if (value == "names")
            s->public_view = WEB_PUBLIC_NAMES;
        else if (value == "nothing")
            s->public_view = WEB_PUBLIC_NOTHING;
        else
            return refuse(s, "%s: board, names or nothing", p.key);
    } else if (key == "web-connections-per-address") {
        if (!config_parse_integer(p.value, 1, 1000, &n))
            return refuse(s, "%s: not a number 1 to 1000", p.key);
        s->per_address = static_cast<unsigned>(n);
    } else if (key == "web-debt-limit") {
        if (!config_parse_cents(p.value, 0, 100000000, &n))
            return refuse(s, "%s: not an amount 0.00 to 1000000.00", p.key);
        s->debt_limit_cents = n;
    } else if (key == "web-mysql-user") {
        w->web_user = value;
        w->has_web_user = true;
    } else if (key == "web-mysql-password") {
        w->web_password = value;
        w->has_web_password = true;
    }
    return true;
}

} // namespace

bool web_read_config(const char *path, web_settings *s) {
    *s = web_settings{};
    s->path = path != nullptr ? path : platform_map_path(u"\\My Documents\\Cuptally\\config.txt");
    s->undo_minutes = DEFAULT_UNDO_MINUTES;
    s->listen = DEFAULT_LISTEN;
    s->port = DEFAULT_PORT;
    s->debt_limit_cents = DEFAULT_DEBT_LIMIT_CENTS;
    // Who has coffee and the office's cups, but nobody's balance: the
    // balances are everyone's own business.
    s->public_view = WEB_PUBLIC_NAMES;
    // A browser opens up to six connections; a few people behind one
    // address (a proxy in front gives all one) need more.
    s->per_address = 16;
    s->chart_js_path = "/usr/share/javascript/chart.js/chart.min.js";
    s->currency = MONEY_DEFAULT;
    std::string text;
    uint32_t mode = 0;
    if (!read_file(s, &text, &mode))
        return false;
    config_scanner scanner;
    config_scan_begin(&scanner, text.data(), text.size());
    web_words words;
    config_pair pair;
    for (;;) {
        config_scan_result r = config_scan_pair(&scanner, &pair);
        if (r == CONFIG_END)
            break;
        if (r == CONFIG_NO_VALUE)
            return refuse(s, "%s", "the last key has no value");
        if (r == CONFIG_TOO_LONG)
            return refuse(s, "line %s: word too long",
                          std::to_string(static_cast<long>(pair.line)).c_str());
        if (r == CONFIG_NOT_TEXT)
            return refuse(s, "line %s: not text",
                          std::to_string(static_cast<long>(pair.line)).c_str());
        if (!take(s, &words, pair))
            return false;
    }
    if (s->tls_cert.empty() != s->tls_key.empty())
        return refuse(s, "%s", "web-tls-cert and web-tls-key go together");
    // The page's own account, or else the kiosk's, each with its own
    // password: never one account's password for the other.
    if (words.has_web_user) {
        s->mysql_user = words.web_user;
        s->mysql_password = words.web_password;
        s->has_mysql_password = words.has_web_password;
    } else {
        if (words.has_web_password)
            return refuse(s, "%s", "web-mysql-password needs web-mysql-user");
        s->mysql_user = words.mysql_user;
        s->mysql_password = words.mysql_password;
        s->has_mysql_password = words.has_mysql_password;
    }
    // Beyond this machine without HTTPS, a manager's password and session
    // cookie cross the network as they are typed: allowed (a trusted
    // network, a proxy elsewhere), but said.
    bool loopback =
        s->listen == "localhost" || s->listen == "::1" || s->listen.rfind("127.", 0) == 0;
    if (!loopback && s->tls_cert.empty())
        platform_log(PLATFORM_WARNING,
                     "cuptally-web: warning: web-listen %s without web-tls-cert: passwords and "
                     "sessions cross the network in the clear; serve HTTPS or put a proxy with "
                     "it in front",
                     s->listen.c_str());
    bool secret = words.has_mysql_password || words.has_web_password || !s->read_key.empty() ||
                  config_url_has_password(s->elvin_url.c_str());
    if (secret && !config_mode_private(mode))
        platform_log(PLATFORM_WARNING,
                     "cuptally-web: warning: %s holds a password or key and others may read it; "
                     "chmod 640 it (or 600)",
                     s->path.c_str());
    return true;
}
