// What keeps the page safe as a web application on the office's money:
// CSRF tokens, form keys that work once, the sessions of logged-in managers,
// messages for a visitor's next page, limits on login attempts, the check
// of a manager's password and the read key. Every secret comes from
// libsodium's generator; what the server keeps of a cookie is its hash.
//
// The lists are shared by the serving threads, each under its own lock, and
// bounded: whoever sends requests cannot make them grow without end.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>

#include <sodium.h>

#include "web.h"

namespace {

constexpr size_t COOKIE_BYTES = 32;
constexpr size_t ONCE_BYTES = 16;
constexpr size_t ONCE_KEPT = 8192;
constexpr size_t SESSIONS_MAX = 256;
constexpr int64_t SESSION_IDLE_MS = 30 * 60 * 1000;
constexpr int64_t SESSION_LIFE_MS = 12 * 60 * 60 * 1000;
constexpr size_t FLASH_KEPT = 1024;
constexpr int64_t FLASH_LIFE_MS = 10 * 60 * 1000;
constexpr size_t BUCKETS_MAX = 4096;
constexpr size_t PASSWORD_MAX = 1024;

unsigned char csrf_key[crypto_auth_KEYBYTES];
char unknown_hash[crypto_pwhash_STRBYTES];

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string to_hex(const unsigned char *bytes, size_t n) {
    std::string hex(n * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, n);
    hex.resize(n * 2);
    return hex;
}

// Exactly n bytes of lower-case hex; false for anything else.
bool from_hex(const std::string &hex, unsigned char *bytes, size_t n) {
    if (hex.size() != n * 2)
        return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    size_t got = 0;
    return sodium_hex2bin(bytes, n, hex.data(), hex.size(), nullptr, &got, nullptr) == 0 &&
           got == n;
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
std::deque<std::string> once_order;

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
    int64_t left_ms;
};
std::mutex flash_lock;
std::map<std::string, web_flash> flashes;

// --- Login limits ---
struct web_bucket {
    double tokens;
    int64_t refilled_ms;
};
struct web_limit {
    double burst;
    int64_t refill_ms; // one token per this
};
constexpr web_limit PER_ADDRESS = {5, 60 * 1000};
constexpr web_limit PER_NAME = {5, 60 * 1000};
constexpr web_limit ALL_LOGINS = {20, 3 * 1000};
std::mutex limit_lock;
std::map<std::string, web_bucket> buckets; // "a:ADDRESS", "n:NAME", "*"

// Full buckets say nothing; they go when the table is full. If someone
// fills it with addresses of their own, the bucket of all logins still holds.
void make_room(int64_t now) {
    if (buckets.size() + 3 <= BUCKETS_MAX)
        return;
    for (auto b = buckets.begin(); b != buckets.end();) {
        double earned = static_cast<double>(now - b->second.refilled_ms) /
                        static_cast<double>(PER_ADDRESS.refill_ms);
        if (b->first != "*" && b->second.tokens + earned >= PER_ADDRESS.burst)
            b = buckets.erase(b);
        else
            ++b;
    }
}

// The bucket of key, refilled up to now; null when there is no room for it.
web_bucket *bucket(const std::string &key, const web_limit &limit, int64_t now) {
    auto it = buckets.find(key);
    if (it == buckets.end()) {
        if (buckets.size() >= BUCKETS_MAX)
            return nullptr;
        it = buckets.emplace(key, web_bucket{limit.burst, now}).first;
    }
    web_bucket *b = &it->second;
    double earned =
        static_cast<double>(now - b->refilled_ms) / static_cast<double>(limit.refill_ms);
    b->tokens = std::min(limit.burst, b->tokens + earned);
    b->refilled_ms = now;
    return b;
}

std::mutex hash_lock; // one Argon2id check at a time: each takes 64 MiB

} // namespace

bool web_security_start() {
    if (sodium_init() < 0)
        return false;
    crypto_auth_keygen(csrf_key);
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

std::string web_csrf_token(const std::string &cookie) {
    unsigned char mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const unsigned char *>(cookie.data()), cookie.size(),
                csrf_key);
    return to_hex(mac, sizeof mac);
}

bool web_csrf_ok(const std::string &cookie, const std::string &token) {
    unsigned char mac[crypto_auth_BYTES];
    if (cookie.empty() || !from_hex(token, mac, sizeof mac))
        return false;
    return crypto_auth_verify(mac, reinterpret_cast<const unsigned char *>(cookie.data()),
                              cookie.size(), csrf_key) == 0;
}

bool web_once_take(const std::string &key) {
    unsigned char bytes[ONCE_BYTES];
    if (!from_hex(key, bytes, sizeof bytes))
        return false;
    std::lock_guard<std::mutex> g(once_lock);
    if (!once_seen.insert(key).second)
        return false;
    once_order.push_back(key);
    // The oldest keys are forgotten: a form that old has long been answered.
    if (once_order.size() > ONCE_KEPT) {
        once_seen.erase(once_order.front());
        once_order.pop_front();
    }
    return true;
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

void web_flash_leave(const std::string &cookie, const std::string &text, bool refused) {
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
    flashes[cookie_hash(cookie)] = {text, refused, now};
}

bool web_flash_take(const std::string &cookie, std::string *text, bool *refused) {
    std::string key = cookie_hash(cookie);
    std::lock_guard<std::mutex> g(flash_lock);
    auto it = flashes.find(key);
    if (it == flashes.end())
        return false;
    bool fresh = now_ms() - it->second.left_ms <= FLASH_LIFE_MS;
    *text = it->second.text;
    *refused = it->second.refused;
    flashes.erase(it);
    return fresh;
}

bool web_login_allowed(const std::string &address, const std::string &name) {
    int64_t now = now_ms();
    std::lock_guard<std::mutex> g(limit_lock);
    make_room(now);
    web_bucket *all = bucket("*", ALL_LOGINS, now);
    web_bucket *from = bucket("a:" + address, PER_ADDRESS, now);
    web_bucket *as = bucket("n:" + name, PER_NAME, now);
    if (all == nullptr || from == nullptr || as == nullptr)
        return false;
    if (all->tokens < 1 || from->tokens < 1 || as->tokens < 1)
        return false;
    all->tokens -= 1;
    from->tokens -= 1;
    as->tokens -= 1;
    return true;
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
