// The web page as a web application on money must be: every change needs
// the CSRF token of the visitor's own cookie and a form key that works
// once; session cookies are random, HttpOnly and SameSite=Strict; every
// answer carries the content security policy and the page has no inline
// code for it to allow; logins are limited and send nobody elsewhere; the
// managers' pages need a login; a read key closes the read-only pages; and
// HTTPS works with the configured certificate. The real page, server and
// restricted account, over HTTP.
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
// and then as the page sends it, then once more: only the fourth does
// anything, and the fifth is refused as sent already.
TEST_F(WebSecurity, EveryChangeNeedsTheTokenOfTheVisitorsCookieAndAFreshFormKey) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Taken before any case runs, and the lowest id, so the void case aims at a transaction that
    // was there at the start and not at the one the payment case adds.
    std::string payment = sql("SELECT MIN(id) FROM transaction WHERE uid = 'jdoe'");
    // The cases run in this order on the same books, and each leaves its change behind. A new or
    // moved case has to work with what the ones before it have done.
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
        {"undo", "/person?uid=jdoe", "action=\"/person/undo\"", "/person/undo", {{"uid", "jdoe"}}},
        {"retire",
         "/manage/users",
         "name=\"uid\" value=\"asmith\"",
         "/manage/users",
         {{"action", "retire"}, {"uid", "asmith"}}},
    };
    web_client manager;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&manager));
    // A second visitor, opened only to get a token that the server did issue, but for another
    // cookie. Refusing it shows that the token is tied to the cookie and not just checked for its
    // form.
    web_client other;
    open(&other);
    std::string others_token =
        web_form_fields(web_get(&other, "/login").body, "id=\"login\"").find("csrf")->second;
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded anew for each case, since the form key of the case before is already spent.
        web_answer page = web_get(&manager, c.page);
        ASSERT_EQ(page.status, 200);
        httplib::Params form = web_form_fields(page.body, c.marker);
        // Exactly csrf and once are expected. A marker that finds no form stops the test here,
        // before the lookups below use a field that is not there.
        ASSERT_EQ(form.size(), 2u) << page.body;
        // This borrows the page's own form key. The same key has to work further down, so a post
        // refused for its token must not use the key up.
        httplib::Params no_token = web_with({{"once", form.find("once")->second}}, c.fields);
        httplib::Params wrong_token =
            web_with({{"csrf", others_token}, {"once", web_random_once()}}, c.fields);
        // The token is right here, so only the missing form key can refuse it. That answers 409,
        // the same status as a key already used, while token trouble answers 403.
        httplib::Params no_once = web_with({{"csrf", form.find("csrf")->second}}, c.fields);
        // Snapshot from before the first post. One comparison after the three refusals then covers
        // them all.
        std::string before = web_books(w.db);
        EXPECT_EQ(web_post(&manager, c.action, no_token).status, 403);
        EXPECT_EQ(web_post(&manager, c.action, wrong_token).status, 403);
        EXPECT_EQ(web_post(&manager, c.action, no_once).status, 409);
        EXPECT_EQ(web_books(w.db), before) << "a refused post changed the books";
        web_answer done = web_post(&manager, c.action, web_with(form, c.fields));
        EXPECT_EQ(done.status, 303);
        std::string after = web_books(w.db);
        // Without this, a change that web_books does not show would let the comparisons for the
        // refused posts pass while proving nothing.
        EXPECT_NE(after, before) << "the page's own form changed nothing";
        // Token, key and fields are the same as in the post that just worked. Only the spent key
        // differs, so 409 is expected and not 403.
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
    // Copied now because the value is replayed after the logout. If the login set no cookie, the
    // lookup gives an empty string and the pattern below fails.
    std::string a = first.cookies["cuptally_session"];
    std::string b = second.cookies["cuptally_session"];
    // regex_match has to cover the whole value: 64 lowercase hex digits, which is 32 bytes, with
    // nothing before or after.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
    EXPECT_NE(a, b);
    // This login is posted by hand because the Set-Cookie lines are needed, and web_login hands
    // back only the status.
    web_client fresh;
    open(&fresh);
    web_answer page = web_get(&fresh, "/login");
    httplib::Params form = web_form_fields(page.body, "id=\"login\"");
    web_answer login = web_post(
        &fresh, "/login", web_with(form, {{"name", MANAGER}, {"password", MANAGER_PASSWORD}}));
    // Lines from both answers are pooled, so it does not matter whether the page or the login sets
    // which of the two cookies.
    std::vector<std::string> cookies = page.set_cookies();
    for (const std::string &line : login.set_cookies())
        cookies.push_back(line);
    int seen = 0;
    for (const std::string &line : cookies) {
        SCOPED_TRACE(line);
        // rfind from position 0 can match only at the start of the line, so this asks whether the
        // line begins with the cookie's name.
        if (line.rfind("cuptally_session=", 0) != 0 && line.rfind("cuptally_csrf=", 0) != 0)
            continue;
        seen++;
        EXPECT_TRUE(has(line, "; HttpOnly"));
        EXPECT_TRUE(has(line, "; SameSite=Strict"));
        EXPECT_TRUE(has(line, "; Path=/"));
        EXPECT_FALSE(has(line, "Secure")) << "a Secure cookie is never sent back over HTTP";
    }
    // One line for each of the two cookies. With none set, the loop would check nothing and still
    // pass.
    EXPECT_EQ(seen, 2);

    // After the logout the old cookie opens nothing.
    web_answer users = web_get(&first, "/manage/users");
    httplib::Params logout = web_form_fields(users.body, "action=\"/logout\"");
    EXPECT_EQ(web_post(&first, "/logout", logout).status, 303);
    // A new client sends the old value, so the refusal has to come from the server having ended
    // the session and not from the first client having dropped its cookie.
    web_client replay;
    open(&replay);
    replay.cookies["cuptally_session"] = a;
    EXPECT_EQ(web_get(&replay, "/manage/users").status, 303);
    // The second session belongs to the same manager and goes on: a logout ends one session, not
    // all those of the name.
    EXPECT_EQ(web_get(&second, "/manage/users").status, 200);
}

