// The web page as a web application on money must be: every change needs
// the form token of the visitor's own session (or visit) and a form key
// the server made, once; session cookies are random, HttpOnly and
// SameSite=Strict, and a token from before the login books nothing after
// it; every answer carries the content security policy and the page has no
// inline code for it to allow; a field with a control character is refused
// whole; logins are limited per name and address, so that the manager gets
// in while another address guesses, and send nobody elsewhere; the
// managers' pages need a login; and HTTPS works with the configured
// certificate and __Host- cookies. The real page, server and restricted
// account, over HTTP.
#include "web_raw.h"
#include "web_test_support.h"

#include <cstdio>
#include <regex>
#include <sys/wait.h>

namespace {

using WebSecurity = web_test;

// Plain, case-sensitive substring search. An empty part is found in every text, so an absence
// check needs a part that is not empty.
bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// One row per form. The fields leave out csrf and once on purpose: the test reads those from the
// live page and mixes them in, right or wrong, for each post.
struct change_case {
    const char *name;
    const char *page;   // the page whose form sends it
    const char *marker; // the form on that page
    const char *action; // where it posts
    httplib::Params fields;
};

// A change sent with a missing token, another visitor's token, no form key,
// a form key the page never made, and then as the page sends it, then once
// more: only the fifth does anything, and the sixth is refused as sent
// already.
TEST_F(WebSecurity, EveryChangeNeedsTheTokenOfTheVisitorsSessionAndAFormKeyItMade) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::string payment = sql("SELECT MIN(id) FROM transaction WHERE uid = 'jdoe'");
    std::string cup = sql("SELECT MAX(id) FROM transaction WHERE uid = 'jdoe' AND sale > 0");
    const change_case cases[] = {
        {"add user",
         "/manage/users",
         "id=\"add-user\"",
         "/manage/users",
         {{"action", "add"}, {"uid", "new1"}, {"first", "New"}, {"last", "One"}}},
        {"give tag",
         "/manage/tags",
         "id=\"add-tag\"",
         "/manage/tags",
         {{"action", "give"}, {"tag", "4243"}, {"uid", "jdoe"}}},
        {"payment",
         "/manage/ledger?uid=jdoe",
         "id=\"pay\"",
         "/manage/ledger",
         {{"action", "pay"}, {"uid", "jdoe"}, {"amount", "5"}, {"note", "cash"}}},
        {"void",
         "/manage/ledger?uid=jdoe",
         "class=\"inline void\"",
         "/manage/ledger",
         {{"action", "void"}, {"uid", "jdoe"}, {"id", payment}}},
        {"undo",
         "/person?uid=jdoe",
         "action=\"/person/undo\"",
         "/person/undo",
         {{"uid", "jdoe"}, {"id", cup}}},
        {"retire",
         "/manage/user?uid=asmith",
         "id=\"retire-user\"",
         "/manage/users",
         {{"action", "retire"}, {"uid", "asmith"}}},
    };
    web_client manager;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&manager));
    web_client other;
    open(&other);
    std::string others_token =
        web_form_fields(web_get(&other, "/login").body, "id=\"login\"").find("csrf")->second;
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.name);
        web_answer page = web_get(&manager, c.page);
        ASSERT_EQ(page.status, 200);
        httplib::Params form = web_form_fields(page.body, c.marker);
        ASSERT_EQ(form.size(), 2u) << page.body;
        httplib::Params no_token = web_with({{"once", form.find("once")->second}}, c.fields);
        httplib::Params wrong_token =
            web_with({{"csrf", others_token}, {"once", web_random_once()}}, c.fields);
        httplib::Params no_once = web_with({{"csrf", form.find("csrf")->second}}, c.fields);
        httplib::Params made_up_once =
            web_with({{"csrf", form.find("csrf")->second}, {"once", web_random_once()}}, c.fields);
        std::string before = web_books(w.db);
        EXPECT_EQ(web_post(&manager, c.action, no_token).status, 403);
        EXPECT_EQ(web_post(&manager, c.action, wrong_token).status, 403);
        EXPECT_EQ(web_post(&manager, c.action, no_once).status, 409);
        EXPECT_EQ(web_post(&manager, c.action, made_up_once).status, 409);
        EXPECT_EQ(web_books(w.db), before) << "a refused post changed the books";
        web_answer done = web_post(&manager, c.action, web_with(form, c.fields));
        EXPECT_EQ(done.status, 303);
        std::string after = web_books(w.db);
        EXPECT_NE(after, before) << "the page's own form changed nothing";
        EXPECT_EQ(web_post(&manager, c.action, web_with(form, c.fields)).status, 409);
        EXPECT_EQ(web_books(w.db), after) << "a form sent twice was done twice";
    }
}

