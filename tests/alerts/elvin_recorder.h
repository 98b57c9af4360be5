// What the event-bus library's callbacks reported, in order, gathered from
// its loop thread for a test to wait on; and a raw MQTT subscriber that
// sees the bytes on the wire.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <mosquitto.h>

#include "platform/elvin.h"
#include "platform/bus/elvin_internal.h"
#include "platform/elvin_seam.h"

struct elvin_recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events; // "status 4", "connect 1", "done 1 R", "note R {...}"
    std::set<std::thread::id> threads;

    void add(const std::string &event) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(event);
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
    }
    // Waits (real time) until pred holds over the events; false on time-out.
    bool wait(const std::function<bool(const std::vector<std::string> &)> &pred,
              int timeout_ms = 10000) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                [&] { return pred(events); });
    }
    bool wait_for(const std::string &event, int timeout_ms = 10000) {
        return wait([&](const std::vector<std::string> &e) { return count(e, event) > 0; },
                    timeout_ms);
    }
    static int count(const std::vector<std::string> &e, const std::string &event) {
        int n = 0;
        for (const std::string &s : e)
            n += s == event;
        return n;
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        events.clear();
    }
};

// The rock of each callback is the recorder; a subscription's rock is a
// recorder too, its name given by the completion rock.
inline int recorder_status_cb(elvin_handle_t, elvin_status_event *event, void *rock,
                              elvin_error_t) {
    static_cast<elvin_recorder *>(rock)->add("status " + std::to_string(event->type));
    return 1;
}

inline int recorder_connect_cb(elvin_handle_t, int result, void *rock, elvin_error_t) {
    static_cast<elvin_recorder *>(rock)->add("connect " + std::to_string(result));
    return 1;
}

struct recorder_sub {
    elvin_recorder *recorder;
    std::string name;
};

inline int recorder_done_cb(elvin_handle_t, int result, elvin_subscription_t, void *rock,
                            elvin_error_t) {
    auto *s = static_cast<recorder_sub *>(rock);
    s->recorder->add("done " + std::to_string(result) + " " + s->name);
    return 1;
}

inline int recorder_notify_cb(elvin_handle_t, elvin_subscription_t,
                              elvin_notification_t notification, int, void *rock, elvin_error_t) {
    auto *s = static_cast<recorder_sub *>(rock);
    char *json = elvin_notification_encode(notification);
    s->recorder->add("note " + s->name + " " + (json != nullptr ? json : "?"));
    free(json);
    return 1;
}

// A plain MQTT client on its own thread that keeps every payload of a topic.
struct raw_subscriber {
    mosquitto *mosq = nullptr;
    elvin_recorder seen; // "msg <payload>"
};

inline bool raw_subscribe(raw_subscriber *r, int port, const char *topic) {
    mosquitto_lib_init();
    r->mosq = mosquitto_new(nullptr, true, r);
    if (r->mosq == nullptr)
        return false;
    mosquitto_message_callback_set(r->mosq, [](mosquitto *, void *obj, const mosquitto_message *m) {
        static_cast<raw_subscriber *>(obj)->seen.add(
            "msg " + std::string(static_cast<const char *>(m->payload), m->payloadlen));
    });
    mosquitto_subscribe_callback_set(r->mosq, [](mosquitto *, void *obj, int, int, const int *) {
        static_cast<raw_subscriber *>(obj)->seen.add("subscribed");
    });
    if (mosquitto_connect(r->mosq, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(r->mosq, nullptr, topic, 1) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(r->mosq) != MOSQ_ERR_SUCCESS)
        return false;
    return r->seen.wait_for("subscribed");
}

inline void raw_release(raw_subscriber *r) {
    if (r->mosq == nullptr)
        return;
    mosquitto_disconnect(r->mosq);
    mosquitto_loop_stop(r->mosq, false);
    mosquitto_destroy(r->mosq);
    r->mosq = nullptr;
}
