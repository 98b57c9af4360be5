// The kiosks' event bus as the web page hears it, through the same elvin_*
// layer the kiosk uses: who is having coffee now (the announcements and
// their withdrawals, held as the kiosk holds them), the last unknown tags
// the kiosks told, for enrolling a new tag by a click, and each kiosk's
// retained status (and the will that says it died).
//
// The bus runs on a thread of its own; its callbacks only change the
// lists under their lock. The thread and its objects live to the end of
// the process. Anyone on the bus may publish: the lists are bounded, ids
// are cut to the kiosk's 8 characters, and what does not parse is dropped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

#include "platform/elvin.h"
#include "platform/elvin_subtopic.h"
#include "platform/log.h"
#include "web.h"

namespace {

// As the kiosk: a drinker list of at most 32, an announcement held for 1 to
// 60 minutes (10 without a TIMEOUT), and its entry nearest to expiry
// making room for a newcomer.
constexpr size_t DRINKERS_MAX = 32;
constexpr int32_t DEFAULT_MINUTES = 10;
constexpr int32_t MAX_MINUTES = 60;
constexpr size_t UID_KEPT = 8;
constexpr size_t UNKNOWN_TAGS_KEPT = 10;

struct bus_drinker {
    std::string uid;
    int64_t expires_ms;
};

constexpr size_t KIOSKS_KEPT = 256;
constexpr size_t KIOSK_NAME_KEPT = 32;

struct bus_lists {
    std::mutex lock;
    std::vector<web_kiosk> kiosks;            // by name
    std::vector<bus_drinker> drinkers;        // in order of first announcement
    std::deque<web_unknown_tag> unknown_tags; // the newest first
    bool connected;
    bool hears_unknown_tags;
};

bus_lists *lists = new bus_lists(); // never freed: the bus thread may outlive main

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void drop_expired(int64_t now) {
    auto &d = lists->drinkers;
    d.erase(std::remove_if(d.begin(), d.end(),
                           [now](const bus_drinker &e) { return e.expires_ms <= now; }),
            d.end());
}

int on_announcement(elvin_handle_t, elvin_subscription_t, elvin_notification_t notification, int,
                    void *, elvin_error_t error) {
    int32_t found = 0;
    char *uid = nullptr;
    if (!elvin_notification_get_string(notification, "RodadoVere", &found, &uid, error) || !found)
        return 1;
    int32_t minutes = DEFAULT_MINUTES;
    int32_t has_timeout = 0;
    if (!elvin_notification_get_int32(notification, "TIMEOUT", &has_timeout, &minutes, error))
        return 1;
    if (!has_timeout)
        minutes = DEFAULT_MINUTES;
    if (minutes < 1)
        return 1;
    minutes = std::min(minutes, MAX_MINUTES);
    std::string key(uid, strnlen(uid, UID_KEPT));
    int64_t now = now_ms();
    int64_t expires = now + int64_t{minutes} * 60 * 1000;
    std::lock_guard<std::mutex> g(lists->lock);
    drop_expired(now);
    for (bus_drinker &d : lists->drinkers) {
        if (d.uid == key) {
            d.expires_ms = expires;
            return 1;
        }
    }
    if (lists->drinkers.size() >= DRINKERS_MAX) {
        auto nearest = std::min_element(
            lists->drinkers.begin(), lists->drinkers.end(),
            [](const bus_drinker &a, const bus_drinker &b) { return a.expires_ms < b.expires_ms; });
        lists->drinkers.erase(nearest);
    }
    lists->drinkers.push_back({key, expires});
    return 1;
}

int on_withdrawal(elvin_handle_t, elvin_subscription_t, elvin_notification_t notification, int,
                  void *, elvin_error_t error) {
    int32_t found = 0;
    char *uid = nullptr;
    if (!elvin_notification_get_string(notification, "RodadoVere", &found, &uid, error) || !found)
        return 1;
    std::string key(uid, strnlen(uid, UID_KEPT));
    std::lock_guard<std::mutex> g(lists->lock);
    auto &d = lists->drinkers;
    d.erase(std::remove_if(d.begin(), d.end(), [&](const bus_drinker &e) { return e.uid == key; }),
            d.end());
    return 1;
}

int on_unknown_tag(elvin_handle_t, elvin_subscription_t, elvin_notification_t notification, int,
                   void *, elvin_error_t error) {
    std::string tag;
    if (!books_unknown_tag_of(notification, error, &tag))
        return 1;
    int64_t seen = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    std::lock_guard<std::mutex> g(lists->lock);
    auto &u = lists->unknown_tags;
    u.erase(
        std::remove_if(u.begin(), u.end(), [&](const web_unknown_tag &t) { return t.tag == tag; }),
        u.end());
    u.push_front({tag, seen});
    if (u.size() > UNKNOWN_TAGS_KEPT)
        u.pop_back();
    return 1;
}

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "2024-03-01T12:00:00Z" as Unix time; 0 for anything else.
int64_t unix_of(const char *text) {
    struct tm t = {};
    char z = 0;
    if (text == nullptr ||
        sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
               &t.tm_min, &t.tm_sec, &z) != 7 ||
        z != 'Z')
        return 0;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&t));
}