TEST_F(WebSecurity, ALoginOrLogoutWithoutTheTokenIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client c;
    open(&c);
    // The client visits the login page as a browser would, but the body is dropped, so the post
    // below goes out without the token.
    web_get(&c, "/login");
    web_answer login =
        web_post(&c, "/login",
                 {{"name", MANAGER}, {"password", MANAGER_PASSWORD}, {"once", web_random_once()}});
    EXPECT_EQ(login.status, 403);
    EXPECT_EQ(c.cookies.count("cuptally_session"), 0u);
    // The same client can log in properly after the refusal, and the session it gets is what the
    // logout check below tries to end.
    ASSERT_EQ(web_login(&c, MANAGER, MANAGER_PASSWORD), 303);
    // A page elsewhere cannot log the manager out either.
    EXPECT_EQ(web_post(&c, "/logout", {{"once", web_random_once()}}).status, 403);
    // 200 shows that the session is still alive. A visitor without one gets a 303 to the login
    // here.
    EXPECT_EQ(web_get(&c, "/manage/users").status, 200);
}

TEST_F(WebSecurity, SessionCookiesAreRandomHttpOnlyStrictAndEndWithTheLogout) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client first;
    web_client second;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&first));
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&second));
    std::string a = first.cookies["cuptally_session"];
    std::string b = second.cookies["cuptally_session"];
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
    EXPECT_NE(a, b);
    web_client fresh;
    open(&fresh);
    web_answer page = web_get(&fresh, "/login");
    httplib::Params form = web_form_fields(page.body, "id=\"login\"");
    web_answer login = web_post(
        &fresh, "/login", web_with(form, {{"name", MANAGER}, {"password", MANAGER_PASSWORD}}));
    std::vector<std::string> cookies = page.set_cookies();
    for (const std::string &line : login.set_cookies())
        cookies.push_back(line);
    int seen = 0;
    for (const std::string &line : cookies) {
        SCOPED_TRACE(line);
        if (line.rfind("cuptally_session=", 0) != 0 && line.rfind("cuptally_visit=", 0) != 0)
            continue;
        seen++;
        EXPECT_TRUE(has(line, "; HttpOnly"));
        EXPECT_TRUE(has(line, "; SameSite=Strict"));
        EXPECT_TRUE(has(line, "; Path=/"));
        EXPECT_FALSE(has(line, "Secure")) << "a Secure cookie is never sent back over HTTP";
    }
    EXPECT_EQ(seen, 3) << "the visit's, and at the login a session and a new visit";

    // After the logout the old cookie opens nothing.
    web_answer users = web_get(&first, "/manage/users");
    httplib::Params logout = web_form_fields(users.body, "action=\"/logout\"");
    EXPECT_EQ(web_post(&first, "/logout", logout).status, 303);
    web_client replay;
    open(&replay);
    replay.cookies["cuptally_session"] = a;
    EXPECT_EQ(web_get(&replay, "/manage/users").status, 303);
    EXPECT_EQ(web_get(&second, "/manage/users").status, 200);
}

TEST_F(WebSecurity, EveryAnswerCarriesThePolicyAndNoPageNeedsInlineCode) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client c;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&c));
    // Pages, a refusal, a page that is none, the script, the icon.
    for (const char *path : {"/",
                             "/person?uid=jdoe",
                             "/login",
                             "/manage/users",
                             "/manage/tags",
                             "/manage/ledger?uid=jdoe",
                             "/manage/report",
                             "/manage/managers",
                             "/manage/audit",
                             "/manage/kiosks",
                             "/manage/user?uid=jdoe",
                             "/now.json",
                             "/person?uid=nobody",
                             "/no-such-page",
                             "/static/app.js",
                             "/static/nothing.js",
                             "/favicon.ico",
                             "/metrics",
                             "/my/0123",
                             "/?uid=%00"}) {
        SCOPED_TRACE(path);
        web_answer a = web_get(&c, path);
        EXPECT_NE(a.status, 0);
        EXPECT_EQ(a.header("Content-Security-Policy"),
                  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                  "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; "
                  "base-uri 'none'");
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
        EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer");
        if (std::string(path).rfind("/static/app.js", 0) != 0) {
            EXPECT_EQ(a.header("Cache-Control"), "no-store");
        }
        // What the policy would block: inline scripts, handlers, style attributes.
        EXPECT_FALSE(std::regex_search(a.body, std::regex("<script(?![^>]*src=)")));
        EXPECT_FALSE(std::regex_search(a.body, std::regex("\\son[a-z]+=", std::regex::icase)));
        EXPECT_FALSE(has(a.body, "style=\""));
    }
}

