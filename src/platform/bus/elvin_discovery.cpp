// Discovery of brokers for the event-bus library: DNS-SD (_mqtt._tcp)
// through the Avahi daemon. A broker matches a scope when its instance name
// equals the scope or when it is advertised under the subtype _SCOPE.
#include "platform/bus/elvin_internal.h"
#include "platform/kernel/library.h"

#ifdef CUPTALLY_HAVE_AVAHI

#include <chrono>

#include <mutex>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

namespace {

// The Avahi client library is loaded when a kiosk first looks for a broker:
// only kiosks with a discovery scope use it, and with it come the D-Bus and
// systemd libraries. Its calls go through one table, typed by its headers.
#define AVAHI_CALLS(X)                                                                             \
    X(avahi_address_snprint)                                                                       \
    X(avahi_client_free)                                                                           \
    X(avahi_client_new)                                                                            \
    X(avahi_service_browser_free)                                                                  \
    X(avahi_service_browser_new)                                                                   \
    X(avahi_service_resolver_free)                                                                 \
    X(avahi_service_resolver_new)                                                                  \
    X(avahi_simple_poll_free)                                                                      \
    X(avahi_simple_poll_get)                                                                       \
    X(avahi_simple_poll_iterate)                                                                   \
    X(avahi_simple_poll_new)

struct avahi_calls {
    AVAHI_CALLS(PLATFORM_LIBRARY_MEMBER)
};

// The client library's run-time name; it brings the common library with it.
constexpr const char *AVAHI_SONAME = "libavahi-client.so.3";

avahi_calls calls;
const avahi_calls *avahi = nullptr;
std::once_flag load_once;

bool fill_avahi(void *lib) {
#define AVAHI_FILL(name) PLATFORM_LIBRARY_FILL(calls, lib, AVAHI_SONAME, name)
    AVAHI_CALLS(AVAHI_FILL)
#undef AVAHI_FILL
    return true;
}

void load_avahi() {
    void *lib = platform_library_open(AVAHI_SONAME);
    if (lib != nullptr && fill_avahi(lib))
        avahi = &calls;
}

struct discovery {
    AvahiSimplePoll *poll;
    AvahiClient *client;
    std::string scope;
    int browsers_running; // browsers that have not said "all for now"
    int resolvers_running;
    std::vector<elvin_server> *found;
};

void resolved(AvahiServiceResolver *r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
              const char *, const char *, const char *, const char *host_name,
              const AvahiAddress *address, uint16_t port, AvahiStringList *, AvahiLookupResultFlags,
              void *userdata) {
    auto *d = static_cast<discovery *>(userdata);
    if (event == AVAHI_RESOLVER_FOUND && port != 0) {
        elvin_server s{};
        char text[AVAHI_ADDRESS_STR_MAX];
        if (address != nullptr &&
            avahi->avahi_address_snprint(text, sizeof text, address) != nullptr)
            s.host = text;
        else if (host_name != nullptr)
            s.host = host_name;
        s.port = port;
        s.tls = false;
        s.topic = ELVIN_DEFAULT_TOPIC;
        if (!s.host.empty())
            d->found->push_back(s);
    }
    avahi->avahi_service_resolver_free(r);
    d->resolvers_running--;
}

// A broker seen by one of the two browsers: under the scope's subtype every
// instance matches; under the plain type only one named like the scope.
// Avahi reports both with the plain type, so each browser has a callback of
// its own.
void browsed(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char *name, const char *type, const char *domain, discovery *d,
             bool by_subtype) {
    switch (event) {
    case AVAHI_BROWSER_NEW:
        if (by_subtype || d->scope == name) {
            if (avahi->avahi_service_resolver_new(d->client, interface, protocol, name, type,
                                                  domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                                  resolved, d) != nullptr)
                d->resolvers_running++;
        }
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_FAILURE:
        d->browsers_running--;
        break;
    default:
        break;
    }
}

void browsed_type(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                  AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                  AvahiLookupResultFlags, void *userdata) {
    browsed(interface, protocol, event, name, type, domain, static_cast<discovery *>(userdata),
            false);
}

void browsed_subtype(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                     AvahiBrowserEvent event, const char *name, const char *type,
                     const char *domain, AvahiLookupResultFlags, void *userdata) {
    browsed(interface, protocol, event, name, type, domain, static_cast<discovery *>(userdata),
            true);
}

void client_changed(AvahiClient *, AvahiClientState, void *) {}

} // namespace

elvin_discovery_result elvin_discover(const std::string &scope, int timeout_ms,
                                      std::vector<elvin_server> *found) {
    found->clear();
    std::call_once(load_once, load_avahi);
    if (avahi == nullptr)
        return ELVIN_DISCOVERY_IMPOSSIBLE;
    discovery d{};
    d.scope = scope;
    d.found = found;
    d.poll = avahi->avahi_simple_poll_new();
    if (d.poll == nullptr)
        return ELVIN_DISCOVERY_IMPOSSIBLE;
    int err = 0;
    d.client = avahi->avahi_client_new(avahi->avahi_simple_poll_get(d.poll), AvahiClientFlags(0),
                                       client_changed, &d, &err);
    if (d.client == nullptr) {
        avahi->avahi_simple_poll_free(d.poll);
        return ELVIN_DISCOVERY_IMPOSSIBLE;
    }
    std::string subtype = "_" + scope + "._sub._mqtt._tcp";
    struct {
        const char *type;
        AvahiServiceBrowserCallback callback;
    } looks[] = {{"_mqtt._tcp", browsed_type}, {subtype.c_str(), browsed_subtype}};
    std::vector<AvahiServiceBrowser *> browsers;
    for (const auto &look : looks) {
        AvahiServiceBrowser *b = avahi->avahi_service_browser_new(
            d.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, look.type, nullptr, AvahiLookupFlags(0),
            look.callback, &d);
        if (b != nullptr) {
            browsers.push_back(b);
            d.browsers_running++;
        }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while ((d.browsers_running > 0 || d.resolvers_running > 0) &&
           std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (avahi->avahi_simple_poll_iterate(d.poll, static_cast<int>(left.count()) + 1) != 0)
            break;
    }
    for (AvahiServiceBrowser *b : browsers)
        avahi->avahi_service_browser_free(b);
    avahi->avahi_client_free(d.client); // also frees resolvers still running
    avahi->avahi_simple_poll_free(d.poll);
    return found->empty() ? ELVIN_DISCOVERY_NONE : ELVIN_DISCOVERY_FOUND;
}

#else

elvin_discovery_result elvin_discover(const std::string &, int, std::vector<elvin_server> *found) {
    found->clear();
    return ELVIN_DISCOVERY_IMPOSSIBLE;
}

#endif
