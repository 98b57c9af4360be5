// The event-bus library's calls that any thread makes: the client, its
// connection handles and their settings, and the requests (connect,
// subscribe, notify) that the loop thread carries out. Requests are queued
// under the client's lock and the loop is woken; the transport is never
// called here, so it is only ever used from the loop thread.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/bus/elvin_internal.h"
#include "platform/bus/transport.h"
#include "platform/fault.h"
#include "platform/elvin_subtopic.h"

namespace {

// Notifications waiting for the loop thread; beyond this a notify is refused
// rather than let memory grow without bound.
constexpr size_t OUTBOX_LIMIT = 1024;

std::once_flag library_once;

void library_init() {
    ELVIN_TRANSPORT.init();
    // A broker that goes away mid-write (TLS writes do not suppress it) must
    // not end the process.
    signal(SIGPIPE, SIG_IGN);
}

bool handle_valid(elvin_handle_t handle, elvin_error_t error) {
    if (handle == nullptr || handle->client == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "null handle");
    return true;
}

} // namespace

void elvin_client_wake(elvin_client_rec *client) {
    uint64_t one = 1;
    // The counter only saturates after 2^64 - 2 wakes; a failed write
    // (EAGAIN) means a wake is pending anyway.
    ssize_t n = write(client->wake_fd, &one, sizeof one);
    (void)n;
}

elvin_client_t elvin_default_init_default(elvin_error_t error) {
    std::call_once(library_once, library_init);
    DWORD refused = 0;
    auto *client =
        fault_fails(FAULT_ELVIN_CLIENT, &refused) ? nullptr : new (std::nothrow) elvin_client_rec();
    if (client == nullptr) {
        elvin_fail(error, ELVIN_ERROR_MEMORY, "out of memory");
        return nullptr;
    }
    client->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (client->wake_fd < 0) {
        delete client;
        elvin_fail(error, ELVIN_ERROR_SYSTEM, "eventfd failed");
        return nullptr;
    }
    return client;
}

elvin_handle_t elvin_handle_alloc(elvin_client_t client, elvin_error_t error) {
    if (client == nullptr) {
        elvin_fail(error, ELVIN_ERROR_ARGUMENT, "null client");
        return nullptr;
    }
    DWORD refused = 0;
    auto *h =
        fault_fails(FAULT_ELVIN_HANDLE, &refused) ? nullptr : new (std::nothrow) elvin_handle_rec();
    if (h == nullptr) {
        elvin_fail(error, ELVIN_ERROR_MEMORY, "out of memory");
        return nullptr;
    }
    h->client = client;
    h->keepalive_s = 60;
    h->state = ELVIN_LINK_IDLE;
    h->topic_mid = -1;
    {
        std::lock_guard<std::mutex> g(client->lock);
        client->handles.push_back(h);
    }
    elvin_client_wake(client);
    return h;
}

// The idle period becomes the MQTT keep-alive: after that many quiet seconds
// the client pings the broker, and a broker that stays silent for half as
// long again counts as lost. MQTT clients cannot go below 5 seconds.
int elvin_handle_set_idle_period(elvin_handle_t handle, uint32_t seconds, elvin_error_t error) {
    if (!handle_valid(handle, error))
        return 0;
    if (seconds == 0 || seconds > 65535)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "idle period outside 1..65535 s");
    std::lock_guard<std::mutex> g(handle->client->lock);
    handle->keepalive_s = seconds < 5 ? 5 : seconds;
    return 1;
}

int elvin_handle_set_status_cb(elvin_handle_t handle, elvin_status_cb_t cb, void *rock,
                               elvin_error_t error) {
    if (!handle_valid(handle, error))
        return 0;
    std::lock_guard<std::mutex> g(handle->client->lock);
    handle->status_cb = cb;
    handle->status_rock = rock;
    return 1;
}

int elvin_handle_set_discovery_scope(elvin_handle_t handle, const char *scope,
                                     elvin_error_t error) {
    if (!handle_valid(handle, error))
        return 0;
    if (scope == nullptr || *scope == '\0' || strlen(scope) > 63)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "scope must be 1..63 characters");
    std::lock_guard<std::mutex> g(handle->client->lock);
    handle->has_scope = true;
    handle->scope = scope;
    return 1;
}

int elvin_handle_append_url(elvin_handle_t handle, const char *url, elvin_error_t error) {
    if (!handle_valid(handle, error))
        return 0;
    elvin_server server;
    if (!elvin_url_parse(url, &server))
        return elvin_fail(error, ELVIN_ERROR_URL, "not an mqtt:// or mqtts:// URL");
    std::lock_guard<std::mutex> g(handle->client->lock);
    handle->urls.push_back(server);
    return 1;
}

// The connect goes on in the loop thread: it tries the servers in turn with
// a growing pause until one answers, then calls cb with 1. It calls cb with
// 0 only when no attempt can succeed without a person (the broker refused
// the credentials, TLS cannot be set up).
int elvin_async_connect(elvin_handle_t handle, elvin_connect_cb_t cb, void *rock,
                        elvin_error_t error) {
    if (!handle_valid(handle, error))
        return 0;
    {
        std::lock_guard<std::mutex> g(handle->client->lock);
        if (handle->connect_requested)
            return elvin_fail(error, ELVIN_ERROR_STATE, "connect already requested");
        handle->connect_requested = true;
        handle->connect_cb = cb;
        handle->connect_rock = rock;
    }
    elvin_client_wake(handle->client);
    return 1;
}

