// The event-bus connection: the start-up steps, the event-bus thread, the
// translation of the library's status into status-line texts and a
// connected-state value, the connect result and the two subscriptions.
#include <array>

#include "alerts/bus.h"
#include "alerts/bus_limits.h"
#include "alerts/coffee.h"
#include "alerts/kiosk_status.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/sound.h"
#include "state/app_state.h"

namespace {

struct bus_status_row {
    const char *text;  // posted as it stands: the receiver never frees it
    int32_t connected; // 1 connected, 0 not connected, -1 says nothing
    bool warning;      // the link is down or troubled: a warning, else news
};

constexpr std::array<bus_status_row, 13> BUS_STATUS_TABLE = {{
    {"Elvin: connection failed", 0, true},
    {"Elvin: connection lost", 0, true},
    {"Elvin: connected", 1, false},
    {"Elvin: connection closed", 0, true},
    {"Elvin: trying to connect", 0, false},
    {"Elvin: drop warn", -1, true},
    {"Elvin: ignored error?!", -1, true},
    {"Elvin: protocol error", 0, true},
    {"Elvin: client error?!", -1, true},
    {"Elvin: low water mark", -1, false},
    {"Elvin: high water mark", -1, false},
    {"Elvin: queue full", -1, true},
    {"Elvin: no discovery", -1, true},
}};

constexpr bus_status_row BUS_STATUS_UNKNOWN = {"Elvin: unknown status", -1, true};

// The row whose text was posted, by the pointer itself: the message carries
// the table's own text.
const bus_status_row *row_of(const char *text) {
    for (const bus_status_row &row : BUS_STATUS_TABLE)
        if (row.text == text)
            return &row;
    return text == BUS_STATUS_UNKNOWN.text ? &BUS_STATUS_UNKNOWN : nullptr;
}

constexpr const char *TIMEOUT_EXPRESSION = "require(RodadoVere) && require(TIMEOUT)";
constexpr const char *CANCEL_EXPRESSION = "require(RodadoVere) && require(CANCEL)";

// The end of the kiosk after a fatal event-bus failure, whose text was just
// shown: a second for it to be read, then quit code 1.
void bus_quit() {
    Sleep(1000);
    PostQuitMessage(1);
}

void bus_fatal(const char *text) {
    status_error(0, "%s", text);
    bus_quit();
}

} // namespace

const char *bus_status_text(uint32_t code, int32_t *connected) {
    const bus_status_row &row =
        code < BUS_STATUS_TABLE.size() ? BUS_STATUS_TABLE[code] : BUS_STATUS_UNKNOWN;
    if (connected != nullptr)
        *connected = row.connected;
    return row.text;
}

int bus_start() {
    app_state.bus_error = elvin_error_alloc(nullptr, nullptr);
    if (app_state.bus_error == nullptr) {
        status_error(0, "elvin_error_alloc failed");
        return 1;
    }
    app_state.bus_client = elvin_default_init_default(app_state.bus_error);
    if (app_state.bus_client == nullptr) {
        status_error(0, "elvin_default_init_default failed");
        return 1;
    }
    elvin_error_t thread_error = elvin_error_alloc(app_state.bus_client, app_state.bus_error);
    if (thread_error == nullptr) {
        status_error(0, "elvin_error_alloc failed");
        return 1;
    }
    // Announcements and withdrawals come from anyone on the bus: only so many
    // wait in the queue, the rest are refused there and counted.
    if (!platform_bound_posts(WM_COFFEE_ALERT, WM_COFFEE_CANCEL, BUS_QUEUE_LIMIT, WM_BUS_DROPPED)) {
        DWORD err = GetLastError();
        elvin_error_free(thread_error);
        status_error(0, "platform_bound_posts failed: %d", static_cast<int>(err));
        return 1;
    }
    // The loop runs before the handle exists; the library picks the handle
    // up when it is created below.
    HANDLE thread = CreateThread(nullptr, 0, bus_thread_main, thread_error, 0, nullptr);
    if (thread == nullptr) {
        DWORD err = GetLastError();
        elvin_error_free(thread_error);
        status_error(0, "Unable to create elvin thread: %d", static_cast<int>(err));
        return 1;
    }
    CloseHandle(thread); // nobody waits for the bus thread
    app_state.bus_handle = elvin_handle_alloc(app_state.bus_client, app_state.bus_error);
    if (app_state.bus_handle == nullptr) {
        status_error(0, "elvin_handle_alloc failed");
        return 1;
    }
    if (!elvin_handle_set_idle_period(app_state.bus_handle, 5, app_state.bus_error)) {
        status_error(0, "elvin_handle_set_idle_period failed");
        return 1;
    }
    if (!elvin_handle_set_status_cb(app_state.bus_handle, bus_status_cb, nullptr,
                                    app_state.bus_error)) {
        status_error(0, "elvin_handle_set_status_cb failed");
        return 1;
    }
    if (app_state.elvin_scope != nullptr &&
        !elvin_handle_set_discovery_scope(app_state.bus_handle, app_state.elvin_scope,
                                          app_state.bus_error)) {
        status_error(0, "elvin_handle_set_discovery_scope failed");
        return 1;
    }
    if (app_state.elvin_url != nullptr &&
        !elvin_handle_append_url(app_state.bus_handle, app_state.elvin_url, app_state.bus_error)) {
        status_error(0, "elvin_handle_append_url failed");
        return 1;
    }
    if (kiosk_status_start() != 0)
        return 1;
    if (!elvin_async_connect(app_state.bus_handle, bus_connect_cb, nullptr, app_state.bus_error)) {
        status_error(0, "elvin_async_connect failed");
        return 1;
    }
    return 0;
}

