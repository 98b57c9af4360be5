// The reader's polling thread: asks for the firmware version, then for an
// inventory every half second, posts every arrival and departure to the main
// window, and starts afresh after time-outs and replies to the wrong command.
#include "platform/kernel.h"
#include "platform/window.h"
#include "reader/s6000.h"
#include "reader/s6000_error.h"
#include "shell/app_state.h"
#include "shell/records.h"

namespace {

constexpr DWORD WRONG_REPLY_TO_VERSION = 13;
constexpr DWORD WRONG_REPLY_TO_INVENTORY = 1004;
constexpr int SILENT_READS_TOLERATED = 3;
constexpr DWORD INVENTORY_PAUSE_MS = 500;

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

} // namespace

DWORD reader_update_tags(uint32_t *previous, uint32_t *previous_count, const reader_reply *reply) {
    // An entry of 0 marks a previous tag that was found again.
    for (uint32_t i = 0; i < reply->count; i++) {
        uint32_t tag = reply->tags[i];
        bool found = false;
        for (uint32_t j = 0; j < *previous_count; j++) {
            if (previous[j] == tag) {
                previous[j] = 0;
                found = true;
                break;
            }
        }
        if (!found &&
            !PostMessageW(app_state.main_window, WM_TAG_ARRIVED, 0, static_cast<LPARAM>(tag))) {
            return s6000_last_error();
        }
    }
    for (uint32_t j = 0; j < *previous_count; j++) {
        if (previous[j] != 0 && !PostMessageW(app_state.main_window, WM_TAG_DEPARTED, 0,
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

    for (;;) {
        if (result != 0 && state != READER_RECOVER) {
            break;
        }
        if (!still_running()) {
            return result;
        }
        switch (state) {
        case READER_SEND_VERSION:
            result = s6000_request_version(link);
            timeouts = 0;
            state = READER_AWAIT_VERSION;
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
                state = READER_SEND_INVENTORY;
            }
            break;
        case READER_SEND_INVENTORY:
            result = s6000_request_inventory(link);
            timeouts = 0;
            state = READER_AWAIT_INVENTORY;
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
