// What the system may use of the event bus besides the handheld's calls: a
// notice on a topic of its own beside the announcements, the handle's topic
// with a suffix ("cuptally/coffee" + "/unknown-tag"), retained by the broker
// or not; a will the broker tells there when the connection dies; and a
// handle that listens to such topics rather than the announcements'. A
// notice is sent only while the handle is connected, never kept for a
// reconnect.
#pragma once

#include "platform/elvin.h"

// Hands the notification to the bus for topic + suffix (a suffix is "/" and a
// name without MQTT wildcards). 1 when handed over; 0 when the handle is not
// connected now, the suffix is malformed, or the notification cannot be
// encoded or queued.
int elvin_notify_subtopic(elvin_handle_t handle, const char *suffix,
                          elvin_notification_t notification, elvin_error_t error);
// The same, retained: the broker keeps the latest for whoever subscribes
// later (a kiosk's status).
int elvin_notify_retained(elvin_handle_t handle, const char *suffix,
                          elvin_notification_t notification, elvin_error_t error);
// The notification the broker tells topic + suffix, retained, when the
// handle's connection ends without a goodbye (the process died, the network
// went). Set before elvin_async_connect; it holds for every later connect.
int elvin_handle_set_will(elvin_handle_t handle, const char *suffix,
                          elvin_notification_t notification, elvin_error_t error);
// The handle subscribes to topic + suffix rather than to the topic; "+" may
// stand for one whole level ("/kiosk/+"). Set before elvin_async_connect.
int elvin_handle_listen_subtopic(elvin_handle_t handle, const char *suffix, elvin_error_t error);
