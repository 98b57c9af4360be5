// The kiosks' event bus as the office tools hear it: the client and its loop
// on a thread of its own, a connection to one URL (or scope), and the
// unknown tags the kiosks tell. The admin tool's enrol and the web page's
// live list listen through here.
//
// The loop's thread and the bus objects live to the end of the process:
// nothing they touch is ever freed.
#include <string>

#include "books/books.h"
#include "platform/files.h"
#include "platform/kernel.h"

namespace {

// One client a process: what its loop's thread reads, set before it starts.
struct loop_start {
    elvin_client_t client;
    elvin_error_t error;
    void (*ended)();
};
loop_start loop = {};

DWORD run_loop(LPVOID) {
    if (!elvin_mainloop_run(loop.client, loop.error) && loop.ended != nullptr)
        loop.ended();
    return 0;
}

} // namespace

bool books_bus_start(books_bus *bus, void (*ended)()) {
    *bus = books_bus{};
    if (loop.client != nullptr)
        return false;
    bus->error = elvin_error_alloc(nullptr, nullptr);
    bus->client = bus->error != nullptr ? elvin_default_init_default(bus->error) : nullptr;
    elvin_error_t loop_error =
        bus->client != nullptr ? elvin_error_alloc(bus->client, bus->error) : nullptr;
    if (loop_error == nullptr)
        return false;
    loop = {bus->client, loop_error, ended};
    HANDLE thread = CreateThread(nullptr, 0, run_loop, nullptr, 0, nullptr);
    if (thread == nullptr) {
        loop = {};
        return false;
    }
    CloseHandle(thread);
    return true;
}

elvin_handle_t books_bus_open(const books_bus &bus, const std::string &url,
                              const std::string &scope, elvin_status_cb_t status,
                              books_bus_failure *failure) {
    *failure = BOOKS_BUS_SET_UP;
    elvin_handle_t h = elvin_handle_alloc(bus.client, bus.error);
    if (h == nullptr || !elvin_handle_set_idle_period(h, 5, bus.error) ||
        (status != nullptr && !elvin_handle_set_status_cb(h, status, nullptr, bus.error)))
        return nullptr;
    if (!scope.empty() && !elvin_handle_set_discovery_scope(h, scope.c_str(), bus.error))
        return nullptr;
    if (!url.empty() && !elvin_handle_append_url(h, url.c_str(), bus.error)) {
        *failure = BOOKS_BUS_BAD_URL;
        return nullptr;
    }
    *failure = BOOKS_BUS_OK;
    return h;
}

bool books_unknown_tag_of(elvin_notification_t notification, elvin_error_t error,
                          std::string *tag) {
    int32_t found = 0;
    char *text = nullptr;
    return elvin_notification_get_string(notification, "tag", &found, &text, error) && found &&
           books_check_tag(text, tag);
}
