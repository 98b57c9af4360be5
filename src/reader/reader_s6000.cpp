// The serial s6000 reader as a back end of the polling thread: asks for the
// firmware version, then for an inventory every half second, and starts
// afresh after time-outs and replies to the wrong command. A reader that
// never answered at all ends the thread.
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/window.h"
#include "reader/reader_backend.h"
#include "reader/s6000.h"
#include "reader/s6000_error.h"
#include "state/app_state.h"

namespace {

constexpr DWORD WRONG_REPLY_TO_VERSION = 13;
constexpr DWORD WRONG_REPLY_TO_INVENTORY = 1004;
constexpr int SILENT_READS_TOLERATED = 3;
constexpr DWORD INVENTORY_PAUSE_MS = 500;

// The conversation with one reader, from the thread's first step on.
struct s6000_poll {
    s6000_driver *link;
    bool owns_link; // opened by the back end, and closed with it
    bool begun;     // started is set
    reader_reply reply;
    reader_state state;
    bool pause_due; // a good inventory came: the half second's pause comes next
    DWORD result;
    int timeouts;
    DWORD started;
    bool answered; // a version reply came since the start
};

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

DWORD s6000_open(const char *, void **out) {
    auto *p = static_cast<s6000_poll *>(platform_calloc(1, sizeof(s6000_poll)));
    if (p == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    std::u16string port = platform_widen(app_state.port_name);
    DWORD err = s6000_driver_alloc(port.c_str(), &p->link);
    if (err != 0) {
        free(p);
        return err;
    }
    p->owns_link = true;
    *out = p;
    return 0;
}

void s6000_close(void *link) {
    auto *p = static_cast<s6000_poll *>(link);
    if (p == nullptr)
        return;
    if (p->owns_link)
        s6000_driver_free(p->link);
    free(p);
}

// One state of the conversation, as the thread's loop went through them
// before the reader had back ends: the same requests, waits and recoveries.
DWORD s6000_step(void *l, reader_field *field, bool *fresh, bool *fatal) {
    auto *p = static_cast<s6000_poll *>(l);
    if (!p->begun) {
        p->begun = true;
        p->started = GetTickCount();
        p->state = READER_SEND_VERSION;
    }
    if (p->pause_due) {
        p->pause_due = false;
        Sleep(INVENTORY_PAUSE_MS);
        p->state = READER_SEND_INVENTORY;
        return p->result;
    }
    DWORD &result = p->result;
    // A reader that never answered is not there (the wrong port, or one
    // that died before the kiosk came): end, so that the service manager
    // starts the kiosk afresh. One that answered before is waited for.
    if (!p->answered && GetTickCount() - p->started >= reader_answer_limit_ms) {
        *fatal = true;
        result = WAIT_TIMEOUT;
        return result;
    }
    reader_reply &reply = p->reply;
    switch (p->state) {
    case READER_SEND_VERSION:
        result = s6000_request_version(p->link);
        p->timeouts = 0;
        p->state = result == ERROR_TIMEOUT ? READER_RECOVER : READER_AWAIT_VERSION;
        break;
    case READER_AWAIT_VERSION:
        result = s6000_read_reply(p->link, &reply);
        if (result == WAIT_TIMEOUT) {
            p->state = on_timeout(p->state, &p->timeouts, &result);
        } else if (result == 0 && reply.command != S6000_CMD_VERSION) {
            result = WRONG_REPLY_TO_VERSION;
            p->state = READER_RECOVER;
        } else if (result == 0) {
            WPARAM version = (reply.major << 16) | (reply.minor << 8) | reply.patch;
            if (!PostMessageW(app_state.main_window, WM_READER_VERSION, version,
                              static_cast<LPARAM>(reply.engineering))) {
                result = s6000_last_error();
                break;
            }
            p->answered = true;
            p->state = READER_SEND_INVENTORY;
        }
        break;
    case READER_SEND_INVENTORY:
        result = s6000_request_inventory(p->link);
        p->timeouts = 0;
        // A request the port would not take within its write time-out
        // (a stuck line) is recovered from like a silent reader.
        p->state = result == ERROR_TIMEOUT ? READER_RECOVER : READER_AWAIT_INVENTORY;
        break;
    case READER_AWAIT_INVENTORY:
        result = s6000_read_reply(p->link, &reply);
        if (result == WAIT_TIMEOUT) {
            p->state = on_timeout(p->state, &p->timeouts, &result);
        } else if (result == 0 && reply.command != S6000_CMD_INVENTORY) {
            result = WRONG_REPLY_TO_INVENTORY;
            p->state = READER_RECOVER;
        } else if (result == 0) {
            field->count = reply.count;
            for (uint32_t i = 0; i < reply.count; i++)
                field->tags[i] = reply.tags[i];
            *fresh = true;
            p->pause_due = true;
        }
        break;
    case READER_RECOVER:
        if (!PostMessageW(app_state.main_window, WM_READER_ERROR, result, 0)) {
            result = s6000_last_error();
            p->state = READER_SEND_VERSION;
            *fatal = true; // leaves the loop with this number
            return result;
        }
        result = s6000_driver_purge(p->link);
        p->state = READER_SEND_VERSION;
        break;
    }
    *fatal = result != 0 && p->state != READER_RECOVER;
    return result;
}

} // namespace

const reader_backend READER_S6000 = {"s6000_driver_alloc", s6000_open, s6000_close, s6000_step};

DWORD reader_answer_limit_ms = 180000;

DWORD reader_thread(LPVOID param) {
    s6000_poll poll = {};
    poll.link = static_cast<s6000_driver *>(param);
    reader_device reader = {&READER_S6000, &poll};
    return reader_poll(&reader);
}
