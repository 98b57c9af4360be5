// The event-bus library's main loop, on the thread that calls
// elvin_mainloop_run: it takes over the requests of other threads, keeps
// each handle connected (its own attempts and back-off, so that every
// attempt is said), waits with poll on every handle's descriptor of the
// transport (transport.h), and calls every callback. All transport calls
// happen here.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "platform/bus/elvin_internal.h"
#include "platform/bus/transport.h"
#include "platform/elvin_seam.h"
#include "platform/trace.h"

namespace {

constexpr int64_t BACKOFF_FIRST_MS = 1000;
constexpr int64_t BACKOFF_MAX_MS = 5000;
// A broker that accepts the socket but never answers the CONNECT.
constexpr int64_t CONNECT_TIMEOUT_MS = 10000;
constexpr int DISCOVERY_TIMEOUT_MS = 1500;

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The transport sends its keep-alive pings, and notices a broker that
// stopped answering them, in its wake (MQTT's count in whole keep-alive
// periods). Woken every quarter period it keeps both well inside the
// broker's grace of one and a half periods, without the loop waking every
// second.
int64_t wake_period_ms(const elvin_handle_rec *h) {
    return std::clamp<int64_t>(int64_t{h->keepalive_s} * 1000 / 4, 1000, 15000);
}

void post_status(elvin_handle_rec *h, uint32_t type, const std::string &detail) {
    elvin_status_cb_t cb;
    void *rock;
    {
        std::lock_guard<std::mutex> g(h->client->lock);
        cb = h->status_cb;
        rock = h->status_rock;
    }
    if (cb == nullptr)
        return;
    elvin_status_event event{type, detail.c_str()};
    cb(h, &event, rock, h->client->loop_error);
}

void report_connect(elvin_handle_rec *h, int result) {
    if (!h->connect_pending)
        return;
    h->connect_pending = false;
    elvin_connect_cb_t cb;
    void *rock;
    {
        std::lock_guard<std::mutex> g(h->client->lock);
        cb = h->connect_cb;
        rock = h->connect_rock;
    }
    if (cb != nullptr)
        cb(h, result, rock, h->client->loop_error);
}

void complete_subscription(elvin_handle_rec *h, elvin_subscription_rec *sub, bool ok) {
    sub->completed = true;
    sub->active = ok;
    if (sub->done_cb != nullptr)
        sub->done_cb(h, ok ? 1 : 0, sub, sub->done_rock, h->client->loop_error);
}

// Failed subscriptions leave the handle; their record is freed after the
// completion has seen it.
void drop_failed_subscriptions(elvin_handle_rec *h) {
    auto failed = [](elvin_subscription_rec *s) {
        if (s->completed && !s->active) {
            delete s;
            return true;
        }
        return false;
    };
    h->subscriptions.erase(std::remove_if(h->subscriptions.begin(), h->subscriptions.end(), failed),
                           h->subscriptions.end());
}

// Connected or not, for the notices sent only while connected; going
// offline drops those still waiting.
void set_online(elvin_handle_rec *h, bool online) {
    std::lock_guard<std::mutex> g(h->client->lock);
    h->online = online;
    if (!online)
        h->outbox.erase(std::remove_if(h->outbox.begin(), h->outbox.end(),
                                       [](const elvin_outgoing &o) { return !o.suffix.empty(); }),
                        h->outbox.end());
}

void schedule_retry(elvin_handle_rec *h, int64_t delay_ms) {
    h->state = ELVIN_LINK_WAITING;
    h->next_attempt_ms = now_ms() + delay_ms;
}

void schedule_backoff(elvin_handle_rec *h) {
    schedule_retry(h, h->backoff_ms);
    h->backoff_ms = std::min(h->backoff_ms * 2, BACKOFF_MAX_MS);
}

void give_up(elvin_handle_rec *h) {
    h->state = ELVIN_LINK_IDLE;
    set_online(h, false);
    if (h->link != nullptr)
        ELVIN_TRANSPORT.disconnect(h->link);
    report_connect(h, 0);
}

// Hands waiting notifications to the transport while connected; while the
// broker is away they stay in the outbox and go out after the reconnect.
void publish_outbox(elvin_handle_rec *h) {
    if (h->state != ELVIN_LINK_CONNECTED || h->link == nullptr)
        return;
    for (;;) {
        elvin_outgoing out;
        {
            std::lock_guard<std::mutex> g(h->client->lock);
            if (h->outbox.empty())
                return;
            out = std::move(h->outbox.front());
            h->outbox.pop_front();
        }
        std::string why;
        std::string topic = h->current.topic + out.suffix;
        elvin_send_result sent =
            ELVIN_TRANSPORT.publish(h->link, topic, out.payload, out.retain, &why);
        if (sent == ELVIN_SEND_LATER) {
            // Only the announcements wait for the reconnect.
            if (out.suffix.empty()) {
                std::lock_guard<std::mutex> g(h->client->lock);
                h->outbox.push_front(std::move(out));
            }
            return;
        }
        if (sent == ELVIN_SEND_FAILED)
            post_status(h, ELVIN_STATUS_DROP_WARN, "notification dropped: " + why);
        else
            platform_trace("bus-out %zu", out.payload.size());
    }
}

// --- The transport's events (inside its connect, disconnect and wake) ---------------

void on_link_connected(void *owner, elvin_link_answer answer, const char *why) {
    auto *h = static_cast<elvin_handle_rec *>(owner);
    if (h->state != ELVIN_LINK_CONNECTING)
        return;
    if (answer != ELVIN_LINK_ACCEPTED) {
        post_status(h, ELVIN_STATUS_CONNECTION_FAILED, elvin_server_label(h->current) + ": " + why);
        // Wrong credentials or no permission will not mend themselves before
        // the first connection; afterwards keep trying, a person may be fixing it.
        if (h->connect_pending && answer == ELVIN_LINK_REFUSED)
            give_up(h);
        else
            schedule_backoff(h);
        return;
    }
    h->state = ELVIN_LINK_CONNECTED;
    set_online(h, true);
    h->backoff_ms = BACKOFF_FIRST_MS;
    h->discovery_reported = false;
    // A clean session loses its subscription with every connection.
    h->topic_subscribed = false;
    std::string listen_suffix;
    {
        std::lock_guard<std::mutex> g(h->client->lock);
        listen_suffix = h->listen_suffix;
    }
    if (!ELVIN_TRANSPORT.subscribe(h->link, h->current.topic + listen_suffix, &h->topic_mid))
        h->topic_mid = -1;
    post_status(h, ELVIN_STATUS_CONNECTION_FOUND, elvin_server_label(h->current));
    report_connect(h, 1);
    // What waited in the outbox goes out on the loop's next turn, outside
    // the transport's wake.
}

void on_link_disconnected(void *owner, const char *why) {
    auto *h = static_cast<elvin_handle_rec *>(owner);
    set_online(h, false);
    h->topic_subscribed = false;
    h->topic_mid = -1;
    if (h->state == ELVIN_LINK_CONNECTED) {
        post_status(h, ELVIN_STATUS_CONNECTION_LOST, elvin_server_label(h->current) + ": " + why);
        h->backoff_ms = BACKOFF_FIRST_MS;
        schedule_backoff(h);
    } else if (h->state == ELVIN_LINK_CONNECTING) {
        schedule_backoff(h);
    }
}

void on_link_subscribed(void *owner, int request, bool granted) {
    auto *h = static_cast<elvin_handle_rec *>(owner);
    if (request != h->topic_mid)
        return;
    h->topic_subscribed = granted;
    if (!granted)
        post_status(h, ELVIN_STATUS_CLIENT_ERROR, "broker refused the topic subscription");
    for (elvin_subscription_rec *sub : h->subscriptions)
        if (!sub->completed)
            complete_subscription(h, sub, granted);
    drop_failed_subscriptions(h);
}

void on_link_received(void *owner, const void *payload, size_t length) {
    auto *h = static_cast<elvin_handle_rec *>(owner);
    // Anyone can publish: whatever does not decode as attributes is dropped.
    elvin_notification_t n = elvin_notification_decode(payload, length);
    if (n == nullptr)
        return;
    int secure = h->link_tls ? 1 : 0;
    // Index loop: a callback may not add to this vector (new subscriptions
    // are queued), but stay safe should that change.
    for (size_t i = 0; i < h->subscriptions.size(); i++) {
        elvin_subscription_rec *sub = h->subscriptions[i];
        if (sub->active && elvin_expression_matches(sub->required, n))
            sub->notify_cb(h, sub, n, secure, sub->rock, h->client->loop_error);
    }
    elvin_notification_free(n, nullptr);
}

constexpr elvin_link_events LINK_EVENTS = {on_link_connected, on_link_disconnected,
                                           on_link_subscribed, on_link_received};

// --- Connection attempts ---------------------------------------------------------

// The handle's connection of the transport, made afresh when the server
// to try wants TLS and the one at hand does not, or the other way round.
bool ensure_link(elvin_handle_rec *h, bool tls) {
    if (h->link != nullptr && h->link_tls == tls)
        return true;
    if (h->link != nullptr) {
        ELVIN_TRANSPORT.close(h->link);
        h->link = nullptr;
    }
    h->link = ELVIN_TRANSPORT.open(h, &LINK_EVENTS, tls);
    h->link_tls = tls;
    return h->link != nullptr;
}

void attempt_connect(elvin_handle_rec *h) {
    std::vector<elvin_server> servers;
    bool has_scope;
    std::string scope;
    uint32_t keepalive;
    std::string will_suffix;
    std::string will_payload;
    {
        std::lock_guard<std::mutex> g(h->client->lock);
        servers = h->urls;
        has_scope = h->has_scope;
        scope = h->scope;
        keepalive = h->keepalive_s;
        will_suffix = h->will_suffix;
        will_payload = h->will_payload;
    }
    post_status(h, ELVIN_STATUS_RECONNECTING, has_scope ? "scope " + scope : "");
    if (has_scope) {
        std::vector<elvin_server> found;
        elvin_discovery_result r = elvin_discover(scope, DISCOVERY_TIMEOUT_MS, &found);
        if (r == ELVIN_DISCOVERY_IMPOSSIBLE && !h->discovery_reported) {
            h->discovery_reported = true;
            post_status(h, ELVIN_STATUS_NO_DISCOVERY, "no DNS-SD daemon");
        }
        servers.insert(servers.end(), found.begin(), found.end());
    } else if (servers.empty()) {
        elvin_server local;
        elvin_url_parse("mqtt://localhost", &local);
        servers.push_back(local);
    }
    if (servers.empty()) {
        schedule_backoff(h);
        return;
    }
    h->current = servers[h->next_server % servers.size()];
    h->next_server++;
    if (!ensure_link(h, h->current.tls)) {
        post_status(h, ELVIN_STATUS_CLIENT_ERROR,
                    std::string("cannot set up the ") + ELVIN_TRANSPORT.name + " client");
        give_up(h);
        return;
    }
    h->state = ELVIN_LINK_CONNECTING;
    h->attempt_started_ms = now_ms();
    std::string will_topic = will_suffix.empty() ? "" : h->current.topic + will_suffix;
    if (!ELVIN_TRANSPORT.connect(h->link, h->current, keepalive, will_topic, will_payload))
        schedule_backoff(h);
}

// Takes over what other threads asked of the handle since the last turn.
void take_requests(elvin_handle_rec *h) {
    bool connect_new = false;
    std::vector<elvin_subscription_rec *> subs;
    {
        std::lock_guard<std::mutex> g(h->client->lock);
        connect_new = h->connect_requested && !h->connect_taken;
        h->connect_taken = h->connect_requested;
        subs.swap(h->new_subscriptions);
    }
    if (connect_new) {
        h->connect_pending = true;
        h->backoff_ms = BACKOFF_FIRST_MS;
        schedule_retry(h, 0);
    }
    for (elvin_subscription_rec *sub : subs) {
        h->subscriptions.push_back(sub);
        if (!sub->understood)
            complete_subscription(h, sub, false);
        else if (h->topic_subscribed)
            complete_subscription(h, sub, true);
    }
    drop_failed_subscriptions(h);
    publish_outbox(h);
}

void stop_handle(elvin_handle_rec *h) {
    h->state = ELVIN_LINK_IDLE;
    set_online(h, false);
    if (h->link != nullptr) {
        ELVIN_TRANSPORT.close(h->link);
        h->link = nullptr;
    }
}

} // namespace