std::string text_of(elvin_notification_t n, const char *name, elvin_error_t error, size_t max) {
    int32_t found = 0;
    char *value = nullptr;
    if (!elvin_notification_get_string(n, name, &found, &value, error) || !found)
        return "";
    return std::string(value, strnlen(value, max));
}

// A kiosk's retained status ({"kiosk":"k1","state":"online",...}), or the
// will its broker tells when it died ({"kiosk":"k1","state":"offline"}).
// Anyone on the bus may publish here: names are cut, the list is bounded.
int on_kiosk_status(elvin_handle_t, elvin_subscription_t, elvin_notification_t notification, int,
                    void *, elvin_error_t error) {
    web_kiosk k;
    k.name = text_of(notification, "kiosk", error, KIOSK_NAME_KEPT);
    if (k.name.empty())
        return 1;
    k.online = text_of(notification, "state", error, 16) == "online";
    k.version = text_of(notification, "version", error, 32);
    k.reader = text_of(notification, "reader", error, 32);
    int32_t found = 0;
    int32_t backlog = 0;
    if (elvin_notification_get_int32(notification, "backlog", &found, &backlog, error) && found)
        k.backlog = backlog;
    k.last_sale = unix_of(text_of(notification, "last_sale", error, 32).c_str());
    k.told = unix_of(text_of(notification, "time", error, 32).c_str());
    k.heard = unix_now();
    std::lock_guard<std::mutex> g(lists->lock);
    for (web_kiosk &known : lists->kiosks) {
        if (known.name != k.name)
            continue;
        // The will says only that it went: what it last told stays.
        if (!k.online) {
            known.online = false;
            known.heard = k.heard;
        } else {
            known = k;
        }
        return 1;
    }
    if (lists->kiosks.size() >= KIOSKS_KEPT)
        return 1;
    lists->kiosks.push_back(k);
    std::sort(lists->kiosks.begin(), lists->kiosks.end(),
              [](const web_kiosk &a, const web_kiosk &b) { return a.name < b.name; });
    return 1;
}

// The announcements' connection tells the page whether its live list is
// live; changes are logged, once each.
int on_status(elvin_handle_t, elvin_status_event *event, void *, elvin_error_t) {
    if (event == nullptr)
        return 1;
    bool up;
    if (event->type == ELVIN_STATUS_CONNECTION_FOUND)
        up = true;
    else if (event->type == ELVIN_STATUS_CONNECTION_LOST ||
             event->type == ELVIN_STATUS_CONNECTION_CLOSED ||
             event->type == ELVIN_STATUS_CONNECTION_FAILED)
        up = false;
    else
        return 1;
    bool changed;
    {
        std::lock_guard<std::mutex> g(lists->lock);
        changed = lists->connected != up;
        lists->connected = up;
    }
    if (changed)
        web_log(up ? PLATFORM_INFO : PLATFORM_WARNING, "event bus: %s (%s)",
                up ? "connected" : "not connected", event->detail != nullptr ? event->detail : "");
    return 1;
}

int on_connect_result(elvin_handle_t, int result, void *, elvin_error_t) {
    if (result == 0)
        web_log(PLATFORM_ERR,
                "event bus: the broker refused the login (elvin-url); the live list stays empty");
    return 1;
}

int on_subscribed(elvin_handle_t, int result, elvin_subscription_t, void *, elvin_error_t) {
    if (result == 0)
        web_log(PLATFORM_ERR, "event bus: a subscription was refused (the broker's access list)");
    return 1;
}

void loop_ended() {
    web_log(PLATFORM_ERR, "event bus: its loop ended; the live list no longer changes");
}

