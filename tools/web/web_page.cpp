// A visit and its answer: the cookies and who sends them, the gates of the
// three kinds of page (what a visitor may see, managers, changes), the page
// frame with its navigation, escaping, forms, lists in pages, and running a
// bookkeeping command on the visit's behalf.
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "state/language.h"
#include "web.h"

namespace {

constexpr const char *VISIT_COOKIE = "cuptally_visit";
constexpr const char *SESSION_COOKIE = "cuptally_session";
constexpr const char *READ_COOKIE = "cuptally_read";

// title and text are the catalogue's already.
void send_refusal(web_visit *v, int status, const char *title, const char *text) {
    web_send_page(v, status, title, "<p class=\"refused\">" + web_h(text) + "</p>");
}

// The path with its query, for a return after the login.
std::string here(const web_request &req) {
    std::string query;
    for (const auto &p : req.params) {
        if (p.first == "key")
            continue;
        query += (query.empty() ? "?" : "&") + web_q(p.first) + "=" + web_q(p.second);
    }
    return req.path + query;
}

} // namespace

void web_log(int priority, const char *format, ...) {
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
    platform_log(static_cast<platform_priority>(priority), "cuptally-web: %s", line);
}

void web_begin(const web_request &req, web_response &res, web_visit *v) {
    *v = web_visit{};
    v->req = &req;
    v->res = &res;
    v->visit = web_cookie(req, VISIT_COOKIE);
    if (!web_visit_known(v->visit)) {
        v->visit = web_visit_open();
        web_set_cookie(res, VISIT_COOKIE, v->visit, "Strict");
    }
    v->session = web_cookie(req, SESSION_COOKIE);
    if (!v->session.empty() && !web_session_find(v->session, &v->manager))
        v->session.clear();
    v->sees = web_config.public_view;
    if (!v->manager.empty() ||
        (!web_config.read_key.empty() && web_read_cookie_ok(web_cookie(req, READ_COOKIE))))
        v->sees = WEB_PUBLIC_BOARD;
}

bool web_need_view(web_visit *v, int level) {
    if (v->sees >= level)
        return true;
    if (!web_config.read_key.empty() && web_has_param(*v->req, "key") &&
        web_read_key_ok(web_param(*v->req, "key"))) {
        // Lax, not Strict: a link to the board from a chat or a mail must
        // still open it. The cookie only lets its holder see the board.
        web_set_cookie(*v->res, READ_COOKIE, web_read_cookie(), "Lax", "; Max-Age=31536000");
        // Away from the address with the key in it (history, bookmarks).
        v->res->status = 303;
        web_header(*v->res, "Location", here(*v->req));
        return false;
    }
    send_refusal(v, 403, language_text("Not shown here"),
                 language_text("This page is not shown without a login. Drinkers open their own "
                               "link; managers log in."));
    return false;
}

bool web_need_manager(web_visit *v) {
    if (!v->manager.empty())
        return true;
    v->res->status = 303;
    web_header(*v->res, "Location", "/login?next=" + web_q(here(*v->req)));
    return false;
}

bool web_need_post(web_visit *v) {
    const web_request &req = *v->req;
    std::string token = web_param(req, "csrf");
    bool token_ok = v->session.empty() ? web_form_token_ok('v', v->visit, token)
                                       : web_form_token_ok('s', v->session, token);
    if (!token_ok) {
        web_count_refusal(WEB_REFUSED_FORM);
        send_refusal(v, 403, language_text("Refused"),
                     language_text("This form did not come from this page (its token is missing "
                                   "or old). Nothing changed; open the page again and repeat."));
        return false;
    }
    if (!web_once_take(web_param(req, "once"))) {
        web_count_refusal(WEB_REFUSED_FORM);
        send_refusal(v, 409, language_text("Sent already"),
                     language_text("This form was sent already, or is too old; it is not done "
                                   "twice. Open the page again to see what changed."));
        return false;
    }
    return true;
}

// Covers both kinds of quotes, so the result fits into quoted attributes as well as between tags.
// Use it once per text: a second pass turns "&amp;" into "&amp;amp;".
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
        // Works byte by byte, and needs the unsigned value so that c >> 4 stays within 0 to 15 as
        // an index. A UTF-8 "é", bytes C3 A9, becomes "%C3%A9"; a space becomes "%20", not "+".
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
    std::string page = "<!DOCTYPE html>\n<html lang=\"" + web_h(web_lang()) +
                       "\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>" +
                       web_h(title) +
                       " - Cuptally</title><link rel=\"stylesheet\" href=\"/static/style.css\">"
                       "<script src=\"/static/chart.min.js\" defer></script>"
                       "<script src=\"/static/app.js\" defer></script></head><body>"
                       "<nav><a href=\"/\">" +
                       web_t("Board") + "</a>";
    if (!v->manager.empty()) {
        page += "<a href=\"/manage/users\">" + web_t("Users") + "</a><a href=\"/manage/tags\">" +
                web_t("Tags") + "</a><a href=\"/manage/ledger\">" + web_t("Ledger") +
                "</a><a href=\"/manage/report\">" + web_t("Report") +
                "</a><a href=\"/manage/audit\">" + web_t("Audit") +
                "</a><a href=\"/manage/kiosks\">" + web_t("Kiosks") +
                "</a><a href=\"/manage/managers\">" + web_t("Managers") + "</a>" +
                web_form(v, "/logout", "class=\"inline\"") + "<button id=\"logout\">" +
                web_tf("Log out %s", v->manager.c_str()) + "</button></form>";
    } else {
        page += "<a href=\"/login\">" + web_t("Manager's login") + "</a>";
    }
    page += "</nav><main><h1>" + web_h(title) + "</h1>";
    // Taken only by a page: the live list's polls must not eat it.
    if (v->flash.empty())
        web_flash_take(v->visit, &v->flash, &v->flash_refused, &v->secret);
    if (!v->flash.empty())
        page += std::string("<p id=\"flash\" class=\"") + (v->flash_refused ? "refused" : "done") +
                "\">" + web_h(v->flash) + "</p>";
    page += body + "</main></body></html>\n";
    v->res->status = status;
    web_content(*v->res, page, "text/html; charset=utf-8");
}