// Logs in from `from` through the login page; the status of the login.
int login_from(web_client *c, const char *from, int port, const std::string &name,
               const std::string &password) {
    web_answer page = web_raw(c, from, port, "GET", "/login");
    httplib::Params form = web_form_fields(page.body, "id=\"login\"");
    return web_raw(c, from, port, "POST", "/login",
                   web_with(form, {{"name", name}, {"password", password}, {"next", "/"}}))
        .status;
}

TEST_F(WebSecurity, AGuesserAtOneAddressNeverLocksTheManagerOut) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client guesser;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(login_from(&guesser, "127.0.0.1", w.port, MANAGER, "wrong " + std::to_string(i)),
                  401);
    web_answer page = web_raw(&guesser, "127.0.0.1", w.port, "GET", "/login");
    web_answer unknown = web_raw(&guesser, "127.0.0.1", w.port, "POST", "/login",
                                 web_with(web_form_fields(page.body, "id=\"login\""),
                                          {{"name", "mallory"}, {"password", "whatever it is"}}));
    EXPECT_EQ(unknown.status, 401);
    EXPECT_TRUE(has(unknown.body, "Wrong name or password."));
    EXPECT_EQ(login_from(&guesser, "127.0.0.1", w.port, MANAGER, "wrong 4"), 401);
    // The sixth try for this name from this address is refused unchecked,
    // the right password too; another name from here is still checked.
    EXPECT_EQ(login_from(&guesser, "127.0.0.1", w.port, MANAGER, MANAGER_PASSWORD), 429);
    EXPECT_EQ(guesser.cookies.count("cuptally_session"), 0u);
    EXPECT_EQ(login_from(&guesser, "127.0.0.1", w.port, "bob", "another password"), 401);
    // The manager, at another address, gets in with the right password.
    web_client manager;
    EXPECT_EQ(login_from(&manager, "127.0.0.2", w.port, MANAGER, MANAGER_PASSWORD), 303);
    EXPECT_EQ(manager.cookies.count("cuptally_session"), 1u);
    // Many addresses guessing at the name slow its checks down; the right
    // password still opens the pages.
    for (int i = 3; i <= 9; i++) {
        web_client other;
        std::string from = "127.0.0." + std::to_string(i);
        EXPECT_EQ(login_from(&other, from.c_str(), w.port, MANAGER, "guess"), 401);
    }
    web_client again;
    EXPECT_EQ(login_from(&again, "127.0.0.2", w.port, MANAGER, MANAGER_PASSWORD), 303);
    EXPECT_GE(web_wait_line(&w, "login from 127\\.0\\.0\\.1 refused: too many attempts"), 0);
    // The log names a manager whose password was wrong, never what was
    // typed as a name that is none: it may be a password in the wrong field.
    EXPECT_GE(web_wait_line(&w, "login as alice from 127\\.0\\.0\\.1 failed"), 0);
    EXPECT_GE(web_wait_line(&w, "login with an unknown name from 127\\.0\\.0\\.1 failed"), 0);
    EXPECT_FALSE(has(web_log_text(&w), "mallory"));
    EXPECT_FALSE(has(web_log_text(&w), "bob"));
}

