// The event-bus library's main loop, on the thread that calls
// elvin_mainloop_run: it takes over the requests of other threads, keeps
// each handle connected (its own attempts and back-off, since libmosquitto's
// own reconnection is silent), drives every handle's MQTT socket with poll,
// and calls every callback. All libmosquitto calls happen here.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include <mosquitto.h>

#include "platform/bus/elvin_internal.h"
#include "platform/elvin_seam.h"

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

// libmosquitto sends its keep-alive pings, and notices a broker that stopped
// answering them, from loop_misc, which counts in whole keep-alive periods.
// Called every quarter period it keeps both well inside the broker's grace
// of one and a half periods, without the loop waking every second.
int64_t misc_period_ms(const elvin_handle_rec *h) {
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
    if (h->mosq != nullptr)
        mosquitto_disconnect(h->mosq);
    report_connect(h, 0);
}

// Hands waiting notifications to libmosquitto while connected; while the
// broker is away they stay in the outbox (libmosquitto refuses them then)
// and go out after the reconnect.
void publish_outbox(elvin_handle_rec *h) {
    if (h->state != ELVIN_LINK_CONNECTED || h->mosq == nullptr)
        return;
    for (;;) {
        std::string payload;
        {
            std::lock_guard<std::mutex> g(h->client->lock);
            if (h->outbox.empty())
                return;
            payload.swap(h->outbox.front());
            h->outbox.pop_front();
        }
        int rc = mosquitto_publish(h->mosq, nullptr, h->current.topic.c_str(),
                                   static_cast<int>(payload.size()), payload.data(), 1, false);
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) {
            std::lock_guard<std::mutex> g(h->client->lock);
            h->outbox.push_front(std::move(payload));
            return;
        }
        if (rc != MOSQ_ERR_SUCCESS)
            post_status(h, ELVIN_STATUS_DROP_WARN,
                        std::string("notification dropped: ") + mosquitto_strerror(rc));
    }
}

// --- libmosquitto callbacks (inside loop_read/loop_write/loop_misc) ----------

void on_mqtt_connect(mosquitto *, void *obj, int rc) {
    auto *h = static_cast<elvin_handle_rec *>(obj);
    if (h->state != ELVIN_LINK_CONNECTING)
        return;
    if (rc != 0) {
        post_status(h, ELVIN_STATUS_CONNECTION_FAILED,
                    elvin_server_label(h->current) + ": " + mosquitto_connack_string(rc));
        // Wrong credentials or no permission will not mend themselves before
        // the first connection; afterwards keep trying, a person may be fixing it.
        if (h->connect_pending && (rc == 4 || rc == 5))
            give_up(h);
        else
            schedule_backoff(h);
        return;
    }
    h->state = ELVIN_LINK_CONNECTED;
    h->backoff_ms = BACKOFF_FIRST_MS;
    h->discovery_reported = false;
    // A clean session loses its subscription with every connection.
    h->topic_subscribed = false;
    if (mosquitto_subscribe(h->mosq, &h->topic_mid, h->current.topic.c_str(), 1) !=
        MOSQ_ERR_SUCCESS)
        h->topic_mid = -1;
    post_status(h, ELVIN_STATUS_CONNECTION_FOUND, elvin_server_label(h->current));
    report_connect(h, 1);
    // What waited in the outbox goes out on the loop's next turn, outside
    // libmosquitto's callback.
}

void on_mqtt_disconnect(mosquitto *, void *obj, int rc) {
    auto *h = static_cast<elvin_handle_rec *>(obj);
    h->topic_subscribed = false;
    h->topic_mid = -1;
    if (h->state == ELVIN_LINK_CONNECTED) {
        post_status(h, ELVIN_STATUS_CONNECTION_LOST,
                    elvin_server_label(h->current) + ": " + mosquitto_strerror(rc));
        h->backoff_ms = BACKOFF_FIRST_MS;
        schedule_backoff(h);
    } else if (h->state == ELVIN_LINK_CONNECTING) {
        schedule_backoff(h);
    }
}

void on_mqtt_subscribe(mosquitto *, void *obj, int mid, int count, const int *granted) {
    auto *h = static_cast<elvin_handle_rec *>(obj);
    if (mid != h->topic_mid)
        return;
    bool ok = count >= 1 && granted != nullptr && granted[0] >= 0 && granted[0] <= 2;
    h->topic_subscribed = ok;
    if (!ok)
        post_status(h, ELVIN_STATUS_CLIENT_ERROR, "broker refused the topic subscription");
    for (elvin_subscription_rec *sub : h->subscriptions)
        if (!sub->completed)
            complete_subscription(h, sub, ok);
    drop_failed_subscriptions(h);
}

