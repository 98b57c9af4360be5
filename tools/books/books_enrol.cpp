// enrol: the next tag that nobody owns, held to any kiosk, is given to a
// user. The kiosks publish each tag they do not recognise on the bus topic
// "<kiosk topic>/unknown-tag" as {"tag":"4243"} (the id as a decimal string:
// a 64-bit id does not fit a JSON number safely); this waits for one.
//
// The bus runs on a thread of its own (books_bus.cpp); its callbacks only
// fill the shared record below and wake the waiting command. That thread is
// left running to the end of the process, so the record is never freed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "books/books.h"
#include "platform/elvin.h"

namespace {

// The kiosk's topic when elvin-url names none, and where unknown tags go.
constexpr const char *KIOSK_DEFAULT_TOPIC = "cuptally/coffee";
constexpr const char *UNKNOWN_TAG_SUFFIX = "/unknown-tag";
constexpr const char *DEFAULT_URL = "mqtt://localhost";

struct enrol_wait {
    books_bus bus; // the bus objects, kept to the end of the process
    elvin_handle_t handle;
    std::mutex lock;
    std::condition_variable changed;
    bool refused;    // the broker refused the login: nothing will come
    bool connected;  // a connection has been made
    bool subscribed; // the broker acknowledged the subscription
    bool sub_failed; // the broker refused the subscription
    bool have_tag;
    std::string tag; // the first valid tag id received, canonical
};

enrol_wait *waiting;

void update(void (*change)(enrol_wait *w, int value), int value) {
    {
        std::lock_guard<std::mutex> g(waiting->lock);
        change(waiting, value);
    }
    waiting->changed.notify_all();
}

int on_bus_status(elvin_handle_t, elvin_status_event *event, void *, elvin_error_t) {
    if (event != nullptr && event->type == ELVIN_STATUS_CONNECTION_FOUND)
        update([](enrol_wait *w, int) { w->connected = true; }, 0);
    return 1;
}

int on_bus_connected(elvin_handle_t, int result, void *, elvin_error_t) {
    if (result == 0)
        update([](enrol_wait *w, int) { w->refused = true; }, 0);
    return 1;
}

int on_subscribed(elvin_handle_t, int result, elvin_subscription_t, void *, elvin_error_t) {
    update(
        [](enrol_wait *w, int ok) {
            if (ok != 0)
                w->subscribed = true;
            else
                w->sub_failed = true;
        },
        result);
    return 1;
}

// Anyone on the bus may publish here: only the first valid tag counts.
int on_unknown_tag(elvin_handle_t, elvin_subscription_t, elvin_notification_t notification, int,
                   void *, elvin_error_t error) {
    std::string tag;
    if (!books_unknown_tag_of(notification, error, &tag))
        return 1;
    {
        std::lock_guard<std::mutex> g(waiting->lock);
        if (waiting->have_tag)
            return 1;
        waiting->have_tag = true;
        waiting->tag = tag;
    }
    waiting->changed.notify_all();
    return 1;
}

// Starts the bus thread, connects and subscribes. False with the call's
// name on standard error.
bool start_bus(const std::string &url) {
    enrol_wait *w = waiting;
    if (!books_bus_start(&w->bus, nullptr)) {
        books_refuse("cannot start the event-bus client");
        return false;
    }
    books_bus_failure failure;
    w->handle = books_bus_open(w->bus, url, "", on_bus_status, &failure);
    if (w->handle == nullptr) {
        books_refuse(failure == BOOKS_BUS_BAD_URL
                         ? "elvin-url is not a valid mqtt:// or mqtts:// URL"
                         : "cannot set up the event-bus client");
        return false;
    }
    if (!elvin_async_connect(w->handle, on_bus_connected, nullptr, w->bus.error) ||
        !elvin_async_add_subscription(w->handle, "require(tag)", nullptr, 1, on_unknown_tag,
                                      nullptr, on_subscribed, nullptr, w->bus.error)) {
        books_refuse("cannot connect to the event bus");
        return false;
    }
    return true;
}

// Waits for the first unknown tag; BOOKS_OK with it in tag, or the refusal.
int wait_for_tag(const books_command *c, const books_user &user, const books_config &config,
                 std::string *tag) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c->timeout_s);
    bool prompted = false;
    std::unique_lock<std::mutex> g(waiting->lock);
    for (;;) {
        if (waiting->refused)
            return books_refuse("the event bus refused the login (elvin-url in %s)",
                                config.path.c_str());
        if (waiting->sub_failed)
            return books_refuse("the event bus refused the subscription to unknown tags");
        if (waiting->have_tag) {
            *tag = waiting->tag;
            return BOOKS_OK;
        }
        if (waiting->subscribed && !prompted) {
            fprintf(stderr,
                    "cuptally-admin: waiting up to %ld s for a new tag at any kiosk, for %s (%s)\n",
                    c->timeout_s, user.uid.c_str(), user.name.c_str());
            prompted = true;
        }
        if (waiting->changed.wait_until(g, deadline) == std::cv_status::timeout &&
            !waiting->have_tag) {
            if (!waiting->connected)
                return books_refuse("could not reach the event bus within %ld s (elvin-url in %s)",
                                    c->timeout_s, config.path.c_str());
            return books_refuse("no new tag was held to a kiosk within %ld s; nothing changed",
                                c->timeout_s);
        }
    }
}

} // namespace

std::string books_unknown_tag_url(const std::string &url) {
    size_t scheme = url.find("://");
    size_t slash = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    if (slash == std::string::npos)
        return url + "/" + KIOSK_DEFAULT_TOPIC + UNKNOWN_TAG_SUFFIX;
    if (slash + 1 == url.size())
        return url + KIOSK_DEFAULT_TOPIC + UNKNOWN_TAG_SUFFIX;
    return url + UNKNOWN_TAG_SUFFIX;
}

int books_enrol(books_command *c) {
    const char *uid = c->args[0];
    books_config config;
    if (!books_read_config(c->config_path, &config))
        return BOOKS_REFUSED;
    if (!config.has_elvin_url && config.has_elvin_scope)
        return books_refuse("enrol needs elvin-url in %s: a broker found through elvin-scope "
                            "has no topic to extend",
                            config.path.c_str());
    // Refused before the wait, so nobody holds a tag to a kiosk for nothing;
    // checked again when the tag is given.
    books_user user;
    int status = books_need_active_user(c->db, uid, &user);
    if (status != BOOKS_OK)
        return status;
    waiting = new enrol_wait();
    std::string url = books_unknown_tag_url(config.has_elvin_url ? config.elvin_url : DEFAULT_URL);
    if (!start_bus(url))
        return BOOKS_REFUSED;
    std::string tag;
    status = wait_for_tag(c, user, config, &tag);
    if (status != BOOKS_OK)
        return status;
    if (mysql_ping(c->db) != 0 || mysql_query(c->db, "START TRANSACTION") != 0)
        return books_refuse("START TRANSACTION failed: %s (%u)", mysql_error(c->db),
                            mysql_errno(c->db));
    size_t said_before = books_said.size();
    status = books_give_tag(c->db, tag, user.uid.c_str());
    books_subject = user.uid;
    if (status == BOOKS_OK && books_audit(c->db, books_said.substr(said_before)) != 0)
        status = BOOKS_REFUSED;
    if (status != BOOKS_OK) {
        mysql_rollback(c->db);
        return status;
    }
    if (mysql_commit(c->db) != 0)
        return books_refuse("COMMIT failed: %s (%u); the tag was not given", mysql_error(c->db),
                            mysql_errno(c->db));
    return BOOKS_OK;
}
