// Inside the event-bus library only: the transport under the elvin_* calls.
// The library itself keeps the handles, the subscriptions and their
// expressions, the outbox, the reconnection with its back-off and the one
// loop that waits for every handle (elvin_loop.cpp). Of a message broker it
// needs no more than these few functions on one connection per handle:
// connect, publish, subscribe, the descriptor to wait on, and a wake after
// each wait in which the transport reads and writes what is ready, keeps the
// connection alive, and reports what happened through the events.
//
// One table of them is chosen when the library is built, as an event loop
// picks its back end: ELVIN_TRANSPORT, MQTT on libmosquitto
// (transport_mqtt.cpp). Another bus under the elvin_* calls is another file
// that defines ELVIN_TRANSPORT, built in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/elvin_url.h"

struct elvin_link; // one connection of the transport, opened for one handle

// What a broker answered to a connect.
enum elvin_link_answer : int32_t {
    ELVIN_LINK_ACCEPTED = 0,
    ELVIN_LINK_REFUSED = 1, // the credentials or the permission: only a person mends that
    ELVIN_LINK_FAILED = 2,  // anything else: worth trying again
};

enum elvin_send_result : int32_t {
    ELVIN_SENT = 0,        // handed to the transport
    ELVIN_SEND_LATER = 1,  // no connection now: kept for after the reconnect
    ELVIN_SEND_FAILED = 2, // refused for good: dropped, with the transport's words
};

// What the transport tells the library, always on the loop thread and from
// inside connect, disconnect or wake; owner is what open was given.
struct elvin_link_events {
    void (*connected)(void *owner, elvin_link_answer answer, const char *why);
    void (*disconnected)(void *owner, const char *why);
    // The answer to a subscription that subscribe numbered request.
    void (*subscribed)(void *owner, int request, bool granted);
    void (*received)(void *owner, const void *payload, size_t length);
};

struct elvin_transport {
    const char *name; // in the library's status details ("cannot set up the MQTT client")
    // Once per process, before the first open.
    void (*init)();
    // A connection, not yet connected, TLS or not; null when it cannot be set up.
    elvin_link *(*open)(void *owner, const elvin_link_events *events, bool tls);
    // Says goodbye to the broker if connected, sends what it still can, frees.
    void (*close)(elvin_link *link);
    // Begins connecting with the server's user and password, and with the
    // message the broker tells (retained) should the connection end without
    // a goodbye, when will_topic is not empty; the broker's answer comes
    // through connected. False when it could not even begin.
    bool (*connect)(elvin_link *link, const elvin_server &server, uint32_t keepalive_s,
                    const std::string &will_topic, const std::string &will_payload);
    void (*disconnect)(elvin_link *link);
    // retain: the broker keeps it for whoever subscribes later.
    elvin_send_result (*publish)(elvin_link *link, const std::string &topic,
                                 const std::string &payload, bool retain, std::string *why);
    // Asks for the topic's notifications; the answer comes through
    // subscribed with *request. False when it could not be asked.
    bool (*subscribe)(elvin_link *link, const std::string &topic, int *request);
    // The descriptor to wait on, -1 while there is none, and whether the
    // transport has something to write.
    int (*descriptor)(elvin_link *link, bool *want_write);
    // After each wait: what the descriptor is ready for, done; the
    // connection kept alive.
    void (*wake)(elvin_link *link, bool readable, bool writable);
};

extern const elvin_transport ELVIN_TRANSPORT;
