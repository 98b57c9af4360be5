// What keeps the page safe as a web application on the office's money:
// form tokens bound to a session or a visit, form keys that this server
// made and that work once, the visits and the sessions of logged-in
// managers, messages for a visitor's next page, the check of a manager's
// password, the read key and the drinkers' links. Every secret comes from
// libsodium's generator; what the server keeps of a cookie is its hash.
//
// The lists are shared by the serving threads, each under its own lock, and
// bounded: whoever sends requests cannot make them grow without end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>

#include <sodium.h>

#include "web.h"

namespace {

constexpr size_t COOKIE_BYTES = 32;
constexpr size_t VISIT_BYTES = 16; // and as many of its MAC
constexpr size_t ONCE_KEPT = 65536;
constexpr int64_t ONCE_LIFE_MS = 24 * 60 * 60 * 1000;
constexpr size_t SESSIONS_MAX = 256;
constexpr int64_t SESSION_IDLE_MS = 30 * 60 * 1000;
constexpr int64_t SESSION_LIFE_MS = 12 * 60 * 60 * 1000;
constexpr size_t FLASH_KEPT = 1024;
constexpr int64_t FLASH_LIFE_MS = 10 * 60 * 1000;
constexpr size_t PASSWORD_MAX = 1024;

unsigned char form_key[crypto_auth_KEYBYTES];
unsigned char once_key[crypto_auth_KEYBYTES];
unsigned char visit_key[crypto_auth_KEYBYTES];
char unknown_hash[crypto_pwhash_STRBYTES];

int64_t now_ms() {
    return web_now_ms();
}

// A MAC of text under key, in hex, cut to bytes.
std::string mac_hex(const unsigned char *key, const std::string &text, size_t bytes) {
    unsigned char mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const unsigned char *>(text.data()), text.size(), key);
    std::string hex(crypto_auth_BYTES * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), mac, sizeof mac);
    hex.resize(bytes * 2);
    return hex;
}

bool same(const std::string &a, const std::string &b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string to_hex(const unsigned char *bytes, size_t n) {
    std::string hex(n * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, n);
    hex.resize(n * 2);
    return hex;
}

// What is kept of a cookie: its hash, so that a look-up's timing or a
// glance at memory gives away no cookie.
std::string cookie_hash(const std::string &cookie) {
    unsigned char h[crypto_generichash_BYTES];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char *>(cookie.data()),
                       cookie.size(), nullptr, 0);
    return to_hex(h, sizeof h);
}

// --- Form keys ---
std::mutex once_lock;
std::unordered_set<std::string> once_seen;
std::deque<std::pair<std::string, int64_t>> once_order; // with the time each was made
int64_t once_forgotten_ms = 0; // keys made at or before this are no longer told apart

// --- Sessions ---
struct web_session {
    std::string manager;
    int64_t opened_ms;
    int64_t seen_ms;
};
std::mutex session_lock;
std::map<std::string, web_session> sessions;

void drop_stale_sessions(int64_t now) {
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (now - it->second.seen_ms > SESSION_IDLE_MS ||
            now - it->second.opened_ms > SESSION_LIFE_MS)
            it = sessions.erase(it);
        else
            ++it;
    }
}

// --- Messages for the next page ---
struct web_flash {
    std::string text;
    bool refused;
    std::string secret;
    int64_t left_ms;
};
std::mutex flash_lock;
std::map<std::string, web_flash> flashes;

std::mutex hash_lock; // one Argon2id check at a time: each takes 64 MiB

} // namespace

bool web_security_start() {
    if (sodium_init() < 0)
        return false;
    crypto_auth_keygen(form_key);
    crypto_auth_keygen(once_key);
    crypto_auth_keygen(visit_key);
    // A name that is no manager is checked against this hash, so that it
    // takes as long as a wrong password and tells nobody which names exist.
    std::string throwaway = web_random_hex(COOKIE_BYTES);
    return crypto_pwhash_str_alg(unknown_hash, throwaway.c_str(), throwaway.size(),
                                 crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                 crypto_pwhash_MEMLIMIT_INTERACTIVE,
                                 crypto_pwhash_ALG_ARGON2ID13) == 0;
}

