// The managers' login and logout. A manager is a row of `manager` made with
// cuptally-admin, its password kept as an Argon2id hash; there is no other
// login. Attempts are limited per address, per name and in all, and a
// wrong name takes as long as a wrong password.
#include "web.h"

namespace {

// Only a path of this site: a login must not send anyone elsewhere.
std::string safe_next(const std::string &next) {
    if (next.size() < 1 || next[0] != '/' ||
        (next.size() > 1 && (next[1] == '/' || next[1] == '\\')))
        return "/manage/users";
    for (char c : next)
        if (static_cast<unsigned char>(c) < 0x20)
            return "/manage/users";
    return next;
}

void login_form(web_visit *v, int status, const std::string &next, const std::string &name,
                const std::string &said) {
    std::string body;
    if (!said.empty())
        body += "<p class=\"refused\" id=\"login-refused\">" + web_h(said) + "</p>";
    body += web_form(v, "/login", "id=\"login\"") +
            "<input type=\"hidden\" name=\"next\" value=\"" + web_h(next) +
            "\"><label>Name <input name=\"name\" autocomplete=\"username\" required value=\"" +
            web_h(name) +
            "\"></label><label>Password <input name=\"password\" type=\"password\" "
            "autocomplete=\"current-password\" required></label><button>Log in</button></form>"
            "<p class=\"note\">Managers are added with <code>cuptally-admin manager add "
            "NAME</code>.</p>";
    web_send_page(v, status, "Manager's login", body);
}

} // namespace

void web_on_login_page(const httplib::Request &req, httplib::Response &res) {
    web_visit v;
    web_begin(req, res, &v);
    std::string next = safe_next(req.get_param_value("next"));
    if (!v.manager.empty()) {
        web_redirect(&v, next);
        return;
    }
    login_form(&v, 200, next, "", "");
}

void web_on_login(const httplib::Request &req, httplib::Response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_post(&v))
        return;
    std::string name = req.get_param_value("name");
    std::string password = req.get_param_value("password");
    std::string next = safe_next(req.get_param_value("next"));
    if (!web_login_allowed(req.remote_addr, name)) {
        // The name typed is not logged: it may be a password typed in the
        // wrong field, or carry a line end that would forge the next line.
        web_log("login from %s refused: too many attempts", req.remote_addr.c_str());
        login_form(&v, 429, next, name, "Too many attempts: wait a minute, then try again.");
        return;
    }
    MYSQL *db = web_db();
    bool db_failed = db == nullptr;
    bool known_name = false;
    bool ok = db != nullptr && web_password_ok(db, name, password, &db_failed, &known_name);
    if (db_failed) {
        login_form(&v, 503, next, name, "The database cannot be reached just now.");
        return;
    }
    if (!ok) {
        // Only a manager's name is logged; anything else typed there may
        // be a password in the wrong field.
        if (known_name)
            web_log("login as %s from %s failed", name.c_str(), req.remote_addr.c_str());
        else
            web_log("login with an unknown name from %s failed", req.remote_addr.c_str());
        login_form(&v, 401, next, name, "Wrong name or password.");
        return;
    }
    // A new session each time: a cookie from before the login is never
    // one that opens the manager's pages.
    if (!v.session.empty())
        web_session_close(v.session);
    std::string session = web_session_open(name);
    res.set_header("Set-Cookie", "cuptally_session=" + session +
                                     "; Path=/; HttpOnly; SameSite=Strict" +
                                     (web_config.tls_cert.empty() ? "" : "; Secure"));
    web_log("%s logged in from %s", name.c_str(), req.remote_addr.c_str());
    web_redirect(&v, next);
}

void web_on_logout(const httplib::Request &req, httplib::Response &res) {
    web_visit v;
    web_begin(req, res, &v);
    if (!web_need_post(&v))
        return;
    if (!v.session.empty())
        web_session_close(v.session);
    res.set_header("Set-Cookie", std::string("cuptally_session=; Path=/; HttpOnly; "
                                             "SameSite=Strict; Max-Age=0") +
                                     (web_config.tls_cert.empty() ? "" : "; Secure"));
    web_redirect(&v, "/", "Logged out.");
}
