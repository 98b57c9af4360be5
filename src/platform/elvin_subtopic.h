// What the system may use of the event bus besides the handheld's calls: a
// notice on a topic of its own beside the announcements, the handle's topic
// with a suffix ("cuptally/coffee" + "/unknown-tag"). Such a notice is sent
// only while the handle is connected, never kept for a reconnect.
#pragma once

#include "platform/elvin.h"

// Hands the notification to the bus for topic + suffix (a suffix is "/" and a
// name without MQTT wildcards). 1 when handed over; 0 when the handle is not
// connected now, the suffix is malformed, or the notification cannot be
// encoded or queued.
int elvin_notify_subtopic(elvin_handle_t handle, const char *suffix,
                          elvin_notification_t notification, elvin_error_t error);