std::string web_random_hex(size_t bytes) {
    std::vector<unsigned char> b(bytes);
    randombytes_buf(b.data(), b.size());
    return to_hex(b.data(), b.size());
}

int64_t web_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string web_form_token(char what, const std::string &cookie) {
    return mac_hex(form_key, std::string(1, what) + ":" + cookie, crypto_auth_BYTES);
}

bool web_form_token_ok(char what, const std::string &cookie, const std::string &token) {
    return !cookie.empty() && same(web_form_token(what, cookie), token);
}

// A key is its time of making (16 hex digits), 16 random ones and a MAC of
// both: the server keeps only the keys taken, never those handed out.
std::string web_once_make() {
    char when[17];
    snprintf(when, sizeof when, "%016llx", static_cast<unsigned long long>(now_ms()));
    std::string body = std::string(when) + web_random_hex(8);
    return body + mac_hex(once_key, body, 16);
}

bool web_once_take(const std::string &key) {
    if (key.size() != 64)
        return false;
    std::string body = key.substr(0, 32);
    if (!same(mac_hex(once_key, body, 16), key.substr(32)))
        return false;
    int64_t made = static_cast<int64_t>(strtoull(body.substr(0, 16).c_str(), nullptr, 16));
    int64_t now = now_ms();
    std::lock_guard<std::mutex> g(once_lock);
    if (made <= once_forgotten_ms || now - made > ONCE_LIFE_MS || made > now)
        return false;
    if (!once_seen.insert(key).second)
        return false;
    once_order.emplace_back(key, made);
    // The oldest keys taken are forgotten, and with them every key made as
    // early: such a key is refused rather than taken twice.
    while (once_order.size() > ONCE_KEPT) {
        once_forgotten_ms = std::max(once_forgotten_ms, once_order.front().second);
        once_seen.erase(once_order.front().first);
        once_order.pop_front();
    }
    return true;
}

// A visit's cookie is random with its own MAC: known without a table that
// anyone could fill by asking for pages.
std::string web_visit_open() {
    std::string random = web_random_hex(VISIT_BYTES);
    return random + mac_hex(visit_key, random, VISIT_BYTES);
}

bool web_visit_known(const std::string &cookie) {
    return cookie.size() == VISIT_BYTES * 4 &&
           same(mac_hex(visit_key, cookie.substr(0, VISIT_BYTES * 2), VISIT_BYTES),
                cookie.substr(VISIT_BYTES * 2));
}

std::string web_session_open(const std::string &manager) {
    std::string cookie = web_random_hex(COOKIE_BYTES);
    int64_t now = now_ms();
    std::lock_guard<std::mutex> g(session_lock);
    drop_stale_sessions(now);
    if (sessions.size() >= SESSIONS_MAX) {
        auto oldest = sessions.begin();
        for (auto it = sessions.begin(); it != sessions.end(); ++it)
            if (it->second.seen_ms < oldest->second.seen_ms)
                oldest = it;
        sessions.erase(oldest);
    }
    sessions[cookie_hash(cookie)] = {manager, now, now};
    return cookie;
}

bool web_session_find(const std::string &cookie, std::string *manager) {
    if (cookie.size() != COOKIE_BYTES * 2)
        return false;
    std::string key = cookie_hash(cookie);
    int64_t now = now_ms();
    std::lock_guard<std::mutex> g(session_lock);
    auto it = sessions.find(key);
    if (it == sessions.end())
        return false;
    if (now - it->second.seen_ms > SESSION_IDLE_MS ||
        now - it->second.opened_ms > SESSION_LIFE_MS) {
        sessions.erase(it);
        return false;
    }
    it->second.seen_ms = now;
    *manager = it->second.manager;
    return true;
}