// A token that came with a visit cookie planted before the login (by a
// page of a sibling host, say) books nothing once the manager has logged
// in: the manager's forms carry the token of their new session.
TEST_F(WebSecurity, ATokenFromBeforeTheLoginBooksNothingAfterIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client attacker;
    open(&attacker);
    web_answer bait = web_get(&attacker, "/login");
    httplib::Params planted = web_form_fields(bait.body, "id=\"login\"");
    ASSERT_EQ(planted.size(), 2u);
    web_client manager;
    open(&manager);
    manager.cookies = attacker.cookies; // the planted visit cookie
    ASSERT_EQ(web_login(&manager, MANAGER, MANAGER_PASSWORD), 303);
    EXPECT_NE(manager.cookies["cuptally_visit"], attacker.cookies["cuptally_visit"])
        << "the login gives a new visit";
    std::string before = web_books(w.db);
    // The forged post: the manager's own cookies, the planted token, a form
    // key the page made (anyone may have one).
    httplib::Params fresh = web_form_fields(web_get(&attacker, "/login").body, "id=\"login\"");
    for (const auto &cookies : {manager.cookies, attacker.cookies}) {
        web_client forger;
        open(&forger);
        forger.cookies = cookies;
        forger.cookies["cuptally_session"] = manager.cookies["cuptally_session"];
        EXPECT_EQ(web_post(&forger, "/manage/ledger",
                           {{"csrf", planted.find("csrf")->second},
                            {"once", fresh.find("once")->second},
                            {"action", "pay"},
                            {"uid", "jdoe"},
                            {"amount", "100"}})
                      .status,
                  403);
    }
    EXPECT_EQ(web_books(w.db), before);
    // The manager's own form still books.
    httplib::Params own =
        web_form_fields(web_get(&manager, "/manage/ledger?uid=jdoe").body, "id=\"pay\"");
    EXPECT_EQ(web_post(&manager, "/manage/ledger",
                       web_with(own, {{"action", "pay"}, {"uid", "jdoe"}, {"amount", "1"}}))
                  .status,
              303);
    EXPECT_NE(web_books(w.db), before);
}

// A NUL or any other control character in a field is refused whole: never
// cut at, never booked.
TEST_F(WebSecurity, AControlCharacterInAFieldIsRefusedAndNothingBooked) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client c;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&c));
    const char *amounts[] = {"1%00", "1%0a", "1%7F", "%001", "1%1b[2J", "1%zz", "1%0"};
    for (const char *amount : amounts) {
        SCOPED_TRACE(amount);
        httplib::Params form =
            web_form_fields(web_get(&c, "/manage/ledger?uid=jdoe").body, "id=\"pay\"");
        std::string body = "csrf=" + form.find("csrf")->second +
                           "&once=" + form.find("once")->second +
                           "&action=pay&uid=jdoe&amount=" + amount + "&note=cash";
        std::string before = web_books(w.db);
        auto r = c.http->Post("/manage/ledger", web_cookie_header(&c), body,
                              "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_EQ(web_books(w.db), before);
    }
    EXPECT_EQ(web_get(&c, "/person?uid=jdoe%00x").status, 400);
}

// Many connections from one address that send nothing, or their request a
// byte at a time, hold no thread: a client at another address gets the
// board, again and again, while they are open; this address keeps no more
// than its share open; and a head that never ends is shut.
TEST_F(WebSecurity, SlowConnectionsFromOneAddressNeverStopThePageForOthers) {
    ASSERT_NO_FATAL_FAILURE(start());
    // First the slow ones (fewer than an address may keep open), then many
    // that send nothing at all.
    std::vector<int> slow;
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (int i = 0; i < 12; i++) {
        int fd = web_raw_connect("127.0.0.1", w.port);
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
        send(fd, head.data(), 1, MSG_NOSIGNAL);
    }
    std::vector<int> idle;
    for (int i = 0; i < 200; i++) {
        int fd = web_raw_connect("127.0.0.1", w.port);
        if (fd >= 0)
            idle.push_back(fd);
    }
    web_client other;
    for (int round = 1; round < 8; round++) {
        for (int fd : slow)
            send(fd, head.data() + round, 1, MSG_NOSIGNAL);
        web_answer board = web_raw(&other, "127.0.0.2", w.port, "GET", "/", {}, 10000);
        EXPECT_EQ(board.status, 200) << "round " << round;
        EXPECT_TRUE(has(board.body, "John Doe"));
    }
    // The slow ones are still open: the server holds them, threadless.
    int slow_open = 0;
    for (int fd : slow)
        slow_open += web_raw_closed(fd, 10) ? 0 : 1;
    EXPECT_EQ(slow_open, 12);
    // Of the idle ones the server kept the address's share open and closed
    // the rest at once.
    int closed = 0;
    for (int fd : idle)
        closed += web_raw_closed(fd, 50) ? 1 : 0;
    EXPECT_GE(closed, 190);
    // A head still unfinished is shut within the limit (ten seconds; the
    // wait here is generous), and so is a connection that never spoke.
    int shut = 0;
    for (int fd : slow)
        shut += web_raw_closed(fd, 30000) ? 1 : 0;
    EXPECT_EQ(shut, 12);
    int idle_shut = 0;
    for (int fd : idle)
        idle_shut += web_raw_closed(fd, 30000) ? 1 : 0;
    EXPECT_EQ(idle_shut, static_cast<int>(idle.size()));
    for (int fd : idle)
        close(fd);
    for (int fd : slow)
        close(fd);
    EXPECT_EQ(web_raw(&other, "127.0.0.1", w.port, "GET", "/").status, 200)
        << "the address is served again once its connections are gone";
}