DWORD bus_thread_main(LPVOID thread_error) {
    // Taken before the loop: after it, this thread must not read app_state,
    // which the process may be tearing down by then.
    HWND window = app_state.main_window;
    auto error = static_cast<elvin_error_t>(thread_error);
    int ok = elvin_mainloop_run(app_state.bus_client, error);
    // The thread's own error object; the loop no longer reports through it.
    elvin_error_free(error);
    DWORD code = ok ? 0 : 7;
    // Nobody waits for this thread, so its end is reported like a bus event.
    PostMessageW(window, WM_BUS_STOPPED, code, 0);
    return code;
}

int bus_status_cb(elvin_handle_t, elvin_status_event *event, void *, elvin_error_t) {
    // No event to read says as little as an unknown code.
    uint32_t code = event != nullptr ? event->type : UINT32_MAX;
    int32_t connected;
    const char *text = bus_status_text(code, &connected);
    PostMessageW(app_state.main_window, WM_BUS_STATUS, reinterpret_cast<WPARAM>(text),
                 static_cast<LPARAM>(connected));
    return 1;
}

void on_bus_status(const char *text, LPARAM lparam) {
    const bus_status_row *row = row_of(text);
    if (row != nullptr && row->warning)
        status_warning(1, "%s", text);
    else
        status_notice(1, "%s", text);
    int32_t value = static_cast<int32_t>(lparam);
    if (value < 0)
        return;
    if (value != app_state.bus_connected) {
        app_state.bus_connected = value;
        sndPlaySoundW(value != 0 ? u"\\Windows\\Infbeg.wav" : u"\\Windows\\Infend.wav", SND_ASYNC);
        // The broker may have told the will meanwhile: the state afresh.
        if (value != 0)
            kiosk_status_changed(true);
    } else if (value == 0) {
        sndPlaySoundW(u"\\Windows\\online.wav", SND_ASYNC);
    }
}

int bus_connect_cb(elvin_handle_t, int result, void *rock, elvin_error_t) {
    PostMessageW(app_state.main_window, WM_BUS_CONNECTED,
                 static_cast<WPARAM>(static_cast<uint32_t>(result)),
                 reinterpret_cast<LPARAM>(rock));
    return 1;
}

int bus_subscribe_cb(elvin_handle_t, int result, elvin_subscription_t, void *rock, elvin_error_t) {
    PostMessageW(app_state.main_window, WM_BUS_SUBSCRIBED,
                 static_cast<WPARAM>(static_cast<uint32_t>(result)),
                 reinterpret_cast<LPARAM>(rock));
    return 1;
}

LRESULT on_bus_connected(WPARAM result) {
    if (result == 0) {
        bus_fatal("Elvin: connect failed");
        return 0;
    }
    if (!elvin_async_add_subscription(app_state.bus_handle, TIMEOUT_EXPRESSION, nullptr, 1,
                                      coffee_timeout_cb, nullptr, bus_subscribe_cb,
                                      reinterpret_cast<void *>(0), app_state.bus_error)) {
        bus_fatal("elvin_async_add_sub failed");
        return 0;
    }
    if (!elvin_async_add_subscription(app_state.bus_handle, CANCEL_EXPRESSION, nullptr, 1,
                                      coffee_cancel_cb, nullptr, bus_subscribe_cb,
                                      reinterpret_cast<void *>(1), app_state.bus_error)) {
        bus_fatal("elvin_async_add_sub failed");
        return 0;
    }
    return 0;
}

LRESULT on_bus_subscribed(WPARAM result, LPARAM which) {
    if (result == 0) {
        status_error(0, "Elvin: sub_add failed: %d", static_cast<int>(which));
        bus_quit();
        return 0;
    }
    if (which == 1)
        status_notice(0, "%s", BUS_BANNER);
    return 0;
}

// The main loop only ends on a failure the library could not handle (its
// wait on the sockets failed). A kiosk without the bus still sells coffee,
// but would never list a drinker again and nobody would know; starting a
// second client in this process would inherit whatever made the first fail
// (a descriptor limit, memory). So the kiosk ends with status 1, and the
// service manager starts it afresh.
LRESULT on_bus_stopped(WPARAM code) {
    status_error(0, "Elvin: bus thread ended: %u", static_cast<unsigned>(code));
    bus_quit();
    return 0;
}
