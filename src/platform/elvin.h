// The event-bus client library, on MQTT. Every call reports failure by a null
// or zero result. The main loop runs on a thread of the caller's; callbacks
// run on that thread.
#pragma once

#include <cstdint>

// Callers hold only pointers to records whose layout stays hidden. A client comes first; handles
// are allocated from it, given a server URL and a status callback, then connected, and
// subscriptions and notifications go out through a handle. The async calls report back through
// callbacks that receive the caller's rock pointer, and those run only while a thread is inside
// elvin_mainloop_run.
struct elvin_error_rec;
struct elvin_client_rec;
struct elvin_handle_rec;
struct elvin_notification_rec;
struct elvin_subscription_rec;
using elvin_error_t = elvin_error_rec *;
using elvin_client_t = elvin_client_rec *;
using elvin_handle_t = elvin_handle_rec *;
using elvin_notification_t = elvin_notification_rec *;
using elvin_subscription_t = elvin_subscription_rec *;
using elvin_keys_t = void *;

// Status codes of the status event's first word.
enum : uint32_t {
    // Zero is a real status, not "none": a zero-filled event reads as a failed connection.
    ELVIN_STATUS_CONNECTION_FAILED = 0,
    ELVIN_STATUS_CONNECTION_LOST = 1,
    ELVIN_STATUS_CONNECTION_FOUND = 2,
    ELVIN_STATUS_CONNECTION_CLOSED = 3,
    ELVIN_STATUS_RECONNECTING = 4,
    ELVIN_STATUS_DROP_WARN = 5,
    ELVIN_STATUS_IGNORED_ERROR = 6,
    ELVIN_STATUS_PROTOCOL_ERROR = 7,
    ELVIN_STATUS_CLIENT_ERROR = 8,
    ELVIN_STATUS_LWM = 9,
    ELVIN_STATUS_HWM = 10,
    ELVIN_STATUS_QUEUE_FULL = 11,
    ELVIN_STATUS_NO_DISCOVERY = 12,
};

struct elvin_status_event {
    uint32_t type;      // one of ELVIN_STATUS_*
    const char *detail; // the library's own words, for logs only; never a secret
};

using elvin_status_cb_t = int (*)(elvin_handle_t handle, elvin_status_event *event, void *rock,
                                  elvin_error_t error);
using elvin_connect_cb_t = int (*)(elvin_handle_t handle, int result, void *rock,
                                   elvin_error_t error);
using elvin_subscribe_cb_t = int (*)(elvin_handle_t handle, int result, elvin_subscription_t sub,
                                     void *rock, elvin_error_t error);
using elvin_notify_cb_t = int (*)(elvin_handle_t handle, elvin_subscription_t sub,
                                  elvin_notification_t notification, int is_secure, void *rock,
                                  elvin_error_t error);

// The result can be null, which tests force through FAULT_ELVIN_ERROR, so check it before passing
// it on.
elvin_error_t elvin_error_alloc(elvin_client_t client, elvin_error_t error);
int elvin_error_free(elvin_error_t error);
elvin_client_t elvin_default_init_default(elvin_error_t error);
// The client keeps its handles: elvin_client_free releases them with it.
elvin_handle_t elvin_handle_alloc(elvin_client_t client, elvin_error_t error);
int elvin_handle_set_idle_period(elvin_handle_t handle, uint32_t seconds, elvin_error_t error);
int elvin_handle_set_status_cb(elvin_handle_t handle, elvin_status_cb_t cb, void *rock,
                               elvin_error_t error);
int elvin_handle_set_discovery_scope(elvin_handle_t handle, const char *scope, elvin_error_t error);
// Login and topic travel inside the URL, percent-escaped where needed: a password a@b is written
// a%40b.
int elvin_handle_append_url(elvin_handle_t handle, const char *url, elvin_error_t error);
int elvin_async_connect(elvin_handle_t handle, elvin_connect_cb_t cb, void *rock,
                        elvin_error_t error);
// Holds the calling thread until the loop ends; elvin_mainloop_stop makes it return 1. The client
// cannot be freed before then.
int elvin_mainloop_run(elvin_client_t client, elvin_error_t error);
// notify_cb gets rock and done_cb gets done_rock; both are void *, so the compiler will not catch
// a swap. The subscription itself arrives through done_cb.
int elvin_async_add_subscription(elvin_handle_t handle, const char *expression, elvin_keys_t keys,
                                 int accept_insecure, elvin_notify_cb_t notify_cb, void *rock,
                                 elvin_subscribe_cb_t done_cb, void *done_rock,
                                 elvin_error_t error);

elvin_notification_t elvin_notification_alloc(elvin_client_t client, elvin_error_t error);
int elvin_notification_free(elvin_notification_t notification, elvin_error_t error);
int elvin_notification_add_string(elvin_notification_t notification, const char *name,
                                  const char *value, elvin_error_t error);
int elvin_notification_add_int32(elvin_notification_t notification, const char *name, int32_t value,
                                 elvin_error_t error);
int elvin_notification_get_string(elvin_notification_t notification, const char *name,
                                  int32_t *found, char **value, elvin_error_t error);
// found tells a missing name from a stored 0, which value alone cannot.
int elvin_notification_get_int32(elvin_notification_t notification, const char *name,
                                 int32_t *found, int32_t *value, elvin_error_t error);
// A notification above ELVIN_MAX_PAYLOAD, 64 * 1024 = 65536 bytes, is refused. There is no
// completion callback, so the result says nothing about delivery.
int elvin_async_notify(elvin_handle_t handle, elvin_notification_t notification,
                       int deliver_insecure, elvin_keys_t keys, elvin_error_t error);
