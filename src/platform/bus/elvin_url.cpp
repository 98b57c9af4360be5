// Server URLs of the event-bus library:
// mqtt://[user[:password]@]host[:port][/topic] and mqtts:// for TLS.
#include <cstring>

#include "platform/bus/elvin_internal.h"

namespace {

// Returns 0 to 15 for a hex digit in either case, and -1 for any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; false on a broken escape or an escaped NUL.
bool percent_decode(const char *begin, const char *end, std::string *out) {
    out->clear();
    for (const char *p = begin; p < end; p++) {
        if (*p != '%') {
            out->push_back(*p);
            continue;
        }
        // The escape needs three characters counting the '%': "%4" at the end leaves two and
        // fails, "%41" leaves three and gives 4 * 16 + 1 = 65, 'A'.
        if (end - p < 3)
            return false;
        int hi = hex_value(p[1]);
        int lo = hex_value(p[2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own step skips the '%'.
        p += 2;
    }
    return true;
}

bool parse_port(const char *begin, const char *end, int *port) {
    // Five digits at most keep value no higher than 99999, so the sum below cannot overflow. A
    // colon with nothing after it is refused, not read as the default port.
    if (begin == end || end - begin > 5)
        return false;
    int value = 0;
    for (const char *p = begin; p < end; p++) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

// MQTT topic names for publishing may hold neither wildcards nor NUL.
bool topic_valid(const std::string &topic) {
    // The length limit comes from MQTT, which sends a topic's length in two bytes. NUL needs no
    // test here, since percent_decode has already refused it.
    return !topic.empty() && topic.find_first_of("+#") == std::string::npos && topic.size() < 65536;
}

} // namespace

// Fills a local record and copies it out only at the end, so on false *server is left as it was.
bool elvin_url_parse(const char *url, elvin_server *server) {
    if (url == nullptr || server == nullptr)
        return false;
    elvin_server s{};
    const char *p;
    if (strncmp(url, "mqtt://", 7) == 0) {
        p = url + 7;
        s.tls = false;
        s.port = ELVIN_DEFAULT_PORT;
    } else if (strncmp(url, "mqtts://", 8) == 0) {
        p = url + 8;
        s.tls = true;
        s.port = ELVIN_DEFAULT_TLS_PORT;
    } else {
        return false;
    }
    const char *end = p + strlen(p);
    // The first '/' ends the authority, so a '/' in the user or password has to be written %2F.
    const char *slash = strchr(p, '/');
    const char *authority_end = slash != nullptr ? slash : end;

    // The password may hold ':' or '@' only escaped; the last '@' ends it.
    const char *at = nullptr;
    for (const char *q = p; q < authority_end; q++)
        if (*q == '@')
            at = q;
    if (at != nullptr) {
        // The first colon divides user from password. An empty user is refused, with or without a
        // password after it.
        const char *colon = static_cast<const char *>(memchr(p, ':', at - p));
        const char *user_end = colon != nullptr ? colon : at;
        if (!percent_decode(p, user_end, &s.user) || s.user.empty())
            return false;
        s.has_user = true;
        if (colon != nullptr) {
            if (!percent_decode(colon + 1, at, &s.password))
                return false;
            // Set even for an empty password, so "user:@host" differs from "user@host", which has
            // none.
            s.has_password = true;
        }
        p = at + 1;
    }

    const char *host_end;
    const char *port_begin = nullptr;
    if (*p == '[') {
        // An IPv6 literal: [::1]:1883
        const char *close = static_cast<const char *>(memchr(p, ']', authority_end - p));
        if (close == nullptr)
            return false;
        // The brackets are dropped, "[::1]" becoming "::1"; elvin_server_label puts them back.
        s.host.assign(p + 1, close);
        host_end = close + 1;
        if (host_end < authority_end) {
            if (*host_end != ':')
                return false;
            port_begin = host_end + 1;
        }
    } else {
        const char *colon = static_cast<const char *>(memchr(p, ':', authority_end - p));
        host_end = colon != nullptr ? colon : authority_end;
        s.host.assign(p, host_end);
        if (colon != nullptr)
            port_begin = colon + 1;
    }
    // The host is not percent-decoded, so a '%' in it is refused. An IPv6 address without brackets
    // such as "::1" ends at its first colon and fails here as empty.
    if (s.host.empty() || s.host.size() > 255 ||
        s.host.find_first_of(" \t%@/") != std::string::npos)
        return false;
    if (port_begin != nullptr && !parse_port(port_begin, authority_end, &s.port))
        return false;

    // The topic keeps its later slashes: "/a/b" gives "a/b". It is checked after decoding, so a
    // wildcard written as %23 is refused too. A lone "/" gets the default topic.
    if (slash != nullptr && slash + 1 < end) {
        if (!percent_decode(slash + 1, end, &s.topic) || !topic_valid(s.topic))
            return false;
    } else {
        s.topic = ELVIN_DEFAULT_TOPIC;
    }
    *server = s;
    return true;
}

// Gives scheme, host and port only, leaving out user, password and topic. The port appears even
// when it is the default.
std::string elvin_server_label(const elvin_server &server) {
    std::string label = server.tls ? "mqtts://" : "mqtt://";
    if (server.host.find(':') != std::string::npos)
        label += "[" + server.host + "]";
    else
        label += server.host;
    label += ":" + std::to_string(server.port);
    return label;
}
