// The event bus's transport on MQTT: one libmosquitto client per handle,
// driven by the library's loop through the descriptor it waits on and a
// wake after each wait (read, write, and loop_misc for the keep-alive
// pings). libmosquitto's own reconnection and threads are not used: the
// library reconnects with its own back-off, so that every attempt is said.
// All of it runs on the loop thread.
#include <new>

#include <mosquitto.h>

#include "platform/bus/transport.h"

struct elvin_link {
    mosquitto *mosq;
    void *owner;
    const elvin_link_events *events;
};

namespace {

// A refusal of the credentials (4) or of the permission (5) will not mend
// itself.
elvin_link_answer answer_of(int connack) {
    if (connack == 0)
        return ELVIN_LINK_ACCEPTED;
    return connack == 4 || connack == 5 ? ELVIN_LINK_REFUSED : ELVIN_LINK_FAILED;
}

// --- libmosquitto's callbacks (inside loop_read, loop_write, loop_misc) ------------

void on_connect(mosquitto *, void *obj, int rc) {
    auto *link = static_cast<elvin_link *>(obj);
    link->events->connected(link->owner, answer_of(rc), mosquitto_connack_string(rc));
}

void on_disconnect(mosquitto *, void *obj, int rc) {
    auto *link = static_cast<elvin_link *>(obj);
    link->events->disconnected(link->owner, mosquitto_strerror(rc));
}

void on_subscribe(mosquitto *, void *obj, int mid, int count, const int *granted) {
    auto *link = static_cast<elvin_link *>(obj);
    bool ok = count >= 1 && granted != nullptr && granted[0] >= 0 && granted[0] <= 2;
    link->events->subscribed(link->owner, mid, ok);
}

void on_message(mosquitto *, void *obj, const mosquitto_message *message) {
    auto *link = static_cast<elvin_link *>(obj);
    if (message == nullptr || message->payloadlen <= 0)
        return;
    link->events->received(link->owner, message->payload, static_cast<size_t>(message->payloadlen));
}

// --- The transport's functions -------------------------------------------------------

void mqtt_init() {
    mosquitto_lib_init();
}

elvin_link *mqtt_open(void *owner, const elvin_link_events *events, bool tls) {
    auto *link = new (std::nothrow) elvin_link{nullptr, owner, events};
    if (link == nullptr)
        return nullptr;
    mosquitto *m = mosquitto_new(nullptr, true, link);
    if (m == nullptr) {
        delete link;
        return nullptr;
    }
    // Without it Nagle's algorithm holds each small notification back ~40 ms.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m, on_connect);
    mosquitto_disconnect_callback_set(m, on_disconnect);
    mosquitto_subscribe_callback_set(m, on_subscribe);
    mosquitto_message_callback_set(m, on_message);
    if (tls && mosquitto_tls_set(m, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr) !=
                   MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m);
        delete link;
        return nullptr;
    }
    link->mosq = m;
    return link;
}

void mqtt_close(elvin_link *link) {
    mosquitto_disconnect(link->mosq);
    mosquitto_loop_write(link->mosq, 1);
    mosquitto_destroy(link->mosq);
    delete link;
}

bool mqtt_connect(elvin_link *link, const elvin_server &server, uint32_t keepalive_s,
                  const std::string &will_topic, const std::string &will_payload) {
    mosquitto_username_pw_set(link->mosq, server.has_user ? server.user.c_str() : nullptr,
                              server.has_password ? server.password.c_str() : nullptr);
    if (will_topic.empty())
        mosquitto_will_clear(link->mosq);
    else if (mosquitto_will_set(link->mosq, will_topic.c_str(),
                                static_cast<int>(will_payload.size()), will_payload.data(), 1,
                                true) != MOSQ_ERR_SUCCESS)
        return false;
    return mosquitto_connect_async(link->mosq, server.host.c_str(), server.port,
                                   static_cast<int>(keepalive_s)) == MOSQ_ERR_SUCCESS;
}

void mqtt_disconnect(elvin_link *link) {
    mosquitto_disconnect(link->mosq);
}

elvin_send_result mqtt_publish(elvin_link *link, const std::string &topic,
                               const std::string &payload, bool retain, std::string *why) {
    int rc = mosquitto_publish(link->mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                               payload.data(), 1, retain);
    if (rc == MOSQ_ERR_SUCCESS)
        return ELVIN_SENT;
    // While the broker is away libmosquitto refuses to queue.
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST)
        return ELVIN_SEND_LATER;
    *why = mosquitto_strerror(rc);
    return ELVIN_SEND_FAILED;
}

bool mqtt_subscribe(elvin_link *link, const std::string &topic, int *request) {
    return mosquitto_subscribe(link->mosq, request, topic.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

int mqtt_descriptor(elvin_link *link, bool *want_write) {
    *want_write = mosquitto_want_write(link->mosq);
    return mosquitto_socket(link->mosq);
}

void mqtt_wake(elvin_link *link, bool readable, bool writable) {
    if (readable)
        mosquitto_loop_read(link->mosq, 1);
    // The read may have found the connection gone.
    if (writable && mosquitto_socket(link->mosq) >= 0)
        mosquitto_loop_write(link->mosq, 1);
    mosquitto_loop_misc(link->mosq);
}

} // namespace

const elvin_transport ELVIN_TRANSPORT = {
    .name = "MQTT",
    .init = mqtt_init,
    .open = mqtt_open,
    .close = mqtt_close,
    .connect = mqtt_connect,
    .disconnect = mqtt_disconnect,
    .publish = mqtt_publish,
    .subscribe = mqtt_subscribe,
    .descriptor = mqtt_descriptor,
    .wake = mqtt_wake,
};
