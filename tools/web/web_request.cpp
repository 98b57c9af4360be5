// A request's fields and cookies, and what goes into every answer: the
// form and query decoding that refuses a control character rather than cut
// at it, the headers every answer carries, gzip, and the counters of
// refusals that /metrics shows.
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <zlib.h>

#include "web.h"

namespace {

// Scripts and styles only from this server (Chart.js included), no inline
// code of any kind, no framing, forms only back here.
constexpr const char *CSP = "default-src 'none'; script-src 'self'; style-src 'self'; "
                            "img-src 'self'; connect-src 'self'; form-action 'self'; "
                            "frame-ancestors 'none'; base-uri 'none'";

std::array<std::atomic<uint64_t>, WEB_REFUSALS> refusals;

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One name or value, '+' a space and %XX a byte; false for a broken escape
// or a control character, which no field of the page may hold.
bool decode(std::string_view text, std::string *out) {
    out->clear();
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size())
                return false;
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
        *out += c;
    }
    return true;
}

} // namespace

std::string web_param(const web_request &req, const char *name) {
    for (const auto &[key, value] : req.params)
        if (key == name)
            return value;
    return "";
}

bool web_has_param(const web_request &req, const char *name) {
    for (const auto &field : req.params)
        if (field.first == name)
            return true;
    return false;
}

void web_header(web_response &res, const std::string &name, const std::string &value) {
    res.headers.emplace_back(name, value);
}

void web_content(web_response &res, const std::string &body, const char *type) {
    res.body = body;
    res.type = type;
}

bool web_parse_fields(std::string_view text, web_fields *out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('&', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view pair = text.substr(at, end - at);
        at = end + 1;
        if (pair.empty())
            continue;
        size_t eq = pair.find('=');
        std::string name;
        std::string value;
        if (!decode(pair.substr(0, eq), &name) ||
            (eq != std::string_view::npos && !decode(pair.substr(eq + 1), &value)))
            return false;
        out->emplace_back(std::move(name), std::move(value));
    }
    return true;
}

bool web_gzip(const std::string &body, std::string *out) {
    z_stream z = {};
    // 31: a gzip wrapper; level 6, zlib's usual trade of time for size.
    if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out->resize(deflateBound(&z, body.size()));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef *>(out->data());
    z.avail_out = static_cast<uInt>(out->size());
    int rc = deflate(&z, Z_FINISH);
    out->resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

bool web_accepts_gzip(std::string_view header) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(',', at);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view token = header.substr(at, end - at);
        at = end + 1;
        while (!token.empty() && token.front() == ' ')
            token.remove_prefix(1);
        size_t semi = token.find(';');
        std::string_view name = token.substr(0, semi);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        if (name.size() != 4 || strncasecmp(name.data(), "gzip", 4) != 0)
            continue;
        // "gzip;q=0" refuses it.
        std::string_view rest = semi == std::string_view::npos ? "" : token.substr(semi);
        size_t q = rest.find("q=");
        return q == std::string_view::npos ||
               strtod(std::string(rest.substr(q + 2)).c_str(), nullptr) > 0;
    }
    return false;
}

void web_secure_headers(web_response &res) {
    bool cached = false;
    for (const auto &field : res.headers)
        cached = cached || strcasecmp(field.first.c_str(), "Cache-Control") == 0;
    web_header(res, "Content-Security-Policy", CSP);
    web_header(res, "X-Content-Type-Options", "nosniff");
    web_header(res, "X-Frame-Options", "DENY");
    web_header(res, "Referrer-Policy", "no-referrer");
    if (!cached)
        web_header(res, "Cache-Control", "no-store");
    if (!web_config.tls_cert.empty())
        web_header(res, "Strict-Transport-Security", "max-age=31536000");
}

std::string web_cookie_name(const char *name) {
    return (web_config.tls_cert.empty() ? "" : "__Host-") + std::string(name);
}

std::string web_cookie(const web_request &req, const char *name) {
    const std::string &header = req.cookies;
    std::string prefix = web_cookie_name(name) + "=";
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';'))
            at++;
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        if (header.compare(at, prefix.size(), prefix) == 0)
            return header.substr(at + prefix.size(), end - at - prefix.size());
        at = end;
    }
    return "";
}

void web_set_cookie(web_response &res, const char *name, const std::string &value,
                    const char *same_site, const char *more) {
    web_header(res, "Set-Cookie",
               web_cookie_name(name) + "=" + value + "; Path=/; HttpOnly; SameSite=" + same_site +
                   more + (web_config.tls_cert.empty() ? "" : "; Secure"));
}

void web_count_refusal(web_refusal kind) {
    refusals[kind]++;
}

uint64_t web_refusals(web_refusal kind) {
    return refusals[kind].load();
}
