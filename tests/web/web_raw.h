// HTTP over a plain socket from a chosen loopback address (127.0.0.2, ...),
// for the tests that need clients at several addresses, and connections
// that send nothing or their request a byte at a time, as a slow client
// would. One request a connection (Connection: close), no compression.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "web_client.h"

// A connection from `from` to 127.0.0.1:port; -1 when it cannot be made.
inline int web_raw_connect(const char *from, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the connection (or shut it), waiting up
// to timeout_ms for it.
inline bool web_raw_closed(int fd, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return true;
    }
}

// One request from `from`; the answer (status 0 when none came within the
// limit). Cookies from c are sent and the answer's are kept in c.
inline web_answer web_raw(web_client *c, const char *from, int port, const std::string &method,
                          const std::string &path, const httplib::Params &form = {},
                          int timeout_ms = 30000) {
    web_answer a;
    int fd = web_raw_connect(from, port);
    if (fd < 0)
        return a;
    std::string body;
    for (const auto &[name, value] : form)
        body += (body.empty() ? "" : "&") + httplib::detail::encode_query_param(name) + "=" +
                httplib::detail::encode_query_param(value);
    std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "Connection: close\r\n";
    httplib::Headers cookies = web_cookie_header(c);
    if (!cookies.empty())
        request += "Cookie: " + cookies.begin()->second + "\r\n";
    if (method == "POST")
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[8192];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    size_t head_end = got.find("\r\n\r\n");
    if (got.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos)
        return a;
    a.status = std::stoi(got.substr(9, 3));
    size_t at = got.find("\r\n") + 2;
    while (at < head_end) {
        size_t end = got.find("\r\n", at);
        std::string line = got.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t value = line.find_first_not_of(' ', colon + 1);
            a.headers.emplace(line.substr(0, colon),
                              value == std::string::npos ? "" : line.substr(value));
        }
        at = end + 2;
    }
    a.body = got.substr(head_end + 4);
    web_keep_cookies(c, a);
    return a;
}
