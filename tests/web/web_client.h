// A browser's part in the web page's HTTP tests: a cookie jar over
// cpp-httplib's client, and the hidden fields of a page's forms, so that a
// test sends what the page's own forms send (or leaves out what it means
// to leave out).
#pragma once

#include <httplib.h>

#include <map>
#include <cstdio>
#include <memory>
#include <random>
#include <regex>
#include <string>

struct web_answer {
    int status = 0; // 0: no answer at all
    std::string body;
    httplib::Headers headers;
    std::string header(const char *name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
    // Every Set-Cookie line of the answer.
    std::vector<std::string> set_cookies() const {
        std::vector<std::string> out;
        auto range = headers.equal_range("Set-Cookie");
        for (auto it = range.first; it != range.second; ++it)
            out.push_back(it->second);
        return out;
    }
};

struct web_client {
    std::map<std::string, std::string> cookies;
    std::unique_ptr<httplib::Client> http;
};

inline void web_client_open(web_client *c, const std::string &base) {
    c->http = std::make_unique<httplib::Client>(base);
    c->http->enable_server_certificate_verification(false);
    c->http->set_read_timeout(30, 0);
}

// Keeps the answer's cookies as a browser would (one of Max-Age=0 goes).
inline void web_keep_cookies(web_client *c, const web_answer &a) {
    for (const std::string &line : a.set_cookies()) {
        size_t eq = line.find('=');
        size_t end = line.find(';');
        std::string name = line.substr(0, eq);
        std::string value = line.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
        if (line.find("Max-Age=0") != std::string::npos)
            c->cookies.erase(name);
        else
            c->cookies[name] = value;
    }
}

inline web_answer web_take(web_client *c, const httplib::Result &r) {
    web_answer a;
    if (!r)
        return a;
    a.status = r->status;
    a.body = r->body;
    a.headers = r->headers;
    web_keep_cookies(c, a);
    return a;
}

inline httplib::Headers web_cookie_header(const web_client *c) {
    std::string header;
    for (const auto &kv : c->cookies)
        header += (header.empty() ? "" : "; ") + kv.first + "=" + kv.second;
    if (header.empty())
        return {};
    return {{"Cookie", header}};
}

inline web_answer web_get(web_client *c, const std::string &path) {
    return web_take(c, c->http->Get(path.c_str(), web_cookie_header(c)));
}

inline web_answer web_post(web_client *c, const std::string &path, const httplib::Params &fields) {
    return web_take(c, c->http->Post(path.c_str(), web_cookie_header(c), fields));
}

// The hidden csrf and once fields of the first form after marker (an id,
// an action, any text that is in the form's opening tag), as the page made
// them; empty when there is no such form.
inline httplib::Params web_form_fields(const std::string &html, const std::string &marker) {
    size_t at = html.find(marker);
    if (at == std::string::npos)
        return {};
    size_t form = html.rfind("<form", at);
    if (form == std::string::npos)
        return {};
    std::string rest = html.substr(form, 600);
    std::smatch csrf, once;
    if (!std::regex_search(rest, csrf, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")) ||
        !std::regex_search(rest, once, std::regex("name=\"once\" value=\"([0-9a-f]+)\"")))
        return {};
    return {{"csrf", csrf[1]}, {"once", once[1]}};
}

// A form key of the right length that the page never made: refused.
inline std::string web_random_once() {
    static std::mt19937_64 next{std::random_device{}()};
    char text[65];
    snprintf(text, sizeof text, "%016llx%016llx%016llx%016llx",
             static_cast<unsigned long long>(next()), static_cast<unsigned long long>(next()),
             static_cast<unsigned long long>(next()), static_cast<unsigned long long>(next()));
    return text;
}

inline httplib::Params web_with(httplib::Params fields, const httplib::Params &more) {
    for (const auto &kv : more)
        fields.emplace(kv.first, kv.second);
    return fields;
}

// Logs in through the login page; the status of the login's answer (303
// when it worked).
inline int web_login(web_client *c, const std::string &name, const std::string &password) {
    web_answer page = web_get(c, "/login");
    httplib::Params fields = web_form_fields(page.body, "id=\"login\"");
    return web_post(c, "/login",
                    web_with(fields, {{"name", name}, {"password", password}, {"next", "/"}}))
        .status;
}
