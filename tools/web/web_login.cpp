// The managers' login and logout, and the limits of login attempts. A
// manager is a row of `manager` (made with cuptally-admin or on the
// managers' page), its password kept as an Argon2id hash; there is no other
// login. Attempts for one name from one address are limited, and so are an
// address's attempts in all; a name that many addresses guess at is slowed
// down (its checks spaced out), never shut, so that the real manager still
// gets in. A wrong name takes as long as a wrong password.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/log.h"
#include "state/language.h"
#include "web.h"

namespace {

struct web_bucket {
    double tokens;
    int64_t refilled_ms;
};
struct web_limit {
    double burst;
    int64_t refill_ms; // one token per this
};
// One name from one address: five at once, then one a minute.
constexpr web_limit PER_PAIR = {5, 60 * 1000};
// One address, whatever the names: twenty at once, then one every half minute.
constexpr web_limit PER_ADDRESS = {20, 30 * 1000};
constexpr size_t BUCKETS_MAX = 4096;
// A name with this many recent failures (one forgotten a minute) has its
// checks spaced out; an attempt that would wait longer than the most is
// refused as busy.
constexpr double SLOW_AFTER_FAILURES = 5;
constexpr int64_t FAILURE_FORGOTTEN_MS = 60 * 1000;
constexpr int64_t SLOW_SPACING_MS = 2000;
constexpr int64_t SLOW_WAIT_MAX_MS = 60 * 1000;

struct web_name_state {
    double failures;
    int64_t counted_ms;
    int64_t next_check_ms;
};

std::mutex limit_lock;
std::map<std::string, web_bucket> buckets; // "p:ADDRESS NAME", "a:ADDRESS"
std::map<std::string, web_name_state> names;

// Full buckets and names without failures say nothing; they go when a table
// is full.
void make_room(int64_t now) {
    if (buckets.size() + 2 > BUCKETS_MAX) {
        for (auto b = buckets.begin(); b != buckets.end();) {
            const web_limit &limit = b->first[0] == 'p' ? PER_PAIR : PER_ADDRESS;
            double earned = static_cast<double>(now - b->second.refilled_ms) /
                            static_cast<double>(limit.refill_ms);
            if (b->second.tokens + earned >= limit.burst)
                b = buckets.erase(b);
            else
                ++b;
        }
    }
    if (names.size() + 1 > BUCKETS_MAX) {
        for (auto n = names.begin(); n != names.end();) {
            double forgotten = static_cast<double>(now - n->second.counted_ms) /
                               static_cast<double>(FAILURE_FORGOTTEN_MS);
            if (n->second.failures <= forgotten && n->second.next_check_ms <= now)
                n = names.erase(n);
            else
                ++n;
        }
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

web_name_state *name_state(const std::string &name, int64_t now) {
    auto it = names.find(name);
    if (it == names.end()) {
        if (names.size() >= BUCKETS_MAX)
            return nullptr;
        it = names.emplace(name, web_name_state{0, now, 0}).first;
    }
    web_name_state *n = &it->second;
    double forgotten =
        static_cast<double>(now - n->counted_ms) / static_cast<double>(FAILURE_FORGOTTEN_MS);
    n->failures = std::max(0.0, n->failures - forgotten);
    n->counted_ms = now;
    return n;
}

// Only a path of this site: a login must not send anyone elsewhere.
std::string safe_next(const std::string &next) {
    if (next.size() < 1 || next[0] != '/' ||
        (next.size() > 1 && (next[1] == '/' || next[1] == '\\')))
        return "/manage/users";
    for (char c : next)
        if (static_cast<unsigned char>(c) < 0x20)
            return "/manage/users";
    return next;
}

void login_form(web_visit *v, int status, const std::string &next, const std::string &name,
                const std::string &said) {
    if (status == 429)
        web_header(*v->res, "Retry-After", "60");
    std::string body;
    if (!said.empty())
        body += "<p class=\"refused\" id=\"login-refused\">" + web_h(said) + "</p>";
    std::string command = "<code>cuptally-admin manager add NAME</code>";
    body += web_form(v, "/login", "id=\"login\"") +
            "<input type=\"hidden\" name=\"next\" value=\"" + web_h(next) + "\"><label>" +
            web_t("Name") + " <input name=\"name\" autocomplete=\"username\" required value=\"" +
            web_h(name) + "\"></label><label>" + web_t("Password") +
            " <input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
            "required></label><button>" +
            web_t("Log in") + "</button></form><p class=\"note\">" +
            web_th("Managers are added by another manager, or with %s.", command.c_str()) + "</p>";
    web_send_page(v, status, language_text("Manager's login"), body);
}

} // namespace

int64_t web_login_schedule(const std::string &address, const std::string &name) {
    int64_t now = web_now_ms();
    std::lock_guard<std::mutex> g(limit_lock);
    make_room(now);
    web_bucket *pair = bucket("p:" + address + " " + name, PER_PAIR, now);
    web_bucket *from = bucket("a:" + address, PER_ADDRESS, now);
    web_name_state *as = name_state(name, now);
    if (pair == nullptr || from == nullptr || as == nullptr || pair->tokens < 1 || from->tokens < 1)
        return -1;
    int64_t due = 0;
    if (as->failures >= SLOW_AFTER_FAILURES) {
        due = std::max(now, as->next_check_ms);
        if (due - now > SLOW_WAIT_MAX_MS)
            return -1;
        as->next_check_ms = due + SLOW_SPACING_MS;
    }
    pair->tokens -= 1;
    from->tokens -= 1;
    return due;
}

void web_login_outcome(const std::string &name, bool ok) {
    if (ok)
        return;
    int64_t now = web_now_ms();
    std::lock_guard<std::mutex> g(limit_lock);
    web_name_state *as = name_state(name, now);
    if (as != nullptr)
        as->failures += 1;
}

void web_on_login_page(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    std::string next = safe_next(web_param(req, "next"));
    if (!v.manager.empty()) {
        web_redirect(&v, next);
        return;
    }
    login_form(&v, 200, next, "", "");
}

void web_on_login_limited(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    web_count_refusal(WEB_REFUSED_LIMIT);
    // The name typed is not logged: it may be a password typed in the
    // wrong field, or carry a line end that would forge the next line.
    web_log(PLATFORM_WARNING, "login from %s refused: too many attempts", req.remote_addr.c_str());
    login_form(&v, 429, safe_next(web_param(req, "next")), web_param(req, "name"),
               language_text("Too many attempts: wait a minute, then try again."));
}

void web_on_login(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_post(&v))
        return;
    std::string name = web_param(req, "name");
    std::string password = web_param(req, "password");
    std::string next = safe_next(web_param(req, "next"));
    MYSQL *db = web_db();
    bool db_failed = db == nullptr;
    bool known_name = false;
    bool ok = db != nullptr && web_password_ok(db, name, password, &db_failed, &known_name);
    if (db_failed) {
        login_form(&v, 503, next, name, language_text("The database cannot be reached just now."));
        return;
    }
    web_login_outcome(name, ok);
    if (!ok) {
        web_count_refusal(WEB_REFUSED_LOGIN);
        // Only a manager's name is logged; anything else typed there may
        // be a password in the wrong field.
        if (known_name)
            web_log(PLATFORM_WARNING, "login as %s from %s failed", name.c_str(),
                    req.remote_addr.c_str());
        else
            web_log(PLATFORM_WARNING, "login with an unknown name from %s failed",
                    req.remote_addr.c_str());
        login_form(&v, 401, next, name, language_text("Wrong name or password."));
        return;
    }
    // A new session and a new visit each time: no cookie from before the
    // login, nor the form tokens that go with it, opens or changes anything.
    if (!v.session.empty())
        web_session_close(v.session);
    std::string session = web_session_open(name);
    web_set_cookie(res, "cuptally_session", session, "Strict");
    v.visit = web_visit_open();
    web_set_cookie(res, "cuptally_visit", v.visit, "Strict");
    web_log(PLATFORM_NOTICE, "%s logged in from %s", name.c_str(), req.remote_addr.c_str());
    web_redirect(&v, next);
}

void web_on_logout(const web_request &req, web_response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_post(&v))
        return;
    if (!v.session.empty())
        web_session_close(v.session);
    web_set_cookie(res, "cuptally_session", "", "Strict", "; Max-Age=0");
    v.visit = web_visit_open();
    web_set_cookie(res, "cuptally_visit", v.visit, "Strict");
    v.session.clear();
    web_redirect(&v, "/", language_text("Logged out."));
}