TEST_F(WebSecurity, EveryAnswerCarriesThePolicyAndNoPageNeedsInlineCode) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client c;
    // Logged in, so that the managers' paths are checked as real pages and not as redirects to the
    // login.
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&c));
    for (const char *path :
         {"/", "/person?uid=jdoe", "/login", "/manage/users", "/manage/tags",
          "/manage/ledger?uid=jdoe", "/manage/report", "/now.json", "/person?uid=nobody"}) {
        SCOPED_TRACE(path);
        web_answer a = web_get(&c, path);
        // The status is not pinned to 200, because the headers have to be on error answers as
        // well.
        EXPECT_NE(a.status, 0);
        // Compared as a whole string, so even a reordered directive fails. A change to the
        // server's policy has to be made here too.
        EXPECT_EQ(a.header("Content-Security-Policy"),
                  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                  "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; "
                  "base-uri 'none'");
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
        EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer");
        EXPECT_EQ(a.header("Cache-Control"), "no-store");
        // What the policy would block: inline scripts, handlers, style attributes.
        EXPECT_FALSE(std::regex_search(a.body, std::regex("<script(?![^>]*src=)")));
        // The whitespace before "on" is what marks an attribute: " onclick=" matches, while
        // "person=" does not. Case is ignored, as it is in HTML.
        EXPECT_FALSE(std::regex_search(a.body, std::regex("\\son[a-z]+=", std::regex::icase)));
        EXPECT_FALSE(has(a.body, "style=\""));
    }
}

TEST_F(WebSecurity, LoginAttemptsAreLimitedAndAWrongNameSaysNoMoreThanAWrongPassword) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client c;
    open(&c);
    // Four wrong passwords for a real name. The unknown name below makes the fifth failure, and
    // the attempt after that has to meet the limit.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(web_login(&c, MANAGER, "wrong password " + std::to_string(i)), 401);
    web_get(&c, "/login");
    web_answer page = web_get(&c, "/login");
    // Posted by hand because the message in the body matters here. Status and text must not tell
    // whether the name exists.
    web_answer unknown = web_post(&c, "/login",
                                  web_with(web_form_fields(page.body, "id=\"login\""),
                                           {{"name", "mallory"}, {"password", "whatever it is"}}));
    EXPECT_EQ(unknown.status, 401);
    EXPECT_TRUE(has(unknown.body, "Wrong name or password."));
    // The sixth attempt from this address is refused unchecked, the right
    // password too, and for any name.
    EXPECT_EQ(web_login(&c, MANAGER, MANAGER_PASSWORD), 429);
    EXPECT_EQ(c.cookies.count("cuptally_session"), 0u);
    // A name not tried before is refused as well, so the count belongs to the address and not to
    // the name.
    EXPECT_EQ(web_login(&c, "bob", "another password"), 429);
    // The argument is a regular expression, hence the escaped dots. A result of 0 or more counts
    // as found.
    EXPECT_GE(web_wait_line(&w, "login from 127\\.0\\.0\\.1 refused: too many attempts"), 0);
    // The log names a manager whose password was wrong, never what was
    // typed as a name that is none: it may be a password in the wrong field.
    EXPECT_GE(web_wait_line(&w, "login as alice from 127\\.0\\.0\\.1 failed"), 0);
    // Waiting for this line also makes sure that the attempt as mallory has been logged before the
    // next check looks for the name's absence.
    EXPECT_GE(web_wait_line(&w, "login with an unknown name from 127\\.0\\.0\\.1 failed"), 0);
    EXPECT_FALSE(has(web_log_text(&w), "mallory"));
    EXPECT_FALSE(has(web_log_text(&w), "bob"));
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

