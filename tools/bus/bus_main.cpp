// cuptally-bus: the kiosk's event bus from the command line. Announces a
// coffee drinker, withdraws an announcement, or prints every notification
// as one JSON line, in the kiosk's wire format, so that other programs can
// take part in the bus.
//
// A broker password belongs in a file (--password-file), not on the command
// line, where every user of the machine can read it (ps). A password in
// --url still works for the scripts that give it so, with a warning, and is
// overwritten in the process's arguments once read.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jansson.h>
#include <mosquitto.h>

#include "platform/elvin_url.h"
#include "bus_password.h"

namespace {

constexpr const char *USAGE =
    "usage: cuptally-bus [--url URL] [--password-file FILE] announce UID [--minutes N]\n"
    "       cuptally-bus [--url URL] [--password-file FILE] withdraw UID\n"
    "       cuptally-bus [--url URL] [--password-file FILE] listen\n"
    "       cuptally-bus --help\n"
    "\n"
    "URL is mqtt://[user@]host[:port][/topic] or mqtts://... (TLS with the\n"
    "system's certificates); default mqtt://localhost, topic cuptally/coffee.\n"
    "--password-file FILE  the password of URL's user: the first line of FILE\n"
    "                      (keep it chmod 600). A password written into URL as\n"
    "                      user:password@ works too, but other users can read it.\n"
    "announce  publishes {\"RodadoVere\":UID,\"TIMEOUT\":N} (N minutes, default 10)\n"
    "withdraw  publishes {\"RodadoVere\":UID,\"CANCEL\":1}\n"
    "listen    prints each notification on the topic as one JSON line\n"
    "Exit status: 0 done, 1 bus failure, 2 usage error.\n";

struct bus_tool {
    elvin_server server;
    int published_mid; // message id of the one publication, -1 before
    bool published;    // the broker acknowledged it
};

int usage_error(const char *why) {
    fprintf(stderr, "cuptally-bus: %s\n%s", why, USAGE);
    return 2;
}

// Overwrites the password of a URL in the process's own arguments, so that
// ps shows it only for the moment before this runs.
void hide_url_password(char *url) {
    char *authority = strstr(url, "://");
    if (authority == nullptr)
        return;
    authority += 3;
    char *end = authority + strcspn(authority, "/");
    char *at = nullptr;
    for (char *p = authority; p < end; p++)
        if (*p == '@')
            at = p;
    if (at == nullptr)
        return;
    char *colon = static_cast<char *>(memchr(authority, ':', static_cast<size_t>(at - authority)));
    if (colon != nullptr)
        memset(colon + 1, 'x', static_cast<size_t>(at - colon - 1));
}

bool parse_minutes(const char *text, int32_t *minutes) {
    errno = 0;
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return false;
    *minutes = static_cast<int32_t>(value);
    return true;
}

// Connects with the URL's settings. The password goes to the broker only;
// messages name the server by host and port.
mosquitto *tool_connect(bus_tool *tool) {
    mosquitto_lib_init();
    mosquitto *m = mosquitto_new(nullptr, true, tool);
    if (m == nullptr) {
        fprintf(stderr, "cuptally-bus: out of memory\n");
        return nullptr;
    }
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    const elvin_server &s = tool->server;
    if (s.tls && mosquitto_tls_set(m, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr) !=
                     MOSQ_ERR_SUCCESS) {
        fprintf(stderr, "cuptally-bus: cannot set up TLS\n");
        mosquitto_destroy(m);
        return nullptr;
    }
    mosquitto_username_pw_set(m, s.has_user ? s.user.c_str() : nullptr,
                              s.has_password ? s.password.c_str() : nullptr);
    int rc = mosquitto_connect(m, s.host.c_str(), s.port, 30);
    if (rc != MOSQ_ERR_SUCCESS) {
        fprintf(stderr, "cuptally-bus: cannot connect to %s: %s\n", elvin_server_label(s).c_str(),
                rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
        mosquitto_destroy(m);
        return nullptr;
    }
    return m;
}

int publish(bus_tool *tool, json_t *notification) {
    char *payload = json_dumps(notification, JSON_COMPACT | JSON_PRESERVE_ORDER);
    json_decref(notification);
    if (payload == nullptr)
        return usage_error("the user id is not valid UTF-8");
    mosquitto *m = tool_connect(tool);
    if (m == nullptr) {
        free(payload);
        return 1;
    }
    mosquitto_publish_callback_set(m, [](mosquitto *, void *obj, int mid) {
        auto *t = static_cast<bus_tool *>(obj);
        if (mid == t->published_mid)
            t->published = true;
    });
    tool->published_mid = -1;
    int rc = mosquitto_publish(m, &tool->published_mid, tool->server.topic.c_str(),
                               static_cast<int>(strlen(payload)), payload, 1, false);
    // QoS 1: done once the broker has acknowledged it.
    while (rc == MOSQ_ERR_SUCCESS && !tool->published)
        rc = mosquitto_loop(m, 1000, 1);
    if (rc != MOSQ_ERR_SUCCESS)
        fprintf(stderr, "cuptally-bus: publish failed: %s\n", mosquitto_strerror(rc));
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
    free(payload);
    mosquitto_lib_cleanup();
    return rc == MOSQ_ERR_SUCCESS ? 0 : 1;
}

void on_listen_connect(mosquitto *m, void *obj, int rc) {
    // Subscribed again after every reconnect: the session is clean.
    if (rc == 0)
        mosquitto_subscribe(m, nullptr, static_cast<bus_tool *>(obj)->server.topic.c_str(), 1);
}

// Prints what the kiosk would read as a notification (a JSON object), as
// one compact line; anything else on the topic is skipped.
void on_listen_message(mosquitto *, void *, const mosquitto_message *msg) {
    if (msg->payloadlen <= 0 || static_cast<size_t>(msg->payloadlen) > ELVIN_MAX_PAYLOAD)
        return;
    json_error_t error;
    json_t *root = json_loadb(static_cast<const char *>(msg->payload),
                              static_cast<size_t>(msg->payloadlen), JSON_REJECT_DUPLICATES, &error);
    if (root == nullptr)
        return;
    if (json_is_object(root)) {
        char *line = json_dumps(root, JSON_COMPACT | JSON_PRESERVE_ORDER);
        if (line != nullptr) {
            printf("%s\n", line);
            fflush(stdout);
            free(line);
        }
    }
    json_decref(root);
}

int tool_listen(bus_tool *tool) {
    mosquitto *m = tool_connect(tool);
    if (m == nullptr)
        return 1;
    mosquitto_connect_callback_set(m, on_listen_connect);
    mosquitto_message_callback_set(m, on_listen_message);
    mosquitto_reconnect_delay_set(m, 1, 30, true);
    // Reconnects by itself while the broker is away; ends on a fatal error.
    int rc = mosquitto_loop_forever(m, -1, 1);
    fprintf(stderr, "cuptally-bus: %s\n", mosquitto_strerror(rc));
    mosquitto_destroy(m);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    bus_tool tool{};
    char *url = nullptr;
    const char *password_file = nullptr;
    int i = 1;
    for (; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
        bool is_url = strcmp(argv[i], "--url") == 0;
        if (!is_url && strcmp(argv[i], "--password-file") != 0)
            break;
        if (++i >= argc)
            return usage_error(is_url ? "--url needs a value" : "--password-file needs a value");
        if (is_url)
            url = argv[i];
        else
            password_file = argv[i];
    }
    if (!elvin_url_parse(url != nullptr ? url : "mqtt://localhost", &tool.server))
        return usage_error("not an mqtt:// or mqtts:// URL");
    if (tool.server.has_password) {
        hide_url_password(url);
        fprintf(stderr, "cuptally-bus: warning: a password in --url can be read by other users "
                        "of this machine; use --password-file\n");
    }
    if (password_file != nullptr) {
        if (!tool.server.has_user)
            return usage_error("--password-file needs a user in the URL (mqtt://user@host)");
        if (tool.server.has_password)
            return usage_error("the URL holds a password already; give it once");
        if (!bus_read_password_file(password_file, &tool.server.password))
            return 2;
        tool.server.has_password = true;
    }
    if (i >= argc)
        return usage_error("no command");
    std::string command = argv[i++];
    if (command == "listen") {
        if (i != argc)
            return usage_error("listen takes no arguments");
        return tool_listen(&tool);
    }
    if (command != "announce" && command != "withdraw")
        return usage_error("unknown command");
    if (i >= argc)
        return usage_error("no user id");
    const char *uid = argv[i++];
    int32_t minutes = 10;
    if (command == "announce" && i < argc && strcmp(argv[i], "--minutes") == 0) {
        if (i + 1 >= argc || !parse_minutes(argv[i + 1], &minutes))
            return usage_error("--minutes needs a 32-bit whole number");
        i += 2;
    }
    if (i != argc)
        return usage_error("too many arguments");
    json_t *n = json_object();
    json_t *uid_value = json_string(uid);
    if (n == nullptr || uid_value == nullptr) {
        json_decref(n);
        return usage_error("the user id is not valid UTF-8");
    }
    json_object_set_new(n, "RodadoVere", uid_value);
    if (command == "announce")
        json_object_set_new(n, "TIMEOUT", json_integer(minutes));
    else
        json_object_set_new(n, "CANCEL", json_integer(1));
    return publish(&tool, n);
}
