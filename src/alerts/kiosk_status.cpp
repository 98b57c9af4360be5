// The kiosk's retained status on the bus: {"kiosk":"NAME","state":"online",
// "version":"1.0a2","reader":"ok","backlog":0,"last_sale":"2024-03-01T12:00:00Z",
// "time":"2024-03-01T12:00:05Z"} on the kiosks' topic + "/kiosk/NAME", and
// as the broker's will {"kiosk":"NAME","state":"offline","version":"1.0a2"}.
// Times are UTC text: a Unix time does not fit the bus's 32-bit integers
// past 2038. NAME is kiosk-name, else the machine's host name, with anything
// but letters, digits, '.', '_' and '-' made '_' (it is a topic level).
//
// Only the UI thread calls these; the notices go out only while connected,
// and a connect tells the state afresh.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "alerts/bus.h"
#include "alerts/kiosk_status.h"
#include "platform/elvin_subtopic.h"
#include "platform/window.h"
#include "state/app_state.h"

namespace {

constexpr size_t NAME_MAX_CHARS = 32;
constexpr UINT HEARTBEAT_MS = 60 * 1000;

// What was told last, to tell only a change (and the heartbeat).
struct told_state {
    bool told;
    bool reader_known;
    unsigned reader_error;
    uint32_t backlog;
    int64_t last_sale;
};
told_state told = {};
bool reader_known = false;
unsigned reader_error = 0;
std::string suffix;
std::string name;

std::string utc(int64_t unix_s) {
    if (unix_s <= 0)
        return "";
    time_t t = static_cast<time_t>(unix_s);
    struct tm u;
    gmtime_r(&t, &u);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &u);
    return text;
}

const char *version() {
    const char *v = strchr(BUS_BANNER, ' ');
    return v != nullptr ? v + 1 : BUS_BANNER;
}

std::string reader_text() {
    if (!reader_known)
        return "starting";
    if (reader_error == 0)
        return "ok";
    return "error " + std::to_string(reader_error);
}

elvin_notification_t make(bool online) {
    elvin_notification_t n = elvin_notification_alloc(app_state.bus_client, app_state.bus_error);
    if (n == nullptr)
        return nullptr;
    elvin_error_t e = app_state.bus_error;
    bool ok = elvin_notification_add_string(n, "kiosk", name.c_str(), e) &&
              elvin_notification_add_string(n, "state", online ? "online" : "offline", e) &&
              elvin_notification_add_string(n, "version", version(), e);
    if (ok && online)
        ok = elvin_notification_add_string(n, "reader", reader_text().c_str(), e) &&
             elvin_notification_add_int32(n, "backlog",
                                          static_cast<int32_t>(app_state.journal_waiting), e) &&
             elvin_notification_add_string(n, "last_sale", utc(app_state.last_sale_unix).c_str(),
                                           e) &&
             elvin_notification_add_string(n, "time", utc(time(nullptr)).c_str(), e);
    if (!ok) {
        elvin_notification_free(n, nullptr);
        return nullptr;
    }
    return n;
}

void on_heartbeat(HWND, UINT, UINT_PTR, DWORD) {
    kiosk_status_changed(true);
}

} // namespace

int kiosk_status_start() {
    char host[256] = "";
    const char *given = app_state.kiosk_name;
    if (given == nullptr || *given == '\0') {
        if (gethostname(host, sizeof host - 1) != 0)
            strcpy(host, "kiosk");
        given = host;
    }
    name.clear();
    for (const char *p = given; *p != '\0' && name.size() < NAME_MAX_CHARS; p++) {
        char c = *p;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        name += plain ? c : '_';
    }
    suffix = "/kiosk/" + name;
    elvin_notification_t will = make(false);
    int ok = will != nullptr &&
             elvin_handle_set_will(app_state.bus_handle, suffix.c_str(), will, app_state.bus_error);
    if (will != nullptr)
        elvin_notification_free(will, nullptr);
    if (!ok) {
        status_error(0, "elvin_handle_set_will failed");
        return 1;
    }
    if (SetTimer(app_state.main_window, KIOSK_STATUS_TIMER_ID, HEARTBEAT_MS, on_heartbeat) == 0) {
        status_error(0, "SetTimer: %d", static_cast<int>(GetLastError()));
        return 1;
    }
    return 0;
}

void kiosk_status_reader(unsigned error) {
    reader_known = true;
    reader_error = error;
    kiosk_status_changed(false);
}

void kiosk_status_changed(bool afresh) {
    if (app_state.bus_handle == nullptr || suffix.empty() || app_state.bus_connected != 1)
        return;
    told_state now = {true, reader_known, reader_error, app_state.journal_waiting,
                      app_state.last_sale_unix};
    if (!afresh && told.told && now.reader_known == told.reader_known &&
        now.reader_error == told.reader_error && now.backlog == told.backlog &&
        now.last_sale == told.last_sale)
        return;
    elvin_notification_t n = make(true);
    if (n == nullptr)
        return;
    // Not connected after all: told again at the next connect.
    if (elvin_notify_retained(app_state.bus_handle, suffix.c_str(), n, app_state.bus_error))
        told = now;
    elvin_notification_free(n, nullptr);
}