int elvin_mainloop_run(elvin_client_t client, elvin_error_t error) {
    if (client == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "null client");
    {
        std::lock_guard<std::mutex> g(client->lock);
        if (client->running)
            return elvin_fail(error, ELVIN_ERROR_STATE, "main loop already running");
        client->running = true;
        client->ran = true;
        client->loop_error = error;
        client->loop_thread = std::this_thread::get_id();
    }
    std::vector<elvin_handle_rec *> handles;
    std::vector<pollfd> fds;
    int result = 1;
    // The wake-up counter is read only when the wait said it was written: an
    // idle loop's keep-alive turns make no call more than they need.
    bool woken = true;
    for (;;) {
        uint64_t count;
        if (woken && read(client->wake_fd, &count, sizeof count) < 0 && errno == EINTR)
            continue;
        bool stop;
        {
            std::lock_guard<std::mutex> g(client->lock);
            stop = client->stop_requested;
            handles = client->handles;
        }
        if (stop)
            break;

        int64_t now = now_ms();
        int timeout = -1;
        for (elvin_handle_rec *h : handles) {
            take_requests(h);
            if (h->state == ELVIN_LINK_WAITING && now >= h->next_attempt_ms)
                attempt_connect(h);
            else if (h->state == ELVIN_LINK_CONNECTING &&
                     now - h->attempt_started_ms > CONNECT_TIMEOUT_MS) {
                ELVIN_TRANSPORT.disconnect(h->link);
                schedule_backoff(h);
            }
        }

        fds.clear();
        fds.push_back({client->wake_fd, POLLIN, 0});
        now = now_ms();
        for (elvin_handle_rec *h : handles) {
            if (h->state == ELVIN_LINK_WAITING) {
                int64_t wait = std::max<int64_t>(0, h->next_attempt_ms - now);
                if (timeout < 0 || wait < timeout)
                    timeout = static_cast<int>(wait);
            }
            bool want_write = false;
            int fd = h->link != nullptr ? ELVIN_TRANSPORT.descriptor(h->link, &want_write) : -1;
            if (fd < 0)
                continue;
            short events = POLLIN;
            if (want_write)
                events |= POLLOUT;
            fds.push_back({fd, events, 0});
            int64_t wait = wake_period_ms(h);
            if (h->state == ELVIN_LINK_CONNECTING)
                wait = std::min(wait, std::max<int64_t>(0, h->attempt_started_ms +
                                                               CONNECT_TIMEOUT_MS + 1 - now));
            if (timeout < 0 || wait < timeout)
                timeout = static_cast<int>(wait);
        }
        // The trace's lines of this turn (an announcement in or out) go out
        // before the wait.
        platform_trace_flush();
        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            result = elvin_fail(error, ELVIN_ERROR_SYSTEM, "poll failed");
            break;
        }
        woken = n != 0 && (n < 0 || (fds[0].revents & POLLIN) != 0);
        for (elvin_handle_rec *h : handles) {
            if (h->link == nullptr)
                continue;
            bool want_write = false;
            int fd = ELVIN_TRANSPORT.descriptor(h->link, &want_write);
            bool readable = false;
            bool writable = false;
            for (size_t i = 1; n > 0 && fd >= 0 && i < fds.size(); i++) {
                if (fds[i].fd != fd)
                    continue;
                readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
                writable = (fds[i].revents & POLLOUT) != 0;
                break;
            }
            ELVIN_TRANSPORT.wake(h->link, readable, writable);
        }
    }
    {
        std::lock_guard<std::mutex> g(client->lock);
        handles = client->handles;
    }
    for (elvin_handle_rec *h : handles)
        stop_handle(h);
    {
        std::lock_guard<std::mutex> g(client->lock);
        client->running = false;
        client->stopped.notify_all();
    }
    return result;
}

int elvin_mainloop_stop(elvin_client_t client) {
    if (client == nullptr)
        return 0;
    std::unique_lock<std::mutex> g(client->lock);
    client->stop_requested = true;
    elvin_client_wake(client);
    // From a callback on the loop thread the loop ends after this turn.
    if (client->running && client->loop_thread == std::this_thread::get_id())
        return 1;
    // A loop thread that was started but has not yet entered the loop is
    // waited for too (a while), so that nothing of it runs after a test has
    // moved on.
    client->stopped.wait_for(g, std::chrono::seconds(10),
                             [client] { return client->ran && !client->running; });
    return 1;
}

int elvin_client_free(elvin_client_t client) {
    if (client == nullptr)
        return 0;
    std::vector<elvin_handle_rec *> handles;
    {
        std::lock_guard<std::mutex> g(client->lock);
        if (client->running)
            return 0;
        handles.swap(client->handles);
    }
    for (elvin_handle_rec *h : handles) {
        stop_handle(h);
        for (elvin_subscription_rec *sub : h->subscriptions)
            delete sub;
        for (elvin_subscription_rec *sub : h->new_subscriptions)
            delete sub;
        delete h;
    }
    close(client->wake_fd);
    delete client;
    return 1;
}
