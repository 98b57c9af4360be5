// A USB reader that types a tag's number like a keyboard, as a back end of
// the polling thread: its device is held for the kiosk alone, a number
// followed by Enter is a read, and the tag counts as present for
// reader-hold seconds after each read of it, until another tag's read or a
// sale for it ends the hold. A device that goes away is opened again every
// two seconds until it is back.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/kernel.h"
#include "reader/reader_backend.h"
#include "state/app_state.h"

namespace {

constexpr DWORD STEP_MS = 1000;  // the longest a step waits, so that a stop is seen
constexpr DWORD RETRY_MS = 2000; // between attempts to open a device that is not there
constexpr uint32_t KEYS_AT_ONCE = 64;

struct hid_link {
    char path[256];
    DWORD hold_ms;
    HANDLE device; // null while the device is not open
    HANDLE sold;   // set when a sale was told; auto-reset
    std::atomic<uint64_t> sold_tag;
    std::atomic<bool> sold_pending;
    DWORD retry_at; // GetTickCount() of the next attempt to open the device
    bool tried;     // an attempt was made: retry_at is set
    hid_line line;
    hid_hold hold;
};

// The link whose reader a sale's end of hold goes to; one reader a kiosk.
std::atomic<hid_link *> active{nullptr};

DWORD hid_open(const char *argument, void **out) {
    if (strlen(argument) >= sizeof(hid_link::path))
        return ERROR_BAD_ARGUMENTS;
    auto *link = static_cast<hid_link *>(platform_calloc(1, sizeof(hid_link)));
    if (link == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    snprintf(link->path, sizeof link->path, "%s", argument);
    int32_t seconds = app_state.reader_hold > 0 ? app_state.reader_hold : 10;
    link->hold_ms = static_cast<DWORD>(seconds) * 1000;
    link->sold = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (link->sold == nullptr) {
        DWORD err = reader_last_error();
        free(link);
        return err;
    }
    active.store(link);
    *out = link;
    return 0;
}

void hid_close(void *l) {
    auto *link = static_cast<hid_link *>(l);
    if (link == nullptr)
        return;
    hid_link *expected = link;
    active.compare_exchange_strong(expected, nullptr);
    if (link->device != nullptr)
        CloseHandle(link->device);
    CloseHandle(link->sold);
    free(link);
}

void report_field(const hid_link *link, reader_field *field, bool *fresh) {
    field->count = link->hold.held ? 1 : 0;
    field->tags[0] = link->hold.tag;
    *fresh = true;
}

// Opens the device when an attempt is due; else waits for it (a sale may
// still end the hold meanwhile). True when the device is open now.
bool open_device(hid_link *link) {
    DWORD now = GetTickCount();
    if (link->tried && static_cast<int32_t>(now - link->retry_at) < 0) {
        DWORD left = link->retry_at - now;
        input_wait(nullptr, link->sold, left < STEP_MS ? left : STEP_MS);
        return false;
    }
    link->tried = true;
    link->retry_at = now + RETRY_MS;
    DWORD err = input_open(link->path, &link->device);
    if (err != 0) {
        link->device = nullptr;
        reader_post_news(READER_NEWS_HID_UNAVAILABLE, err, link->path);
        return false;
    }
    // Whatever was typed before the device went is no read.
    link->line = {};
    reader_post_news(READER_NEWS_HID_READY, 0, link->path);
    return true;
}

void lose_device(hid_link *link, DWORD err) {
    CloseHandle(link->device);
    link->device = nullptr;
    link->retry_at = GetTickCount() + RETRY_MS;
    reader_post_news(READER_NEWS_HID_UNAVAILABLE, err, link->path);
}

// Every key the device holds now into the line; each tag typed renews or
// replaces the hold. 0, or why the device was lost.
DWORD read_keys(hid_link *link) {
    input_key keys[KEYS_AT_ONCE];
    uint32_t count = 0;
    do {
        DWORD err = input_read_keys(link->device, keys, KEYS_AT_ONCE, &count);
        if (err != 0)
            return err;
        for (uint32_t i = 0; i < count; i++) {
            uint64_t tag = 0;
            switch (hid_line_key(&link->line, keys[i].code, keys[i].value, &tag)) {
            case HID_LINE_TAG:
                hid_hold_read(&link->hold, tag, GetTickCount(), link->hold_ms);
                break;
            case HID_LINE_BAD:
                reader_post_news(READER_NEWS_HID_NOT_A_TAG, 0, nullptr);
                break;
            case HID_LINE_NONE:
                break;
            }
        }
    } while (count == KEYS_AT_ONCE);
    return 0;
}

DWORD hid_step(void *l, reader_field *field, bool *fresh, bool *fatal) {
    auto *link = static_cast<hid_link *>(l);
    // A device that cannot be opened or went away is said through the news
    // and waited for: the thread never ends for it.
    *fatal = false;
    if (link->device == nullptr && !open_device(link)) {
        // Nothing is known of the field while the device is away: the
        // thread forgets the tag after its limit, as for a silent reader.
        if (link->sold_pending.exchange(false))
            hid_hold_sale(&link->hold, link->sold_tag.load());
        return 0;
    }
    DWORD wait =
        input_wait(link->device, link->sold, hid_hold_left(&link->hold, GetTickCount(), STEP_MS));
    // The sale ends the hold of what was read before it; keys that came
    // since are read after, so a tag held to the reader again stays.
    if (link->sold_pending.exchange(false))
        hid_hold_sale(&link->hold, link->sold_tag.load());
    if (wait == WAIT_OBJECT_0) {
        DWORD err = read_keys(link);
        if (err != 0) {
            lose_device(link, err);
            return 0;
        }
    } else if (wait == WAIT_FAILED) {
        lose_device(link, reader_last_error());
        return 0;
    }
    hid_hold_expire(&link->hold, GetTickCount());
    report_field(link, field, fresh);
    return 0;
}

} // namespace

const reader_backend READER_HID = {"hid_reader_alloc", hid_open, hid_close, hid_step};

void reader_sale_ended(uint64_t tag) {
    hid_link *link = active.load();
    if (link == nullptr)
        return;
    link->sold_tag.store(tag);
    link->sold_pending.store(true);
    SetEvent(link->sold);
}
