// Inside the event-bus library only: the records behind its opaque handles
// and the helpers its files share (errors, discovery, expressions, the JSON
// form of a notification).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jansson.h>

#include "platform/elvin.h"
#include "platform/elvin_url.h"

struct elvin_link; // the handle's connection of the transport (transport.h)

// The library's own error numbers, kept in an error object for whoever looks.
enum elvin_error_code : int32_t {
    ELVIN_ERROR_NONE = 0,
    ELVIN_ERROR_ARGUMENT = 1, // a null or malformed argument
    ELVIN_ERROR_MEMORY = 2,
    ELVIN_ERROR_URL = 3,    // a URL the library cannot use
    ELVIN_ERROR_STATE = 4,  // the call does not fit the handle's state
    ELVIN_ERROR_TYPE = 5,   // the attribute has another type
    ELVIN_ERROR_ENCODE = 6, // the notification cannot be written as JSON
    ELVIN_ERROR_QUEUE_FULL = 7,
    ELVIN_ERROR_SYSTEM = 8, // the operating system refused (errno in detail)
};

struct elvin_error_rec {
    int32_t code;   // one of elvin_error_code
    char text[128]; // the library's words; never a secret
};

// Records the failure in error when there is one; always returns 0 so that a
// failing call can end with `return elvin_fail(...)`.
int elvin_fail(elvin_error_t error, elvin_error_code code, const char *text);

// --- Notifications --------------------------------------------------------
struct elvin_notification_rec {
    json_t *attributes; // a JSON object: strings, integers, anything received
};

// Decodes a received payload; null when it is not a JSON object of
// attributes (malformed, not UTF-8, duplicate names, too large).
elvin_notification_t elvin_notification_decode(const void *payload, size_t length);
// Encodes for sending; the caller frees the text with free(). Null on failure.
char *elvin_notification_encode(elvin_notification_t notification);

// --- Subscription expressions -----------------------------------------------
// The attribute names of `require(A) && require(B) && ...`. False when the
// expression is anything else.
bool elvin_expression_parse(const char *expression, std::vector<std::string> *required);
bool elvin_expression_matches(const std::vector<std::string> &required,
                              elvin_notification_t notification);

// --- Discovery ------------------------------------------------------------------
enum elvin_discovery_result {
    ELVIN_DISCOVERY_FOUND = 0,
    ELVIN_DISCOVERY_NONE = 1,       // discovery works but no broker matches the scope
    ELVIN_DISCOVERY_IMPOSSIBLE = 2, // no DNS-SD daemon, or built without it
};

// Looks for brokers advertised as _mqtt._tcp whose instance name or subtype
// equals scope; waits at most timeout_ms.
elvin_discovery_result elvin_discover(const std::string &scope, int timeout_ms,
                                      std::vector<elvin_server> *found);

// --- Client, handle, subscriptions -----------------------------------------------
// A notification waiting to be handed to libmosquitto.
struct elvin_outgoing {
    std::string suffix;  // appended to the handle's topic; empty for the topic itself
    std::string payload; // the encoded notification
    bool retain;         // kept by the broker for later subscribers
};

struct elvin_subscription_rec {
    elvin_handle_rec *handle;
    std::vector<std::string> required; // attribute names the expression requires
    bool understood;                   // false: the completion reports failure
    elvin_notify_cb_t notify_cb;
    void *rock;
    elvin_subscribe_cb_t done_cb;
    void *done_rock;
    bool completed; // the completion callback has been called
    bool active;    // completed successfully; notifications are delivered
};

enum elvin_link_state {
    ELVIN_LINK_IDLE = 0,       // no connect asked for, or given up
    ELVIN_LINK_WAITING = 1,    // the next attempt is due at next_attempt_ms
    ELVIN_LINK_CONNECTING = 2, // socket open, waiting for the broker's answer
    ELVIN_LINK_CONNECTED = 3,
};

struct elvin_handle_rec {
    elvin_client_rec *client;

    // Settings and requests: written on any thread under client->lock, taken
    // over by the loop thread.
    uint32_t keepalive_s;
    elvin_status_cb_t status_cb;
    void *status_rock;
    bool has_scope;
    std::string scope;
    std::vector<elvin_server> urls;
    std::string listen_suffix; // subscribed to topic + this ("/kiosk/+"); empty: the topic
    std::string will_suffix;   // told by the broker when the link dies; empty: no will
    std::string will_payload;
    bool connect_requested; // elvin_async_connect was accepted
    elvin_connect_cb_t connect_cb;
    void *connect_rock;
    std::vector<elvin_subscription_rec *> new_subscriptions;
    std::deque<elvin_outgoing> outbox; // notifications not yet handed to the client
    // Connected now: set and cleared by the loop thread, read by notices that
    // are sent only while connected (elvin_notify_subtopic).
    bool online;

    // Loop-thread state only.
    bool connect_taken; // the loop has seen the connect request
    elvin_link *link;
    bool link_tls; // the connection was set up for TLS
    elvin_link_state state;
    int64_t next_attempt_ms;
    int64_t attempt_started_ms;
    int64_t backoff_ms;
    size_t next_server;      // rotates through the servers tried
    elvin_server current;    // the server of the running attempt
    bool connect_pending;    // connect_cb still to be called
    bool discovery_reported; // "no discovery" already said since the last success
    std::vector<elvin_subscription_rec *> subscriptions;
    bool topic_subscribed; // the broker acknowledged the topic subscription
    int topic_mid;         // message id of the running topic subscription
};

struct elvin_client_rec {
    std::mutex lock;
    int wake_fd;                             // eventfd: other threads wake the loop
    std::vector<elvin_handle_rec *> handles; // guarded by lock
    bool running;                            // a thread runs elvin_mainloop_run; guarded by lock
    bool stop_requested;                     // guarded by lock
    bool ran;                                // the main loop has been entered; guarded by lock
    std::condition_variable stopped;         // signalled when the loop has ended
    elvin_error_t loop_error;                // the loop thread's error object, for callbacks
    std::thread::id loop_thread;             // the thread running the loop
};

// Wakes the loop thread after a request was queued.
void elvin_client_wake(elvin_client_rec *client);
