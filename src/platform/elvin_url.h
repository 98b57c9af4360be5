// What the office tools may use of the event bus besides the system's calls
// (platform/elvin.h): the server URL of the configuration, taken apart as
// the kiosk takes it, and the largest notification the bus carries.
#pragma once

#include <cstddef>
#include <string>

// Notifications larger than this are dropped on arrival and refused on send.
constexpr size_t ELVIN_MAX_PAYLOAD = 64 * 1024;

constexpr const char *ELVIN_DEFAULT_TOPIC = "cuptally/coffee";
constexpr int ELVIN_DEFAULT_PORT = 1883;
constexpr int ELVIN_DEFAULT_TLS_PORT = 8883;

struct elvin_server {
    std::string host;
    int port;
    bool tls;
    bool has_user;
    std::string user;
    bool has_password;
    std::string password; // never written to a status event or stderr
    std::string topic;
};

// mqtt://[user[:password]@]host[:port][/topic] and mqtts://...; false when
// the text is not such a URL. Percent escapes are decoded in the user, the
// password and the topic.
bool elvin_url_parse(const char *url, elvin_server *server);
// "host:port" as shown in status details: no user, no password.
std::string elvin_server_label(const elvin_server &server);
