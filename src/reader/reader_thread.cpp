// The reader's polling thread: asks its back end, step by step, for the tags
// in the field, posts every arrival and departure to the main window, and
// empties the field when no good reading came for three seconds. A back end
// that cannot go on ends the thread, which tells the window first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/kernel.h"
#include "platform/trace.h"
#include "platform/window.h"
#include "reader/reader.h"
#include "reader/reader_backend.h"
#include "reader/s6000.h"
#include "state/app_state.h"
#include "state/records.h"

namespace {

// Without a good reading for this long nobody counts as present: a reader
// that lost its power (the port still open), a daemon gone away, must not
// keep the last drinker at the kiosk for every passer-by's touch.
constexpr DWORD PRESENCE_LIMIT_MS = 3000;

BOOL post_tag(UINT message, uint64_t tag) {
    // Both halves, as the window messages carry them: a 32-bit tag has 0
    // in wParam.
    return PostMessageW(app_state.main_window, message, static_cast<WPARAM>(tag >> 32),
                        static_cast<LPARAM>(static_cast<uint32_t>(tag)));
}

// Posts the departure of every tag of the last good reading and forgets
// them: when the reader answers again, the tags in its field arrive afresh.
DWORD forget_tags(uint64_t *previous, uint32_t *previous_count) {
    for (uint32_t j = 0; j < *previous_count; j++) {
        if (!post_tag(WM_TAG_DEPARTED, previous[j]))
            return reader_last_error();
    }
    *previous_count = 0;
    return 0;
}

} // namespace

bool reader_still_running() {
    EnterCriticalSection(&app_state.running_lock);
    int32_t running = app_state.running;
    LeaveCriticalSection(&app_state.running_lock);
    return running != 0;
}

DWORD reader_post_changes(uint64_t *previous, uint32_t *previous_count, const uint64_t *now,
                          uint32_t now_count) {
    // The previous tags found again are marked beside them, not in them: 0
    // is a tag identifier like any other, which must arrive and depart.
    bool found_again[READER_FIELD_MAX] = {};
    for (uint32_t i = 0; i < now_count; i++) {
        uint64_t tag = now[i];
        bool found = false;
        for (uint32_t j = 0; j < *previous_count; j++) {
            if (!found_again[j] && previous[j] == tag) {
                found_again[j] = true;
                found = true;
                break;
            }
        }
        if (found)
            continue;
        platform_trace("tag %llu", static_cast<unsigned long long>(tag));
        if (!post_tag(WM_TAG_ARRIVED, tag))
            return reader_last_error();
    }
    for (uint32_t j = 0; j < *previous_count; j++) {
        if (!found_again[j] && !post_tag(WM_TAG_DEPARTED, previous[j]))
            return reader_last_error();
    }
    for (uint32_t i = 0; i < now_count; i++)
        previous[i] = now[i];
    *previous_count = now_count;
    return 0;
}

void reader_post_news(reader_news_kind kind, uint32_t number, const char *text) {
    auto *news = static_cast<reader_news *>(platform_calloc(1, sizeof(reader_news)));
    if (news == nullptr)
        return;
    news->kind = kind;
    news->number = number;
    if (text != nullptr)
        snprintf(news->text, sizeof news->text, "%s", text);
    if (!PostMessageW(app_state.main_window, WM_READER_NEWS, reinterpret_cast<WPARAM>(news), 0))
        free(news);
}

DWORD reader_poll(reader_device *reader) {
    reader_field field = {};
    uint64_t previous[READER_FIELD_MAX] = {};
    uint32_t previous_count = 0;
    DWORD result = 0;
    bool fatal = false;
    DWORD last_good = GetTickCount(); // of the last good reading

    while (!fatal) {
        if (!reader_still_running())
            return result;
        if (previous_count > 0 && GetTickCount() - last_good >= PRESENCE_LIMIT_MS) {
            result = forget_tags(previous, &previous_count);
            if (result != 0)
                break;
        }
        bool fresh = false;
        result = reader->backend->step(reader->link, &field, &fresh, &fatal);
        if (fresh && !fatal) {
            DWORD posted = reader_post_changes(previous, &previous_count, field.tags, field.count);
            if (posted != 0) {
                result = posted;
                break;
            }
            last_good = GetTickCount();
        }
    }

    // The loop ended on an error it does not recover from: the kiosk must not
    // run on without tag events, so tell the window before going.
    if (reader_still_running())
        PostMessageW(app_state.main_window, WM_READER_STOPPED, result, 0);
    return result;
}

DWORD reader_poll_thread(LPVOID param) {
    return reader_poll(static_cast<reader_device *>(param));
}

DWORD reader_update_tags(uint32_t *previous, uint32_t *previous_count, const reader_reply *reply) {
    uint64_t before[READER_FIELD_MAX];
    uint64_t now[READER_FIELD_MAX];
    for (uint32_t j = 0; j < *previous_count; j++)
        before[j] = previous[j];
    for (uint32_t i = 0; i < reply->count; i++)
        now[i] = reply->tags[i];
    DWORD err = reader_post_changes(before, previous_count, now, reply->count);
    for (uint32_t j = 0; j < *previous_count; j++)
        previous[j] = static_cast<uint32_t>(before[j]);
    return err;
}