TEST_F(WebSecurity, TheLoginReturnsOnlyToAPageOfThisSite) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Only the first is a path on this site. "//host" begins with a slash, but browsers read it as
    // another host, and they treat "/\" the same way. Each of these falls back to /manage/users.
    const std::pair<const char *, const char *> cases[] = {
        {"/manage/tags", "/manage/tags"},
        {"//evil.example/", "/manage/users"},
        {"https://evil.example/", "/manage/users"},
        {"/\\evil.example", "/manage/users"},
    };
    for (const auto &[next, location] : cases) {
        SCOPED_TRACE(next);
        // A new client each time, so that no case starts with the session of the one before.
        web_client c;
        open(&c);
        web_answer page = web_get(&c, std::string("/login?next=") + next);
        httplib::Params form = web_form_fields(page.body, "id=\"login\"");
        // next is sent in the form too, not only in the address of the page. The posted value is
        // under the visitor's control, so the check has to hold for it as well.
        web_answer a = web_post(
            &c, "/login",
            web_with(form, {{"name", MANAGER}, {"password", MANAGER_PASSWORD}, {"next", next}}));
        EXPECT_EQ(a.status, 303);
        EXPECT_EQ(a.header("Location"), location);
    }
}

TEST_F(WebSecurity, TheManagersPagesSendTheVisitorToTheLogin) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client c;
    open(&c);
    for (const char *path :
         {"/manage/users", "/manage/tags", "/manage/ledger?uid=jdoe", "/manage/report",
          "/manage/export.csv?from=2000-01-01&to=2100-01-01"}) {
        SCOPED_TRACE(path);
        web_answer a = web_get(&c, path);
        EXPECT_EQ(a.status, 303);
        // (The client hands the Location on decoded.)
        EXPECT_EQ(a.header("Location"), std::string("/login?next=") + path);
        // The ledger's own path contains jdoe, so the redirect's body may not even repeat the
        // address asked for.
        EXPECT_FALSE(has(a.body, "jdoe"));
    }
    // A change without a login is not made, whatever it carries.
    std::string before = web_books(w.db);
    web_answer login = web_get(&c, "/login");
    // The login form supplies this visitor's own token and a form key, which leaves the missing
    // login as the reason to refuse.
    httplib::Params form = web_form_fields(login.body, "id=\"login\"");
    EXPECT_EQ(web_post(&c, "/manage/ledger",
                       web_with(form, {{"action", "pay"}, {"uid", "jdoe"}, {"amount", "5"}}))
                  .status,
              303);
    // A change that is made also answers 303, so the status alone does not tell the two apart. The
    // unchanged books do.
    EXPECT_EQ(web_books(w.db), before);
}

