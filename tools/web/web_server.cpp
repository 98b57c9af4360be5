// The page's HTTP server on libmicrohttpd: a few threads wait with epoll on
// every connection at once, so that a connection which sends nothing, or
// its request a byte at a time, holds no thread; each address may keep only
// so many connections open (web-connections-per-address); a connection must
// send a whole request head within HEAD_LIMIT_MS of opening or of its last
// answer, or it is shut. A complete request is answered on the thread that
// read it, from the route table; a login waits on a thread of its own for
// the time its limits allow (web_login.cpp) while the others go on.
//
// Every answer, a refusal or a 404 as much as a page, leaves through
// send_answer, which adds the headers every answer carries and compresses
// it for a browser that takes gzip.
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include "platform/seam.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/log.h"
#include "state/language.h"
#include "web.h"

namespace {

constexpr unsigned SERVING_THREADS = 4;
constexpr unsigned CONNECTIONS_MAX = 512;
constexpr size_t BODY_MAX = 64 * 1024;
// From a connection's start, or its last answer, to a whole request head:
// a keep-alive connection that stays quiet longer is closed, as is one that
// sends its head slowly.
constexpr int64_t HEAD_LIMIT_MS = 10 * 1000;
// Quiet while a body comes in or an answer goes out.
constexpr unsigned QUIET_LIMIT_S = 30;
constexpr size_t LOGINS_WAITING_MAX = 64;

// One connection of a client.
struct web_link {
    int fd;
    int64_t waiting_since_ms; // opened, or its last answer went out
    bool in_request;          // a whole head came; its answer is under way
    bool shut;                // shut by the head limit
};

// One request on a connection, from its first line to its answer.
struct web_exchange {
    web_request req;
    web_response res;
    std::string raw_query;
    std::string body;
    bool body_too_large;
    bool started;  // the head was read
    bool answered; // res holds the answer
    bool waiting;  // with the login thread
    const web_route *route;
};

MHD_Daemon *daemon_running = nullptr;

std::mutex links_lock;
std::set<web_link *> links;

// The logins waiting for their check, each with the time it may start.
struct web_login_wait {
    MHD_Connection *connection;
    web_exchange *exchange;
    int64_t due_ms;
};
std::mutex logins_lock;
std::condition_variable logins_changed;
std::deque<web_login_wait> logins;
bool stopping = false;

void send_answer(MHD_Connection *connection, web_exchange *ex) {
    web_response &res = ex->res;
    web_secure_headers(res);
    std::string packed;
    const std::string *body = &res.body;
    bool text = res.type.rfind("text/", 0) == 0 || res.type.rfind("application/json", 0) == 0;
    if (text && !res.body.empty() && web_accepts_gzip(ex->req.encodings) &&
        web_gzip(res.body, &packed)) {
        body = &packed;
        web_header(res, "Content-Encoding", "gzip");
    }
    if (text)
        web_header(res, "Vary", "Accept-Encoding");
    MHD_Response *r = MHD_create_response_from_buffer(
        body->size(), const_cast<char *>(body->data()), MHD_RESPMEM_MUST_COPY);
    if (r == nullptr)
        return;
    if (!res.type.empty())
        MHD_add_response_header(r, "Content-Type", res.type.c_str());
    for (const auto &[name, value] : res.headers)
        MHD_add_response_header(r, name.c_str(), value.c_str());
    MHD_queue_response(connection, static_cast<unsigned>(res.status), r);
    MHD_destroy_response(r);
}

void refuse(web_exchange *ex, int status, const char *text) {
    ex->res = web_response{};
    ex->res.status = status;
    web_content(ex->res, std::string(text) + "\n", "text/plain; charset=utf-8");
    ex->answered = true;
}

const web_route *route_of(const web_request &req, std::string *rest) {
    bool get = req.method == "GET" || req.method == "HEAD";
    for (size_t i = 0; i < WEB_ROUTE_COUNT; i++) {
        const web_route &r = WEB_ROUTES[i];
        bool method_fits = get ? strcmp(r.method, "GET") == 0 : req.method == r.method;
        if (!method_fits)
            continue;
        size_t n = strlen(r.path);
        if (r.path[n - 1] == '/' && n > 1) {
            if (req.path.size() > n && req.path.compare(0, n, r.path) == 0) {
                *rest = req.path.substr(n);
                return &r;
            }
        } else if (req.path == r.path) {
            return &r;
        }
    }
    return nullptr;
}

void *on_first_line(void *, const char *uri, MHD_Connection *) {
    auto *ex = new web_exchange();
    const char *query = strchr(uri, '?');
    if (query != nullptr)
        ex->raw_query = query + 1;
    return ex;
}

web_link *link_of(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<web_link *>(info->socket_context) : nullptr;
}

void read_head(MHD_Connection *connection, const char *url, const char *method, web_exchange *ex) {
    ex->started = true;
    web_link *link = link_of(connection);
    if (link != nullptr) {
        std::lock_guard<std::mutex> g(links_lock);
        link->in_request = true;
    }
    web_request &req = ex->req;
    req.method = method;
    req.path = url;
    const char *cookies = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Cookie");
    req.cookies = cookies != nullptr ? cookies : "";
    const char *encodings =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept-Encoding");
    req.encodings = encodings != nullptr ? encodings : "";
    const char *host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    req.host = host != nullptr ? host : "";
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "";
    if (info != nullptr && info->client_addr != nullptr) {
        const sockaddr *sa = info->client_addr;
        if (sa->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text,
                      sizeof text);
        else if (sa->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, text,
                      sizeof text);
    }
    req.remote_addr = text;
}

// The request is whole: its fields parsed, its route found, and answered
// here unless the login thread is to answer it.
void complete(MHD_Connection *connection, web_exchange *ex) {
    web_request &req = ex->req;
    if (ex->body_too_large) {
        web_count_refusal(WEB_REFUSED_FIELD);
        refuse(ex, 413, language_text("The request is too large."));
        return;
    }
    const char *type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
    bool form = type != nullptr && strncasecmp(type, "application/x-www-form-urlencoded", 33) == 0;
    if (!web_parse_fields(ex->raw_query, &req.params) ||
        (form && !web_parse_fields(ex->body, &req.params))) {
        web_count_refusal(WEB_REFUSED_FIELD);
        refuse(ex, 400,
               language_text("A field of the request holds a control character or a malformed "
                             "escape; nothing was done."));
        return;
    }
    ex->route = route_of(req, &req.rest);
    if (ex->route == nullptr) {
        refuse(ex, 404, language_text("No such page."));
        return;
    }
    if (ex->route->login) {
        int64_t due = web_login_schedule(req.remote_addr, web_param(req, "name"));
        std::lock_guard<std::mutex> g(logins_lock);
        if (due >= 0 && !stopping && logins.size() < LOGINS_WAITING_MAX) {
            ex->waiting = true;
            MHD_suspend_connection(connection);
            logins.push_back({connection, ex, due});
            logins_changed.notify_all();
            return;
        }
        web_on_login_limited(req, ex->res);
        ex->answered = true;
        return;
    }
    ex->route->handler(req, ex->res);
    ex->answered = true;
}

MHD_Result on_request(void *, MHD_Connection *connection, const char *url, const char *method,
                      const char *, const char *upload_data, size_t *upload_data_size,
                      void **request_context) {
    auto *ex = static_cast<web_exchange *>(*request_context);
    if (ex == nullptr)
        return MHD_NO;
    if (!ex->started) {
        read_head(connection, url, method, ex);
        return MHD_YES;
    }
    if (*upload_data_size > 0) {
        if (ex->body.size() + *upload_data_size > BODY_MAX)
            ex->body_too_large = true;
        else
            ex->body.append(upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
    }
    // Called again after the login thread answered and resumed it: what
    // that thread wrote came before the resume.
    if (ex->waiting) {
        send_answer(connection, ex);
        return MHD_YES;
    }
    complete(connection, ex);
    // With the login thread now: only this thread ever writes `waiting`.
    if (ex->waiting)
        return MHD_YES;
    send_answer(connection, ex);
    return MHD_YES;
}

void on_request_done(void *, MHD_Connection *connection, void **request_context,
                     MHD_RequestTerminationCode) {
    delete static_cast<web_exchange *>(*request_context);
    *request_context = nullptr;
    web_link *link = link_of(connection);
    if (link != nullptr) {
        std::lock_guard<std::mutex> g(links_lock);
        link->in_request = false;
        link->waiting_since_ms = web_now_ms();
    }
}

void on_connection(void *, MHD_Connection *connection, void **socket_context,
                   MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto *link =
            new web_link{info != nullptr ? info->connect_fd : -1, web_now_ms(), false, false};
        std::lock_guard<std::mutex> g(links_lock);
        links.insert(link);
        *socket_context = link;
        return;
    }
    // Closed: taken out under the lock before the server closes the socket,
    // so that the head limit never shuts a descriptor that is another's by now.
    auto *link = static_cast<web_link *>(*socket_context);
    if (link == nullptr)
        return;
    std::lock_guard<std::mutex> g(links_lock);
    links.erase(link);
    delete link;
    *socket_context = nullptr;
}

// Shuts every connection whose head has not come within the limit. The
// server sees the end on its next read and closes the connection itself.
DWORD enforce_head_limit(LPVOID) {
    for (;;) {
        Sleep(1000);
        int64_t now = web_now_ms();
        std::lock_guard<std::mutex> g(links_lock);
        for (web_link *link : links) {
            if (link->in_request || link->shut || link->fd < 0 ||
                now - link->waiting_since_ms <= HEAD_LIMIT_MS)
                continue;
            shutdown(link->fd, SHUT_RDWR);
            link->shut = true;
        }
    }
}

// The logins, each checked once its time has come, one at a time (each
// check holds 64 MiB), away from the threads that serve the pages.
DWORD check_logins(LPVOID) {
    std::unique_lock<std::mutex> g(logins_lock);
    for (;;) {
        if (stopping && logins.empty())
            return 0;
        auto next = logins.end();
        for (auto it = logins.begin(); it != logins.end(); ++it)
            if (next == logins.end() || it->due_ms < next->due_ms)
                next = it;
        if (next == logins.end()) {
            logins_changed.wait(g);
            continue;
        }
        int64_t wait = next->due_ms - web_now_ms();
        if (wait > 0 && !stopping) {
            logins_changed.wait_for(g, std::chrono::milliseconds(wait));
            continue;
        }
        web_login_wait login = *next;
        logins.erase(next);
        g.unlock();
        web_exchange *ex = login.exchange;
        if (stopping)
            refuse(ex, 503, language_text("The server is stopping; try again in a minute."));
        else
            ex->route->handler(ex->req, ex->res);
        ex->answered = true;
        MHD_resume_connection(login.connection);
        g.lock();
    }
}

bool read_pem(const std::string &path, std::string *out) {
    uint32_t mode = 0;
    return platform_read_small_file_at(path.c_str(), 1024 * 1024, out, &mode) == 0;
}

} // namespace

