// Telling the bus of a tag that nobody owns, so that whoever enrols a new
// tag (cuptally-admin enrol, the office's web page) hears of it when it is
// held to any kiosk. The notice goes on a topic of its own, the
// announcements' topic + "/unknown-tag", as {"tag":"4243"}: the id as a
// decimal string, since a 64-bit id does not fit a JSON number safely.
//
// A tag held at the reader arrives again each time it is lifted and brought
// back, and anybody may bring a bag of tags: the same tag is told once in
// UNKNOWN_TAG_REPEAT_MS, and all tags together only as fast as their bucket
// allows. A notice is sent only while the bus is connected; one sent after a
// reconnect could enrol a tag held long before.
#include <cinttypes>
#include <cstdio>

#include "alerts/bus_limits.h"
#include "platform/elvin_subtopic.h"
#include "platform/kernel.h"
#include "state/app_state.h"

namespace {

constexpr const char *UNKNOWN_TAG_SUFFIX = "/unknown-tag";

// True when the tag was told within the repeat period.
bool told_lately(uint64_t tag, uint32_t now) {
    for (const unknown_tag_told &t : app_state.unknown_tags.told)
        if (t.used && t.tag == tag && now - t.when < UNKNOWN_TAG_REPEAT_MS)
            return true;
    return false;
}

void remember(uint64_t tag, uint32_t now) {
    unknown_tag_limits &l = app_state.unknown_tags;
    // A tag already kept takes its own slot again, so that a few tags held
    // in turn never push each other out.
    for (unknown_tag_told &t : l.told) {
        if (t.used && t.tag == tag) {
            t.when = now;
            return;
        }
    }
    l.told[l.next] = {tag, now, true};
    l.next = static_cast<uint32_t>((l.next + 1) % l.told.size());
}

} // namespace

int notify_unknown_tag(uint64_t tag) {
    if (app_state.bus_handle == nullptr)
        return 0;
    uint32_t now = GetTickCount();
    if (told_lately(tag, now))
        return 0;
    if (!bus_take_from(&app_state.unknown_tags.bucket, UNKNOWN_TAG_BURST, UNKNOWN_TAG_REFILL_MS))
        return 0;
    char text[24];
    snprintf(text, sizeof text, "%" PRIu64, tag);
    elvin_notification_t n = elvin_notification_alloc(app_state.bus_client, app_state.bus_error);
    if (n == nullptr)
        return 0;
    int sent =
        elvin_notification_add_string(n, "tag", text, app_state.bus_error) &&
        elvin_notify_subtopic(app_state.bus_handle, UNKNOWN_TAG_SUFFIX, n, app_state.bus_error);
    elvin_notification_free(n, nullptr);
    // A tag the bus did not take may be told again at its next arrival.
    if (sent)
        remember(tag, now);
    return sent ? 1 : 0;
}