TEST_F(WebSecurity, AReadKeyClosesTheReadOnlyPagesAndALinkWithItOpensThem) {
    // prepare and web_start are called separately because the extra configuration line has to be
    // in w before the server starts.
    ASSERT_NO_FATAL_FAILURE(prepare());
    const std::string key = "office-0123456789abcdef";
    w.extra = "web-read-key " + key + "\n";
    ASSERT_TRUE(web_start(&w));
    web_client stranger;
    open(&stranger);
    // The last path carries a wrong key, which must get the same 403 as no key at all.
    for (const char *path : {"/", "/person?uid=jdoe", "/now.json", "/?key=office-wrong-key-0000"}) {
        SCOPED_TRACE(path);
        web_answer a = web_get(&stranger, path);
        EXPECT_EQ(a.status, 403);
        EXPECT_FALSE(has(a.body, "John Doe"));
    }
    // A change for readers needs the key as well as the token.
    web_answer login = web_get(&stranger, "/login");
    EXPECT_EQ(login.status, 200) << "managers must still reach their login";
    std::string before = web_books(w.db);
    // The form comes from this visitor's own login page, so the token is good and the 403 stands
    // for the missing read key.
    EXPECT_EQ(web_post(&stranger, "/person/undo",
                       web_with(web_form_fields(login.body, "id=\"login\""), {{"uid", "jdoe"}}))
                  .status,
              403);
    EXPECT_EQ(web_books(w.db), before);

    web_client reader;
    open(&reader);
    // The key is given once in the address. The answer sets a cookie and redirects to the same
    // address with key removed and uid kept.
    web_answer link = web_get(&reader, "/person?uid=jdoe&key=" + key);
    EXPECT_EQ(link.status, 303);
    EXPECT_EQ(link.header("Location"), "/person?uid=jdoe") << "the key stays out of the address";
    // Stays empty if no such cookie is set. The HttpOnly check then fails, so the check that the
    // key is absent cannot pass on nothing.
    std::string cookie;
    for (const std::string &line : link.set_cookies())
        if (line.rfind("cuptally_read=", 0) == 0)
            cookie = line;
    EXPECT_TRUE(has(cookie, "; HttpOnly"));
    EXPECT_TRUE(has(cookie, "; SameSite=Lax")) << "a link from a mail or a chat must open it";
    EXPECT_FALSE(has(cookie, key)) << "the cookie is not the key itself";
    // No key in the address this time: the cookie from the link is enough by itself.
    EXPECT_EQ(web_get(&reader, "/").status, 200);
    EXPECT_EQ(web_get(&reader, "/now.json").status, 200);
    // A manager reads without the key.
    web_client manager;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&manager));
    EXPECT_EQ(web_get(&manager, "/").status, 200);
}

TEST_F(WebSecurity, HttpsWithTheConfiguredCertificateAndSecureCookies) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    // A writable array, because mkdtemp puts the real name in place of the X's. It makes the
    // directory for its owner only, which keeps the private key from other users.
    char dir[] = "/tmp/cuptally-tls-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string cert = std::string(dir) + "/cert.pem";
    std::string key = std::string(dir) + "/key.pem";
    // A self-signed certificate for the loopback address. -nodes leaves the key without a
    // passphrase, so the server can load it unattended. The openssl program has to be on the path.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                          "-keyout '" +
                          key + "' -out '" + cert + "' 2>/dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    // Like the two configuration lines, this has to be set before web_start.
    w.tls = true;
    w.extra = "web-tls-cert " + cert + "\nweb-tls-key " + key + "\n";
    ASSERT_TRUE(web_start(&w));
    web_client c;
    open(&c);
    web_answer board = web_get(&c, "/");
    EXPECT_EQ(board.status, 200);
    EXPECT_TRUE(has(board.body, "John Doe"));
    // 365 days of 86400 seconds make 31536000.
    EXPECT_EQ(board.header("Strict-Transport-Security"), "max-age=31536000");
    ASSERT_EQ(web_login(&c, MANAGER, MANAGER_PASSWORD), 303);
    web_client again;
    open(&again);
    web_answer page = web_get(&again, "/login");
    web_answer login = web_post(&again, "/login",
                                web_with(web_form_fields(page.body, "id=\"login\""),
                                         {{"name", MANAGER}, {"password", MANAGER_PASSWORD}}));
    ASSERT_EQ(login.status, 303);
    // Over HTTPS each cookie the login sets must be Secure, the reverse of what the session cookie
    // test expects over HTTP.
    for (const std::string &line : login.set_cookies())
        EXPECT_TRUE(has(line, "; Secure")) << line;
    // Plain HTTP on the same port gets no page.
    httplib::Client plain("http://127.0.0.1:" + std::to_string(w.port));
    auto r = plain.Get("/");
    // No HTTP answer at all is as good as an error status, so r is tested before it is used. Only
    // a 200 fails.
    EXPECT_TRUE(!r || r->status != 200);
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

} // namespace