// What each web-public choice shows without a login, and what the read
// key adds: the board with the balances, never a person's page.
TEST_F(WebSecurity, EachPublicChoiceShowsWhatItSaysAndTheReadKeyTheBoard) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    struct choice {
        const char *shows;
        bool names;    // the live list and the chart
        bool balances; // the balances
    };
    const choice choices[] = {{"board", true, true},
                              {"names", true, false},
                              {"nothing", false, false},
                              {"", true, false}};
    const std::string key = "office-0123456789abcdef";
    // As the page writes it, in the office's currency (the default pound).
    const std::string owed = sql("SELECT spent - paid FROM balance WHERE uid = 'asmith'");
    ASSERT_NE(owed[0], '-');
    const std::string debt = "-\xC2\xA3" + owed;
    for (const choice &c : choices) {
        SCOPED_TRACE(std::string("web-public ") + c.shows);
        w.shows = c.shows;
        w.extra = "web-read-key " + key + "\n";
        ASSERT_TRUE(web_start(&w));
        web_client stranger;
        open(&stranger);
        web_answer board = web_get(&stranger, "/");
        EXPECT_EQ(board.status, 200);
        EXPECT_EQ(has(board.body, "id=\"cups-office\""), c.names);
        EXPECT_EQ(has(board.body, "id=\"drinkers\""), c.names);
        EXPECT_EQ(has(board.body, "id=\"balances\""), c.balances);
        EXPECT_EQ(has(board.body, debt), c.balances) << "Alice Smith's balance";
        EXPECT_EQ(web_get(&stranger, "/now.json").status, c.names ? 200 : 403);
        // Nobody's own page without a login, whatever the choice.
        for (const char *path : {"/person?uid=jdoe", "/manage/ledger?uid=jdoe"}) {
            web_answer a = web_get(&stranger, path);
            EXPECT_EQ(a.status, 303) << path;
            EXPECT_FALSE(has(a.body, "John Doe")) << path;
        }
        std::string before = web_books(w.db);
        httplib::Params form = web_form_fields(web_get(&stranger, "/login").body, "id=\"login\"");
        EXPECT_EQ(web_post(&stranger, "/person/undo", web_with(form, {{"uid", "jdoe"}})).status,
                  303);
        EXPECT_EQ(web_books(w.db), before);
        // The read key: a link with it shows the board with the balances,
        // and the key leaves the address.
        web_client reader;
        open(&reader);
        web_answer link = web_get(&reader, "/?key=" + key);
        if (!c.balances) {
            EXPECT_EQ(link.status, 303);
            EXPECT_EQ(link.header("Location"), "/") << "the key stays out of the address";
            std::string cookie;
            for (const std::string &line : link.set_cookies())
                if (line.rfind("cuptally_read=", 0) == 0)
                    cookie = line;
            EXPECT_TRUE(has(cookie, "; HttpOnly"));
            EXPECT_TRUE(has(cookie, "; SameSite=Lax")) << "a link from a mail or a chat opens it";
            EXPECT_FALSE(has(cookie, key)) << "the cookie is not the key itself";
        }
        EXPECT_TRUE(has(web_get(&reader, "/").body, "id=\"balances\""));
        EXPECT_EQ(web_get(&reader, "/person?uid=jdoe").status, 303);
        if (!c.balances) {
            web_client wrong;
            open(&wrong);
            web_answer refused = web_get(&wrong, "/?key=office-wrong-key-0000");
            EXPECT_EQ(refused.status, 403);
            EXPECT_FALSE(has(refused.body, debt));
        }
        // A manager sees it all.
        web_client manager;
        ASSERT_NO_FATAL_FAILURE(open_as_manager(&manager));
        EXPECT_TRUE(has(web_get(&manager, "/").body, "id=\"balances\""));
        EXPECT_TRUE(has(web_get(&manager, "/person?uid=jdoe").body, "John Doe"));
        EXPECT_EQ(web_stop(&w), 0);
        web_release(&w);
    }
}

TEST_F(WebSecurity, HttpsWithTheConfiguredCertificateAndSecureCookies) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    char dir[] = "/tmp/cuptally-tls-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string cert = std::string(dir) + "/cert.pem";
    std::string key = std::string(dir) + "/key.pem";
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                          "-keyout '" +
                          key + "' -out '" + cert + "' 2>/dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    w.tls = true;
    w.extra = "web-tls-cert " + cert + "\nweb-tls-key " + key + "\n";
    ASSERT_TRUE(web_start(&w));
    web_client c;
    open(&c);
    web_answer board = web_get(&c, "/");
    EXPECT_EQ(board.status, 200);
    EXPECT_TRUE(has(board.body, "John Doe"));
    EXPECT_EQ(board.header("Strict-Transport-Security"), "max-age=31536000");
    ASSERT_EQ(web_login(&c, MANAGER, MANAGER_PASSWORD), 303);
    web_client again;
    open(&again);
    web_answer page = web_get(&again, "/login");
    web_answer login = web_post(&again, "/login",
                                web_with(web_form_fields(page.body, "id=\"login\""),
                                         {{"name", MANAGER}, {"password", MANAGER_PASSWORD}}));
    ASSERT_EQ(login.status, 303);
    for (const std::string &line : login.set_cookies()) {
        EXPECT_TRUE(has(line, "; Secure")) << line;
        EXPECT_EQ(line.rfind("__Host-cuptally_", 0), 0u) << "no other host may set it: " << line;
        EXPECT_FALSE(has(line, "Domain=")) << line;
    }
    // Cookies of the same names without the prefix, as a page over plain
    // HTTP or another host could set them, open nothing.
    web_client planted;
    open(&planted);
    planted.cookies["cuptally_session"] = again.cookies["__Host-cuptally_session"];
    EXPECT_EQ(web_get(&planted, "/manage/users").status, 303);
    EXPECT_EQ(web_get(&again, "/manage/users").status, 200);
    // Plain HTTP on the same port gets no page.
    httplib::Client plain("http://127.0.0.1:" + std::to_string(w.port));
    auto r = plain.Get("/");
    EXPECT_TRUE(!r || r->status != 200);
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

} // namespace
