// The reader's polling thread: asks for the firmware version, then for an
// inventory every half second, posts every arrival and departure to the main
// window, and starts afresh after time-outs and replies to the wrong command.
// A reader that stops giving inventories empties the field; one that never
// answered at all ends the thread.
#include "platform/kernel.h"
#include "platform/trace.h"
#include "platform/window.h"
#include "reader/s6000.h"
#include "reader/s6000_error.h"
#include "state/app_state.h"
#include "state/records.h"

namespace {

constexpr DWORD WRONG_REPLY_TO_VERSION = 13;
constexpr DWORD WRONG_REPLY_TO_INVENTORY = 1004;
constexpr int SILENT_READS_TOLERATED = 3;
constexpr DWORD INVENTORY_PAUSE_MS = 500;
// Without a good inventory for this long nobody counts as present: a reader
// that lost its power (the port still open) must not keep the last drinker
// at the kiosk for every passer-by's touch.
constexpr DWORD PRESENCE_LIMIT_MS = 3000;

bool still_running() {
    EnterCriticalSection(&app_state.running_lock);
    int32_t running = app_state.running;
    LeaveCriticalSection(&app_state.running_lock);
    return running != 0;
}

// The time-out rule of both waiting states: the first three silent reads
// after a request are waited out, the fourth starts the conversation afresh.
reader_state on_timeout(reader_state waiting, int *timeouts, DWORD *result) {
    if (*timeouts < SILENT_READS_TOLERATED) {
        (*timeouts)++;
        *result = 0;
        return waiting;
    }
    return READER_RECOVER;
}

// Posts the departure of every tag of the last good inventory and forgets
// them: when the reader answers again, the tags in its field arrive afresh.
DWORD forget_tags(uint32_t *previous, uint32_t *previous_count) {
    for (uint32_t j = 0; j < *previous_count; j++) {
        if (!PostMessageW(app_state.main_window, WM_TAG_DEPARTED, 0,
                          static_cast<LPARAM>(previous[j]))) {
            return s6000_last_error();
        }
    }
    *previous_count = 0;
    return 0;
}

} // namespace

DWORD reader_answer_limit_ms = 180000;

DWORD reader_update_tags(uint32_t *previous, uint32_t *previous_count, const reader_reply *reply) {
    // The previous tags found again are marked beside them, not in them: 0
    // is a tag identifier like any other, which must arrive and depart.
    bool found_again[S6000_MAX_TAGS] = {};
    for (uint32_t i = 0; i < reply->count; i++) {
        uint32_t tag = reply->tags[i];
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
        platform_trace("tag %u", tag);
        if (!PostMessageW(app_state.main_window, WM_TAG_ARRIVED, 0, static_cast<LPARAM>(tag))) {
            return s6000_last_error();
        }
    }
    for (uint32_t j = 0; j < *previous_count; j++) {
        if (!found_again[j] && !PostMessageW(app_state.main_window, WM_TAG_DEPARTED, 0,
                                             static_cast<LPARAM>(previous[j]))) {
            return s6000_last_error();
        }
    }
    for (uint32_t i = 0; i < reply->count; i++) {
        previous[i] = reply->tags[i];
    }
    *previous_count = reply->count;
    return 0;
}

DWORD reader_thread(LPVOID param) {
    auto *link = static_cast<s6000_driver *>(param);
    reader_reply reply = {};
    uint32_t previous[S6000_MAX_TAGS] = {};
    uint32_t previous_count = 0;
    reader_state state = READER_SEND_VERSION;
    DWORD result = 0;
    int timeouts = 0;
    DWORD started = GetTickCount();
    DWORD last_inventory = started; // of the last good inventory
    bool answered = false;          // a version reply came since the start

    for (;;) {
        if (result != 0 && state != READER_RECOVER) {
            break;
        }
        if (!still_running()) {
            return result;
        }
        DWORD now = GetTickCount();
        if (previous_count > 0 && now - last_inventory >= PRESENCE_LIMIT_MS) {
            result = forget_tags(previous, &previous_count);
            if (result != 0) {
                break;
            }
        }
        // A reader that never answered is not there (the wrong port, or one
        // that died before the kiosk came): end, so that the service manager
        // starts the kiosk afresh. One that answered before is waited for.
        if (!answered && now - started >= reader_answer_limit_ms) {
            result = WAIT_TIMEOUT;
            break;
        }
        switch (state) {
        case READER_SEND_VERSION:
            result = s6000_request_version(link);
            timeouts = 0;
            state = result == ERROR_TIMEOUT ? READER_RECOVER : READER_AWAIT_VERSION;
            break;
        case READER_AWAIT_VERSION:
            result = s6000_read_reply(link, &reply);
            if (result == WAIT_TIMEOUT) {
                state = on_timeout(state, &timeouts, &result);
            } else if (result == 0 && reply.command != S6000_CMD_VERSION) {
                result = WRONG_REPLY_TO_VERSION;
                state = READER_RECOVER;
            } else if (result == 0) {
                WPARAM version = (reply.major << 16) | (reply.minor << 8) | reply.patch;
                if (!PostMessageW(app_state.main_window, WM_READER_VERSION, version,
                                  static_cast<LPARAM>(reply.engineering))) {
                    result = s6000_last_error();
                    break;
                }
                answered = true;
                state = READER_SEND_INVENTORY;
            }
            break;
        case READER_SEND_INVENTORY:
            result = s6000_request_inventory(link);
            timeouts = 0;
            // A request the port would not take within its write time-out
            // (a stuck line) is recovered from like a silent reader.
            state = result == ERROR_TIMEOUT ? READER_RECOVER : READER_AWAIT_INVENTORY;
            break;
        case READER_AWAIT_INVENTORY:
            result = s6000_read_reply(link, &reply);
            if (result == WAIT_TIMEOUT) {
                state = on_timeout(state, &timeouts, &result);
            } else if (result == 0 && reply.command != S6000_CMD_INVENTORY) {
                result = WRONG_REPLY_TO_INVENTORY;
                state = READER_RECOVER;
            } else if (result == 0) {
                result = reader_update_tags(previous, &previous_count, &reply);
                if (result == 0) {
                    last_inventory = GetTickCount();
                    Sleep(INVENTORY_PAUSE_MS);
                    state = READER_SEND_INVENTORY;
                }
            }
            break;
        case READER_RECOVER:
            if (!PostMessageW(app_state.main_window, WM_READER_ERROR, result, 0)) {
                result = s6000_last_error();
                state = READER_SEND_VERSION; // leaves the loop with this number
                break;
            }
            result = s6000_driver_purge(link);
            state = READER_SEND_VERSION;
            break;
        }
    }

    // The loop ended on an error it does not recover from: the kiosk must not
    // run on without tag events, so tell the window before going.
    if (still_running()) {
        PostMessageW(app_state.main_window, WM_READER_STOPPED, result, 0);
    }
    return result;
}