void on_mqtt_message(mosquitto *, void *obj, const mosquitto_message *message) {
    auto *h = static_cast<elvin_handle_rec *>(obj);
    if (message == nullptr || message->payloadlen <= 0)
        return;
    // Anyone can publish: whatever does not decode as attributes is dropped.
    elvin_notification_t n =
        elvin_notification_decode(message->payload, static_cast<size_t>(message->payloadlen));
    if (n == nullptr)
        return;
    int secure = h->mosq_tls ? 1 : 0;
    // Index loop: a callback may not add to this vector (new subscriptions
    // are queued), but stay safe should that change.
    for (size_t i = 0; i < h->subscriptions.size(); i++) {
        elvin_subscription_rec *sub = h->subscriptions[i];
        if (sub->active && elvin_expression_matches(sub->required, n))
            sub->notify_cb(h, sub, n, secure, sub->rock, h->client->loop_error);
    }
    elvin_notification_free(n, nullptr);
}

// --- Connection attempts ---------------------------------------------------------

bool ensure_mosquitto(elvin_handle_rec *h, bool tls) {
    if (h->mosq != nullptr && h->mosq_tls == tls)
        return true;
    if (h->mosq != nullptr) {
        mosquitto_destroy(h->mosq);
        h->mosq = nullptr;
    }
    mosquitto *m = mosquitto_new(nullptr, true, h);
    if (m == nullptr)
        return false;
    // Without it Nagle's algorithm holds each small notification back ~40 ms.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m, on_mqtt_connect);
    mosquitto_disconnect_callback_set(m, on_mqtt_disconnect);
    mosquitto_subscribe_callback_set(m, on_mqtt_subscribe);
    mosquitto_message_callback_set(m, on_mqtt_message);
    if (tls && mosquitto_tls_set(m, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr) !=
                   MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m);
        return false;
    }
    h->mosq = m;
    h->mosq_tls = tls;
    return true;
}

void attempt_connect(elvin_handle_rec *h) {
    std::vector<elvin_server> servers;
    bool has_scope;
    std::string scope;
    uint32_t keepalive;
    {
        std::lock_guard<std::mutex> g(h->client->lock);
        servers = h->urls;
        has_scope = h->has_scope;
        scope = h->scope;
        keepalive = h->keepalive_s;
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
    if (!ensure_mosquitto(h, h->current.tls)) {
        post_status(h, ELVIN_STATUS_CLIENT_ERROR, "cannot set up the MQTT client");
        give_up(h);
        return;
    }
    mosquitto_username_pw_set(h->mosq, h->current.has_user ? h->current.user.c_str() : nullptr,
                              h->current.has_password ? h->current.password.c_str() : nullptr);
    h->state = ELVIN_LINK_CONNECTING;
    h->attempt_started_ms = now_ms();
    int rc = mosquitto_connect_async(h->mosq, h->current.host.c_str(), h->current.port,
                                     static_cast<int>(keepalive));
    if (rc != MOSQ_ERR_SUCCESS)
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
    if (h->mosq != nullptr) {
        mosquitto_disconnect(h->mosq);
        mosquitto_loop_write(h->mosq, 1);
        mosquitto_destroy(h->mosq);
        h->mosq = nullptr;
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
    for (;;) {
        uint64_t count;
        while (read(client->wake_fd, &count, sizeof count) > 0) {
        }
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
                mosquitto_disconnect(h->mosq);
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
            int sock = h->mosq != nullptr ? mosquitto_socket(h->mosq) : -1;
            if (sock < 0)
                continue;
            short events = POLLIN;
            if (mosquitto_want_write(h->mosq))
                events |= POLLOUT;
            fds.push_back({sock, events, 0});
            int64_t wait = misc_period_ms(h);
            if (h->state == ELVIN_LINK_CONNECTING)
                wait = std::min(wait, std::max<int64_t>(0, h->attempt_started_ms +
                                                               CONNECT_TIMEOUT_MS + 1 - now));
            if (timeout < 0 || wait < timeout)
                timeout = static_cast<int>(wait);
        }
        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            result = elvin_fail(error, ELVIN_ERROR_SYSTEM, "poll failed");
            break;
        }
        for (elvin_handle_rec *h : handles) {
            if (h->mosq == nullptr)
                continue;
            int sock = mosquitto_socket(h->mosq);
            for (size_t i = 1; n > 0 && i < fds.size(); i++) {
                if (fds[i].fd != sock || sock < 0)
                    continue;
                if (fds[i].revents & (POLLIN | POLLERR | POLLHUP))
                    mosquitto_loop_read(h->mosq, 1);
                if ((fds[i].revents & POLLOUT) && mosquitto_socket(h->mosq) >= 0)
                    mosquitto_loop_write(h->mosq, 1);
                break;
            }
            if (h->mosq != nullptr)
                mosquitto_loop_misc(h->mosq);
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