void web_session_close(const std::string &cookie) {
    std::string key = cookie_hash(cookie);
    std::lock_guard<std::mutex> g(session_lock);
    sessions.erase(key);
}

void web_sessions_end(const std::string &manager, const std::string &keep_cookie) {
    std::string keep = keep_cookie.empty() ? "" : cookie_hash(keep_cookie);
    std::lock_guard<std::mutex> g(session_lock);
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (it->second.manager == manager && it->first != keep)
            it = sessions.erase(it);
        else
            ++it;
    }
}

void web_flash_leave(const std::string &cookie, const std::string &text, bool refused,
                     const std::string &secret) {
    int64_t now = now_ms();
    std::lock_guard<std::mutex> g(flash_lock);
    for (auto it = flashes.begin(); it != flashes.end();) {
        if (now - it->second.left_ms > FLASH_LIFE_MS)
            it = flashes.erase(it);
        else
            ++it;
    }
    if (flashes.size() >= FLASH_KEPT)
        flashes.erase(flashes.begin());
    flashes[cookie_hash(cookie)] = {text, refused, secret, now};
}

bool web_flash_take(const std::string &cookie, std::string *text, bool *refused,
                    std::string *secret) {
    std::string key = cookie_hash(cookie);
    std::lock_guard<std::mutex> g(flash_lock);
    auto it = flashes.find(key);
    if (it == flashes.end())
        return false;
    bool fresh = now_ms() - it->second.left_ms <= FLASH_LIFE_MS;
    *text = it->second.text;
    *refused = it->second.refused;
    *secret = it->second.secret;
    flashes.erase(it);
    return fresh;
}

bool web_password_ok(MYSQL *db, const std::string &name, const std::string &password,
                     bool *db_failed, bool *known_name) {
    *db_failed = false;
    *known_name = false;
    std::string hash = unknown_hash;
    if (books_check_manager(name.c_str())) {
        books_result r;
        if (books_db_run(db, "SELECT hash FROM manager WHERE name = ?", {name.c_str()}, &r) != 0) {
            *db_failed = true;
            return false;
        }
        if (!r.rows.empty())
            hash = r.rows[0][0].text;
    }
    bool known = hash != unknown_hash;
    *known_name = known;
    if (password.size() > PASSWORD_MAX)
        return false;
    std::lock_guard<std::mutex> g(hash_lock);
    bool ok = crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0;
    return ok && known;
}

std::string web_read_cookie() {
    // Derived from the key, so that a reader's cookie outlives restarts of
    // the server and changes when the office changes the key.
    unsigned char h[crypto_generichash_BYTES];
    static constexpr unsigned char CONTEXT[] = "cuptally-web read key";
    crypto_generichash(h, sizeof h,
                       reinterpret_cast<const unsigned char *>(web_config.read_key.data()),
                       web_config.read_key.size(), CONTEXT, sizeof CONTEXT - 1);
    return to_hex(h, sizeof h);
}

bool web_read_cookie_ok(const std::string &given) {
    std::string expected = web_read_cookie();
    return given.size() == expected.size() &&
           sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

bool web_read_key_ok(const std::string &given) {
    if (web_config.read_key.empty())
        return true;
    // Compared as hashes of equal length, in constant time.
    unsigned char a[crypto_generichash_BYTES];
    unsigned char b[crypto_generichash_BYTES];
    crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char *>(given.data()),
                       given.size(), nullptr, 0);
    crypto_generichash(b, sizeof b,
                       reinterpret_cast<const unsigned char *>(web_config.read_key.data()),
                       web_config.read_key.size(), nullptr, 0);
    return sodium_memcmp(a, b, sizeof a) == 0;
}

std::string web_link_hash(const std::string &token) {
    unsigned char h[crypto_generichash_BYTES];
    static constexpr unsigned char CONTEXT[] = "cuptally-web drinker's link";
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char *>(token.data()),
                       token.size(), CONTEXT, sizeof CONTEXT - 1);
    return to_hex(h, sizeof h);
}
