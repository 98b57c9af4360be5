// A visit and its answer: the cookies and who sends them, the gates of the
// three kinds of page (readers, managers, changes), the headers every
// answer carries, the page frame with its navigation, escaping, forms, and
// running a bookkeeping command on the visit's behalf.
#include <cstdarg>
#include <cstdio>

#include "web.h"

namespace {

constexpr const char *CSRF_COOKIE = "cuptally_csrf";
constexpr const char *SESSION_COOKIE = "cuptally_session";
constexpr const char *READ_COOKIE = "cuptally_read";

// Scripts and styles only from this server (Chart.js included), no inline
// code of any kind, no framing, forms only back here.
constexpr const char *CSP = "default-src 'none'; script-src 'self'; style-src 'self'; "
                            "img-src 'self'; connect-src 'self'; form-action 'self'; "
                            "frame-ancestors 'none'; base-uri 'none'";

bool tls() {
    return !web_config.tls_cert.empty();
}

// The value of one cookie of the request; empty when it is not there.
std::string cookie(const httplib::Request &req, const char *name) {
    std::string header = req.get_header_value("Cookie");
    std::string prefix = std::string(name) + "=";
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

void set_cookie(web_visit *v, const char *name, const std::string &value, const char *same_site,
                const char *more = "") {
    v->res->set_header("Set-Cookie", std::string(name) + "=" + value +
                                         "; Path=/; HttpOnly; SameSite=" + same_site + more +
                                         (tls() ? "; Secure" : ""));
}

bool is_hex_of(const std::string &text, size_t length) {
    if (text.size() != length)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

void send_refusal(web_visit *v, int status, const std::string &title, const std::string &text) {
    web_send_page(v, status, title, "<p class=\"refused\">" + web_h(text) + "</p>");
}

// The path with its query, for a return after the login.
std::string here(const httplib::Request &req) {
    std::string target = req.path;
    std::string query;
    for (const auto &p : req.params) {
        if (p.first == "key")
            continue;
        query += (query.empty() ? "?" : "&") + web_q(p.first) + "=" + web_q(p.second);
    }
    return target + query;
}

} // namespace

void web_log(const char *format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // What a visitor typed may reach the log inside a refusal: a line end or
    // an escape in it would forge a line of its own or rewrite the terminal.
    for (char *c = line; *c != '\0'; c++)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            *c = '?';
    fprintf(stderr, "cuptally-web: %s\n", line);
}

void web_begin(const httplib::Request &req, httplib::Response &res, web_visit *v) {
    *v = web_visit{};
    v->req = &req;
    v->res = &res;
    res.set_header("Content-Security-Policy", CSP);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    if (tls())
        res.set_header("Strict-Transport-Security", "max-age=31536000");
    v->csrf_cookie = cookie(req, CSRF_COOKIE);
    if (!is_hex_of(v->csrf_cookie, 64)) {
        v->csrf_cookie = web_random_hex(32);
        set_cookie(v, CSRF_COOKIE, v->csrf_cookie, "Strict");
    }
    v->session = cookie(req, SESSION_COOKIE);
    if (!v->session.empty() && !web_session_find(v->session, &v->manager))
        v->session.clear();
    v->may_read = web_config.read_key.empty() || !v->manager.empty() ||
                  web_read_cookie_ok(cookie(req, READ_COOKIE));
}

bool web_need_reader(web_visit *v) {
    if (v->may_read)
        return true;
    if (v->req->has_param("key") && web_read_key_ok(v->req->get_param_value("key"))) {
        // Lax, not Strict: a link to the board from a chat or a mail must
        // still open it. The cookie only lets its holder read.
        set_cookie(v, READ_COOKIE, web_read_cookie(), "Lax", "; Max-Age=31536000");
        // Away from the address with the key in it (history, bookmarks).
        v->res->status = 303;
        v->res->set_header("Location", here(*v->req));
        return false;
    }
    send_refusal(v, 403, "A key is needed",
                 "These pages are for the office only: open the address you were given, the one "
                 "that ends in ?key=..., once on this device.");
    return false;
}

bool web_need_manager(web_visit *v) {
    if (!v->manager.empty())
        return true;
    v->res->status = 303;
    v->res->set_header("Location", "/login?next=" + web_q(here(*v->req)));
    return false;
}

bool web_need_post(web_visit *v) {
    const httplib::Request &req = *v->req;
    if (!web_csrf_ok(v->csrf_cookie, req.get_param_value("csrf"))) {
        send_refusal(v, 403, "Refused",
                     "This form did not come from this page (its token is missing or old). "
                     "Nothing changed; open the page again and repeat.");
        return false;
    }
    if (!web_once_take(req.get_param_value("once"))) {
        send_refusal(v, 409, "Sent already",
                     "This form was sent already; it is not done twice. Open the page again to "
                     "see what changed.");
        return false;
    }
    return true;
}

std::string web_h(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string web_q(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

void web_send_page(web_visit *v, int status, const std::string &title, const std::string &body) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>" +
                       web_h(title) +
                       " - Cuptally</title><link rel=\"stylesheet\" href=\"/static/style.css\">"
                       "<script src=\"/static/chart.min.js\" defer></script>"
                       "<script src=\"/static/app.js\" defer></script></head><body>"
                       "<nav><a href=\"/\">Board</a>";
    if (!v->manager.empty()) {
        page += "<a href=\"/manage/users\">Users</a><a href=\"/manage/tags\">Tags</a>"
                "<a href=\"/manage/ledger\">Ledger</a><a href=\"/manage/report\">Report</a>" +
                web_form(v, "/logout", "class=\"inline\"") + "<button id=\"logout\">Log out " +
                web_h(v->manager) + "</button></form>";
    } else {
        page += "<a href=\"/login\">Manager's login</a>";
    }
    page += "</nav><main><h1>" + web_h(title) + "</h1>";
    // Taken only by a page: the live list's polls must not eat it.
    if (v->flash.empty())
        web_flash_take(v->csrf_cookie, &v->flash, &v->flash_refused);
    if (!v->flash.empty())
        page += std::string("<p id=\"flash\" class=\"") + (v->flash_refused ? "refused" : "done") +
                "\">" + web_h(v->flash) + "</p>";
    page += body + "</main></body></html>\n";
    v->res->status = status;
    v->res->set_content(page, "text/html; charset=utf-8");
}

void web_redirect(web_visit *v, const std::string &location, const std::string &message,
                  bool refused) {
    if (!message.empty())
        web_flash_leave(v->csrf_cookie, message, refused);
    v->res->status = 303;
    v->res->set_header("Location", location);
}

std::string web_form(const web_visit *v, const std::string &action, const std::string &attributes) {
    return "<form method=\"post\" action=\"" + web_h(action) + "\"" +
           (attributes.empty() ? "" : " " + attributes) +
           "><input type=\"hidden\" name=\"csrf\" value=\"" + web_csrf_token(v->csrf_cookie) +
           "\"><input type=\"hidden\" name=\"once\" value=\"" + web_random_hex(16) + "\">";
}

web_said web_run(const web_visit *v, int (*run)(books_command *c), std::vector<const char *> args) {
    MYSQL *db = web_db();
    if (db == nullptr)
        return {BOOKS_REFUSED, "The database cannot be reached; nothing changed."};
    std::string complaints;
    books_complaints = &complaints;
    books_said.clear();
    books_source = "cuptally-web";
    books_command c = {};
    c.args = std::move(args);
    c.db = db;
    c.config_path = web_config.path.c_str();
    int status = books_transact(&c, run);
    books_complaints = nullptr;
    std::string text = status == BOOKS_OK ? books_said : complaints;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const std::string &who = v->manager.empty() ? v->req->remote_addr : v->manager;
    web_log("%s: %s%s", who.c_str(), status == BOOKS_OK ? "" : "refused: ", text.c_str());
    if (text.empty())
        text = status == BOOKS_OK ? "Done." : "Refused; nothing changed.";
    return {status, text};
}