void web_redirect(web_visit *v, const std::string &location, const std::string &message,
                  bool refused) {
    if (!message.empty())
        web_flash_leave(v->visit, message, refused);
    v->res->status = 303;
    web_header(*v->res, "Location", location);
}

std::string web_form(const web_visit *v, const std::string &action, const std::string &attributes) {
    std::string token =
        v->session.empty() ? web_form_token('v', v->visit) : web_form_token('s', v->session);
    return "<form method=\"post\" action=\"" + web_h(action) + "\"" +
           (attributes.empty() ? "" : " " + attributes) +
           "><input type=\"hidden\" name=\"csrf\" value=\"" + token +
           "\"><input type=\"hidden\" name=\"once\" value=\"" + web_once_make() + "\">";
}

web_said web_run(const web_visit *v, int (*run)(books_command *c), std::vector<const char *> args,
                 const std::string &link_uid) {
    MYSQL *db = web_db();
    if (db == nullptr)
        return {BOOKS_REFUSED, language_text("The database cannot be reached; nothing changed.")};
    std::string complaints;
    books_complaints = &complaints;
    books_said.clear();
    // The visitor reads the line in the office's language, the log in English.
    books_lines shown;
    books_shown = &shown;
    books_source = "cuptally-web";
    if (!v->manager.empty()) {
        books_actor_kind = "manager";
        books_actor = v->manager;
    } else {
        books_actor_kind = "link";
        books_actor = link_uid;
    }
    books_command c = {};
    c.args = std::move(args);
    c.db = db;
    c.config_path = web_config.path.c_str();
    c.money = &web_config.currency;
    int status = books_transact(&c, run);
    books_complaints = nullptr;
    books_shown = nullptr;
    std::string text = status == BOOKS_OK ? books_said : complaints;
    std::string read = status == BOOKS_OK ? shown.said : shown.complaints;
    for (std::string *t : {&text, &read})
        while (!t->empty() && t->back() == '\n')
            t->pop_back();
    std::string who = !v->manager.empty()
                          ? v->manager
                          : "the link of " + link_uid + " from " + v->req->remote_addr;
    web_log(status == BOOKS_OK ? PLATFORM_NOTICE : PLATFORM_INFO, "%s: %s%s", who.c_str(),
            status == BOOKS_OK ? "" : "refused: ", text.c_str());
    if (status != BOOKS_OK)
        web_count_refusal(WEB_REFUSED_BOOKS);
    if (read.empty())
        read = status == BOOKS_OK ? language_text("Done.")
                                  : language_text("Refused; nothing changed.");
    return {status, read};
}

std::string web_uid_input(const std::string &name, const std::string &value) {
    return "<input name=\"" + web_h(name) +
           "\" maxlength=\"8\" required autocomplete=\"off\" placeholder=\"" + web_t("user id") +
           "\" value=\"" + web_h(value) + "\">";
}

long web_page_number(const web_request &req) {
    long page = strtol(web_param(req, "page").c_str(), nullptr, 10);
    return page >= 1 && page <= 1000000 ? page : 1;
}

std::string web_pager(const std::string &base, long page, bool more) {
    if (page <= 1 && !more)
        return "";
    std::string sep = base.find('?') == std::string::npos ? "?" : "&amp;";
    std::string html = "<p class=\"pager\">";
    if (page > 1)
        html += "<a rel=\"prev\" href=\"" + base + sep + "page=" + std::to_string(page - 1) +
                "\">" + web_t("Earlier page") + "</a> ";
    html += "<span>" + web_tf("Page %ld", page) + "</span>";
    if (more)
        html += " <a rel=\"next\" href=\"" + base + sep + "page=" + std::to_string(page + 1) +
                "\">" + web_t("Next page") + "</a>";
    return html + "</p>";
}

std::string web_like(const std::string &text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

std::string web_base_url(const web_request &req) {
    // The manager's own browser names the host; a name with anything but
    // the characters of a host and port is not used in a link.
    std::string host = req.host;
    for (char c : host)
        if (!isalnum(static_cast<unsigned char>(c)) && strchr(".-:[]", c) == nullptr)
            host.clear();
    if (host.empty())
        host = web_config.listen + ":" + std::to_string(web_config.port);
    return (web_config.tls_cert.empty() ? "http://" : "https://") + host;
}