int web_serve_start() {
    const web_settings &c = web_config;
    sockaddr_storage address = {};
    std::string listen = c.listen == "localhost" ? "127.0.0.1" : c.listen;
    bool v6 = listen.find(':') != std::string::npos;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(c.port));
        if (inet_pton(AF_INET6, listen.c_str(), &a->sin6_addr) != 1) {
            web_log(PLATFORM_ERR, "web-listen %s is not an address of this machine",
                    c.listen.c_str());
            return -1;
        }
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(c.port));
        if (inet_pton(AF_INET, listen.c_str(), &a->sin_addr) != 1) {
            web_log(PLATFORM_ERR, "web-listen %s is not an address of this machine",
                    c.listen.c_str());
            return -1;
        }
    }
    static std::string cert;
    static std::string key;
    bool tls = !c.tls_cert.empty();
    if (tls && (!read_pem(c.tls_cert, &cert) || !read_pem(c.tls_key, &key))) {
        web_log(PLATFORM_ERR, "cannot use web-tls-cert %s with web-tls-key %s: not readable",
                c.tls_cert.c_str(), c.tls_key.c_str());
        return -1;
    }
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (v6)
        flags |= MHD_USE_IPv6;
    if (v6 && listen == "::")
        flags |= MHD_USE_DUAL_STACK;
    if (tls)
        flags |= MHD_USE_TLS;
    MHD_OptionItem tls_options[] = {
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(cert.c_str())},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(key.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    MHD_OptionItem no_options[] = {{MHD_OPTION_END, 0, nullptr}};
    errno = 0;
    daemon_running = MHD_start_daemon(
        flags, static_cast<uint16_t>(c.port), nullptr, nullptr, on_request, nullptr,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&address), MHD_OPTION_THREAD_POOL_SIZE,
        SERVING_THREADS, MHD_OPTION_CONNECTION_LIMIT, CONNECTIONS_MAX,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, c.per_address, MHD_OPTION_CONNECTION_TIMEOUT,
        QUIET_LIMIT_S, MHD_OPTION_URI_LOG_CALLBACK, on_first_line, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, on_request_done, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
        on_connection, nullptr, MHD_OPTION_ARRAY, tls ? tls_options : no_options, MHD_OPTION_END);
    int err = errno;
    if (daemon_running == nullptr) {
        // The library's threads refused (a process limit, no room for their
        // stacks): not the address's fault.
        if (err == EAGAIN)
            web_log(PLATFORM_ERR, "cannot start the server's threads on %s port %d: %s",
                    c.listen.c_str(), c.port, strerror(err));
        else if (tls)
            web_log(PLATFORM_ERR,
                    "cannot use web-tls-cert %s with web-tls-key %s, or cannot listen on %s port "
                    "%d: %s",
                    c.tls_cert.c_str(), c.tls_key.c_str(), c.listen.c_str(), c.port, strerror(err));
        else
            web_log(PLATFORM_ERR, "cannot listen on %s port %d: %s", c.listen.c_str(), c.port,
                    strerror(err));
        return -1;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_running, MHD_DAEMON_INFO_LISTEN_FD);
    sockaddr_storage bound = {};
    socklen_t length = sizeof bound;
    if (info == nullptr ||
        getsockname(info->listen_fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        web_log(PLATFORM_ERR, "cannot tell the port listened on");
        return -1;
    }
    int port = bound.ss_family == AF_INET6
                   ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    HANDLE limit = CreateThread(nullptr, 0, enforce_head_limit, nullptr, 0, nullptr);
    HANDLE checker =
        limit != nullptr ? CreateThread(nullptr, 0, check_logins, nullptr, 0, nullptr) : nullptr;
    if (checker == nullptr) {
        web_log(PLATFORM_ERR, "cannot start the server's threads: CreateThread failed: %u",
                static_cast<unsigned>(GetLastError()));
        if (limit != nullptr)
            CloseHandle(limit);
        return -1;
    }
    CloseHandle(limit);
    CloseHandle(checker);
    return port;
}

void web_serve_stop() {
    {
        std::lock_guard<std::mutex> g(logins_lock);
        stopping = true;
        logins_changed.notify_all();
    }
    // The waiting logins are answered first: the server cannot stop while
    // a connection is held back.
    for (int i = 0; i < 100; i++) {
        {
            std::lock_guard<std::mutex> g(logins_lock);
            if (logins.empty())
                break;
        }
        Sleep(50);
    }
    Sleep(100);
    if (daemon_running != nullptr)
        MHD_stop_daemon(daemon_running);
    daemon_running = nullptr;
}