int elvin_async_add_subscription(elvin_handle_t handle, const char *expression, elvin_keys_t, int,
                                 elvin_notify_cb_t notify_cb, void *rock,
                                 elvin_subscribe_cb_t done_cb, void *done_rock,
                                 elvin_error_t error) {
    if (!handle_valid(handle, error))
        return 0;
    if (expression == nullptr || notify_cb == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "null expression or callback");
    auto *sub = new (std::nothrow) elvin_subscription_rec();
    if (sub == nullptr)
        return elvin_fail(error, ELVIN_ERROR_MEMORY, "out of memory");
    sub->handle = handle;
    sub->understood = elvin_expression_parse(expression, &sub->required);
    sub->notify_cb = notify_cb;
    sub->rock = rock;
    sub->done_cb = done_cb;
    sub->done_rock = done_rock;
    {
        std::lock_guard<std::mutex> g(handle->client->lock);
        handle->new_subscriptions.push_back(sub);
    }
    elvin_client_wake(handle->client);
    return 1;
}

// Accepted notifications are sent with QoS 1: while the broker is away they
// wait in memory and go out after the reconnect.
int elvin_async_notify(elvin_handle_t handle, elvin_notification_t notification, int, elvin_keys_t,
                       elvin_error_t error) {
    if (!handle_valid(handle, error))
        return 0;
    char *text = elvin_notification_encode(notification);
    if (text == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ENCODE, "notification cannot be encoded");
    {
        std::lock_guard<std::mutex> g(handle->client->lock);
        if (handle->outbox.size() >= OUTBOX_LIMIT) {
            free(text);
            return elvin_fail(error, ELVIN_ERROR_QUEUE_FULL, "too many notifications waiting");
        }
        handle->outbox.push_back({std::string(), text, false});
    }
    free(text);
    elvin_client_wake(handle->client);
    return 1;
}

namespace {

// A suffix is "/" and a name (or names) without wildcards; a subscription
// may use "+" as a whole level.
bool suffix_valid(const char *suffix, bool may_match) {
    if (suffix == nullptr || suffix[0] != '/' || strchr(suffix, '#') != nullptr)
        return false;
    for (const char *p = strchr(suffix, '+'); p != nullptr; p = strchr(p + 1, '+'))
        if (!may_match || p[-1] != '/' || (p[1] != '\0' && p[1] != '/'))
            return false;
    return true;
}

// The payload for a notice on handle's subtopic suffix (the caller frees
// it), or nullptr with the error said.
char *encode_for_subtopic(elvin_handle_t handle, const char *suffix,
                          elvin_notification_t notification, elvin_error_t error) {
    if (!handle_valid(handle, error))
        return nullptr;
    if (!suffix_valid(suffix, false)) {
        elvin_fail(error, ELVIN_ERROR_ARGUMENT, "a suffix is /name, without wildcards");
        return nullptr;
    }
    char *text = elvin_notification_encode(notification);
    if (text == nullptr)
        elvin_fail(error, ELVIN_ERROR_ENCODE, "notification cannot be encoded");
    return text;
}

int queue_subtopic(elvin_handle_t handle, const char *suffix, elvin_notification_t notification,
                   bool retain, elvin_error_t error) {
    char *text = encode_for_subtopic(handle, suffix, notification, error);
    if (text == nullptr)
        return 0;
    {
        std::lock_guard<std::mutex> g(handle->client->lock);
        if (!handle->online) {
            free(text);
            return elvin_fail(error, ELVIN_ERROR_STATE, "not connected");
        }
        if (handle->outbox.size() >= OUTBOX_LIMIT) {
            free(text);
            return elvin_fail(error, ELVIN_ERROR_QUEUE_FULL, "too many notifications waiting");
        }
        handle->outbox.push_back({suffix, text, retain});
    }
    free(text);
    elvin_client_wake(handle->client);
    return 1;
}

} // namespace

// A notice on a topic beside the announcements is sent only while connected:
// one that waited for a reconnect would reach whoever listens then, long
// after what it tells of (a tag held to a kiosk) has happened.
int elvin_notify_subtopic(elvin_handle_t handle, const char *suffix,
                          elvin_notification_t notification, elvin_error_t error) {
    return queue_subtopic(handle, suffix, notification, false, error);
}

// A status is told afresh after every connect by its owner, so it too is
// never kept for a reconnect: what waited would be older than what follows.
int elvin_notify_retained(elvin_handle_t handle, const char *suffix,
                          elvin_notification_t notification, elvin_error_t error) {
    return queue_subtopic(handle, suffix, notification, true, error);
}

int elvin_handle_set_will(elvin_handle_t handle, const char *suffix,
                          elvin_notification_t notification, elvin_error_t error) {
    char *text = encode_for_subtopic(handle, suffix, notification, error);
    if (text == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(handle->client->lock);
    handle->will_suffix = suffix;
    handle->will_payload = text;
    free(text);
    return 1;
}

int elvin_handle_listen_subtopic(elvin_handle_t handle, const char *suffix, elvin_error_t error) {
    if (!handle_valid(handle, error))
        return 0;
    if (!suffix_valid(suffix, true))
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "a suffix is /name, '+' a whole level");
    std::lock_guard<std::mutex> g(handle->client->lock);
    handle->listen_suffix = suffix;
    return 1;
}