elvin_handle_t open_handle(const books_bus &bus, const std::string &url, const std::string &scope,
                           elvin_status_cb_t status) {
    books_bus_failure failure;
    elvin_handle_t h = books_bus_open(bus, url, scope, status, &failure);
    if (failure == BOOKS_BUS_BAD_URL)
        web_log(PLATFORM_ERR, "elvin-url is not a valid mqtt:// or mqtts:// URL");
    return h;
}

} // namespace

bool web_bus_start() {
    static books_bus bus; // with its thread, to the end of the process
    if (!books_bus_start(&bus, loop_ended)) {
        web_log(PLATFORM_ERR, "cannot start the event-bus client");
        return false;
    }
    elvin_error_t error = bus.error;
    const web_settings &c = web_config;
    elvin_handle_t coffee = open_handle(bus, c.elvin_url, c.elvin_scope, on_status);
    if (coffee == nullptr ||
        !elvin_async_add_subscription(coffee, "require(RodadoVere) && require(TIMEOUT)", nullptr, 1,
                                      on_announcement, nullptr, on_subscribed, nullptr, error) ||
        !elvin_async_add_subscription(coffee, "require(RodadoVere) && require(CANCEL)", nullptr, 1,
                                      on_withdrawal, nullptr, on_subscribed, nullptr, error) ||
        !elvin_async_connect(coffee, on_connect_result, nullptr, error)) {
        web_log(PLATFORM_ERR, "cannot set up the event bus");
        return false;
    }
    // The kiosks' statuses, retained on the kiosks' topic + "/kiosk/NAME".
    elvin_handle_t kiosks = open_handle(bus, c.elvin_url, c.elvin_scope, nullptr);
    if (kiosks == nullptr || !elvin_handle_listen_subtopic(kiosks, "/kiosk/+", error) ||
        !elvin_async_add_subscription(kiosks, "require(kiosk)", nullptr, 1, on_kiosk_status,
                                      nullptr, on_subscribed, nullptr, error) ||
        !elvin_async_connect(kiosks, nullptr, nullptr, error)) {
        web_log(PLATFORM_ERR, "cannot set up the event bus for the kiosks' states");
        return false;
    }
    // Unknown tags go on the kiosks' topic + "/unknown-tag"; a broker found
    // through elvin-scope alone has no topic to extend.
    if (c.elvin_url.empty() && !c.elvin_scope.empty()) {
        web_log(PLATFORM_WARNING,
                "event bus: unknown tags need elvin-url; the tags page will not list them");
        return true;
    }
    std::string url = books_unknown_tag_url(c.elvin_url.empty() ? "mqtt://localhost" : c.elvin_url);
    elvin_handle_t tags = open_handle(bus, url, "", nullptr);
    if (tags == nullptr ||
        !elvin_async_add_subscription(tags, "require(tag)", nullptr, 1, on_unknown_tag, nullptr,
                                      on_subscribed, nullptr, error) ||
        !elvin_async_connect(tags, nullptr, nullptr, error)) {
        web_log(PLATFORM_ERR, "cannot set up the event bus for unknown tags");
        return false;
    }
    std::lock_guard<std::mutex> g(lists->lock);
    lists->hears_unknown_tags = true;
    return true;
}

bool web_bus_connected() {
    std::lock_guard<std::mutex> g(lists->lock);
    return lists->connected;
}

bool web_bus_hears_unknown_tags() {
    std::lock_guard<std::mutex> g(lists->lock);
    return lists->hears_unknown_tags;
}

std::vector<web_drinker> web_drinkers_now() {
    int64_t now = now_ms();
    std::lock_guard<std::mutex> g(lists->lock);
    drop_expired(now);
    std::vector<web_drinker> out;
    for (const bus_drinker &d : lists->drinkers)
        out.push_back({d.uid, (d.expires_ms - now + 999) / 1000});
    return out;
}

std::vector<web_kiosk> web_kiosks() {
    std::lock_guard<std::mutex> g(lists->lock);
    return lists->kiosks;
}

std::vector<web_unknown_tag> web_unknown_tags() {
    std::lock_guard<std::mutex> g(lists->lock);
    return {lists->unknown_tags.begin(), lists->unknown_tags.end()};
}

void web_forget_unknown_tag(const std::string &tag) {
    std::lock_guard<std::mutex> g(lists->lock);
    auto &u = lists->unknown_tags;
    u.erase(
        std::remove_if(u.begin(), u.end(), [&](const web_unknown_tag &t) { return t.tag == tag; }),
        u.end());
}
