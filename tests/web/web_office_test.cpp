// The office's pages beyond the bookkeeping: a drinker's private link (their
// page and nobody else's, its undo at most the latest cup, once), the audit
// row of every kind of change, written in the change's own transaction,
// managers kept on the page with the admin tool's rules, long lists in
// pages and searched, and /metrics. The real page, server and restricted
// account, over HTTP.
#include "web_test_support.h"

#include <regex>
#include <sys/wait.h>

namespace {

using WebOffice = web_test;

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The flash message of the page a change was sent back to.
std::string said_after(web_client *c, const web_answer &change) {
    if (change.status != 303)
        return "status " + std::to_string(change.status);
    web_answer page = web_get(c, change.header("Location"));
    size_t at = page.body.find("id=\"flash\"");
    if (at == std::string::npos)
        return "";
    size_t start = page.body.find('>', at) + 1;
    return page.body.substr(start, page.body.find("</p>", start) - start);
}

std::string send(web_client *c, const std::string &page, const std::string &marker,
                 const std::string &action, const httplib::Params &fields) {
    web_answer p = web_get(c, page);
    httplib::Params form = web_form_fields(p.body, marker);
    if (form.empty())
        return "no form " + marker + " on " + page;
    return said_after(c, web_post(c, action, web_with(form, fields)));
}

// Makes a new link for uid on the manager's page; the link's path.
std::string make_link(web_client *manager, const std::string &uid) {
    web_answer page = web_get(manager, "/manage/user?uid=" + uid);
    httplib::Params form = web_form_fields(page.body, "id=\"renew-link\"");
    web_answer made = web_post(manager, "/manage/link", web_with(form, {{"uid", uid}}));
    if (made.status != 303)
        return "";
    web_answer shown = web_get(manager, made.header("Location"));
    std::smatch m;
    if (!std::regex_search(shown.body, m,
                           std::regex("id=\"link\" href=\"http://[^/]+(/my/[0-9a-f]{64})\"")))
        return "";
    return m[1];
}

TEST_F(WebOffice, ADrinkersLinkShowsTheirPageAndNobodyElses) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client manager;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&manager));
    std::string link = make_link(&manager, "jdoe");
    ASSERT_FALSE(link.empty());
    // Shown once, with its QR code; afterwards only the day it was made.
    web_answer again = web_get(&manager, "/manage/user?uid=jdoe");
    EXPECT_FALSE(has(again.body, link));
    EXPECT_TRUE(has(again.body, "id=\"link-made\""));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM user_link WHERE hash LIKE '%" + link.substr(4) + "%'"), "0")
        << "the token itself is never stored";

    web_client drinker;
    open(&drinker);
    web_answer page = web_get(&drinker, link);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(has(page.body, "<h1>John Doe</h1>"));
    EXPECT_TRUE(has(page.body, "id=\"balance\">\xC2\xA3" +
                                   sql("SELECT paid - spent FROM balance WHERE uid = 'jdoe'")));
    for (const char *other : {"Alice", "Smith", "Newman", "Mustermann", "asmith"})
        EXPECT_FALSE(has(page.body, other)) << other;
    // Nothing else opens with it, nor with a token the server never made.
    EXPECT_EQ(web_get(&drinker, "/person?uid=asmith").status, 303);
    EXPECT_EQ(web_get(&drinker, "/my/" + std::string(64, 'a')).status, 404);
    EXPECT_EQ(web_get(&drinker, link + "x").status, 404);
    // A new link, and the old one opens nothing.
    std::string renewed = make_link(&manager, "jdoe");
    ASSERT_FALSE(renewed.empty());
    EXPECT_NE(renewed, link);
    EXPECT_EQ(web_get(&drinker, link).status, 404);
    EXPECT_EQ(web_get(&drinker, renewed).status, 200);
}

// Two cups a minute ago: the link's undo takes back the latest, once; the
// one before it stays a manager's, whatever a form says.
TEST_F(WebOffice, TheLinksUndoTakesBackTheLatestCupOnceAndNoOther) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_TRUE(mariadb_exec(w.db, "INSERT INTO transaction VALUES (0, NOW() - INTERVAL 30 SECOND, "
                                   "'jdoe', NULL, 0.50, NULL, 'Cuptally')"));
    ASSERT_TRUE(web_start(&w));
    std::string latest = sql("SELECT MAX(id) FROM transaction WHERE uid = 'jdoe' AND sale > 0");
    std::string earlier =
        sql("SELECT MAX(id) FROM transaction WHERE uid = 'jdoe' AND sale > 0 AND id < " + latest);
    web_client manager;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&manager));
    std::string link = make_link(&manager, "jdoe");
    ASSERT_FALSE(link.empty());
    web_client drinker;
    open(&drinker);
    web_answer page = web_get(&drinker, link);
    httplib::Params form = web_form_fields(page.body, "action=\"" + link + "\"");
    ASSERT_EQ(form.size(), 2u) << page.body;
    EXPECT_TRUE(has(page.body, "name=\"id\" value=\"" + latest + "\""));
    // The form as the page sent it, but naming the earlier cup: refused.
    std::string before = web_books(w.db);
    EXPECT_EQ(said_after(&drinker, web_post(&drinker, link,
                                            web_with(form, {{"uid", "jdoe"}, {"id", earlier}}))),
              "transaction " + earlier + " is not the latest cup of jdoe; nothing changed");
    EXPECT_EQ(web_books(w.db), before);
    form = web_form_fields(web_get(&drinker, link).body, "action=\"" + link + "\"");
    // Another user's id in the form changes nothing of theirs: the link's own.
    std::string said = said_after(
        &drinker, web_post(&drinker, link, web_with(form, {{"uid", "asmith"}, {"id", latest}})));
    EXPECT_EQ(said.rfind("undid the cup of jdoe from 0 minutes ago (transaction " + latest, 0), 0u)
        << said;
    EXPECT_EQ(sql("SELECT sale FROM transaction WHERE id = " + latest), "0.00");
    // No button now, and a form key the page made for the earlier cup
    // takes back nothing more.
    page = web_get(&drinker, link);
    EXPECT_FALSE(has(page.body, "id=\"undo\""));
    httplib::Params more = web_form_fields(page.body, "action=\"/logout\"");
    if (more.empty())
        more = web_form_fields(web_get(&drinker, "/login").body, "id=\"login\"");
    before = web_books(w.db);
    EXPECT_EQ(said_after(&drinker, web_post(&drinker, link,
                                            web_with(more, {{"uid", "jdoe"}, {"id", earlier}}))),
              "the latest cup of jdoe was taken back already; a manager takes back the ones "
              "before it");
    EXPECT_EQ(web_books(w.db), before);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM voided"), "1");
}

// Every kind of change, from the page, from a drinker's link and from the
// admin tool: one audit row each, naming who and saying what the books
// said; a refusal writes none.
TEST_F(WebOffice, EveryKindOfChangeWritesItsAuditRowAndARefusalNone) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client c;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&c));
    struct step {
        const char *name;
        const char *page;
        const char *marker;
        const char *action;
        httplib::Params fields;
        const char *what; // the start of the audit row's what; null: refused, no row
    };
    std::string cup = sql("SELECT MAX(id) FROM transaction WHERE uid = 'jdoe' AND sale > 0");
    std::vector<step> steps = {
        {"add user",
         "/manage/users",
         "id=\"add-user\"",
         "/manage/users",
         {{"action", "add"}, {"uid", "nina"}, {"first", "Nina"}, {"last", ""}},
         "added user nina (Nina)"},
        {"add a taken id",
         "/manage/users",
         "id=\"add-user\"",
         "/manage/users",
         {{"action", "add"}, {"uid", "jdoe"}, {"first", "J"}, {"last", "D"}},
         nullptr},
        {"rename",
         "/manage/user?uid=nina",
         "id=\"rename-user\"",
         "/manage/users",
         {{"action", "rename"}, {"uid", "nina"}, {"first", "Nina"}, {"last", "Novak"}},
         "renamed nina: Nina -> Nina Novak"},
        {"give a tag",
         "/manage/tags",
         "id=\"add-tag\"",
         "/manage/tags",
         {{"action", "give"}, {"tag", "4243"}, {"uid", "nina"}},
         "tag 4243 given to nina"},
        {"take it",
         "/manage/tags",
         "id=\"add-tag\"",
         "/manage/tags",
         {{"action", "remove"}, {"tag", "4243"}},
         "tag 4243 taken from nina"},
        {"payment",
         "/manage/ledger?uid=nina",
         "id=\"pay\"",
         "/manage/ledger",
         {{"action", "pay"}, {"uid", "nina"}, {"amount", "20"}},
         "nina paid £20.00"},
        {"correction",
         "/manage/ledger?uid=nina",
         "id=\"pay\"",
         "/manage/ledger",
         {{"action", "pay"}, {"uid", "nina"}, {"amount", "-0.50"}, {"note", "twice"}},
         "nina corrected by -£0.50"},
        {"a bad amount",
         "/manage/ledger?uid=nina",
         "id=\"pay\"",
         "/manage/ledger",
         {{"action", "pay"}, {"uid", "nina"}, {"amount", "0.505"}},
         nullptr},
        {"void",
         "/manage/ledger?uid=nina",
         "class=\"inline void\"",
         "/manage/ledger",
         {{"action", "void"}, {"uid", "nina"}, {"id", "@paid"}},
         "voided transaction"},
        {"undo",
         "/person?uid=jdoe",
         "action=\"/person/undo\"",
         "/person/undo",
         {{"uid", "jdoe"}, {"id", cup}},
         "undid the cup of jdoe"},
        {"retire",
         "/manage/user?uid=nina",
         "id=\"retire-user\"",
         "/manage/users",
         {{"action", "retire"}, {"uid", "nina"}},
         "retired nina (Nina Novak)"},
        {"reinstate",
         "/manage/user?uid=nina",
         "id=\"retire-user\"",
         "/manage/users",
         {{"action", "reinstate"}, {"uid", "nina"}},
         "reinstated nina (Nina Novak)"},
        {"a link",
         "/manage/user?uid=nina",
         "id=\"renew-link\"",
         "/manage/link",
         {{"uid", "nina"}},
         "made a private link for nina (Nina Novak)"},
        {"a manager",
         "/manage/managers",
         "id=\"add-manager\"",
         "/manage/managers",
         {{"action", "add"},
          {"name", "bob"},
          {"password", "bobs password"},
          {"again", "bobs password"}},
         "added manager bob"},
        {"a short password",
         "/manage/managers",
         "id=\"add-manager\"",
         "/manage/managers",
         {{"action", "add"}, {"name", "carol"}, {"password", "short"}, {"again", "short"}},
         nullptr},
        {"a manager removed",
         "/manage/managers",
         "class=\"inline remove-manager\"",
         "/manage/managers",
         {{"action", "remove"}, {"name", "bob"}},
         "removed manager bob"},
    };
    std::string paid;
    for (step &s : steps) {
        SCOPED_TRACE(s.name);
        for (auto &kv : s.fields)
            if (kv.second == "@paid")
                kv.second = paid;
        std::string rows = sql("SELECT COUNT(*) FROM audit");
        std::string said = send(&c, s.page, s.marker, s.action, s.fields);
        if (s.what == nullptr) {
            EXPECT_EQ(sql("SELECT COUNT(*) FROM audit"), rows) << said;
            continue;
        }
        EXPECT_EQ(std::stol(sql("SELECT COUNT(*) FROM audit")), std::stol(rows) + 1) << said;
        EXPECT_EQ(sql("SELECT CONCAT(actor_kind, ' ', actor) FROM audit ORDER BY id DESC LIMIT 1"),
                  "manager alice");
        std::string what = sql("SELECT what FROM audit ORDER BY id DESC LIMIT 1");
        EXPECT_EQ(what.rfind(s.what, 0), 0u) << what;
        if (std::string(s.name) == "payment")
            paid = sql("SELECT MAX(id) FROM transaction WHERE uid = 'nina'");
    }
    EXPECT_EQ(sql("SELECT GROUP_CONCAT(DISTINCT uid ORDER BY uid) FROM audit"), "jdoe,nina");
    // The drinker's link, as itself.
    ASSERT_TRUE(mariadb_exec(w.db, "INSERT INTO transaction VALUES (0, NOW(), 'bnew', NULL, 0.50, "
                                   "NULL, 'Cuptally')"));
    std::string link = make_link(&c, "bnew");
    ASSERT_FALSE(link.empty());
    web_client drinker;
    open(&drinker);
    EXPECT_EQ(
        send(&drinker, link, "action=\"" + link + "\"", link,
             {{"uid", "bnew"}, {"id", sql("SELECT MAX(id) FROM transaction WHERE uid = 'bnew'")}})
            .rfind("undid the cup of bnew", 0),
        0u);
    EXPECT_EQ(sql("SELECT CONCAT_WS(' ', actor_kind, actor, uid) FROM audit ORDER BY id DESC "
                  "LIMIT 1"),
              "link bnew bnew");
    // The admin tool, as the system's user that ran it.
    std::string command = "'" + std::string(CUPTALLY_BINARY_DIR) +
                          "/tools/admin/cuptally-admin' --socket '" + mariadb_socket() +
                          "' --user root --database " + w.db + " pay jdoe 2 >/dev/null";
    ASSERT_EQ(WEXITSTATUS(system(command.c_str())), 0);
    EXPECT_EQ(sql("SELECT CONCAT_WS(' ', actor_kind, uid, what) FROM audit ORDER BY id DESC "
                  "LIMIT 1")
                  .rfind("admin jdoe jdoe paid £2.00", 0),
              0u);
    // The audit page shows them, newest first, as text.
    web_answer audit = web_get(&c, "/manage/audit");
    EXPECT_TRUE(has(audit.body, "cuptally-admin as "));
    EXPECT_TRUE(has(audit.body, "the link of bnew"));
    EXPECT_TRUE(has(audit.body, "renamed nina: Nina -&gt; Nina Novak"));
    EXPECT_LT(audit.body.find("jdoe paid £2.00"), audit.body.find("added user nina"));
    web_answer links = web_get(&c, "/manage/audit?kind=link");
    EXPECT_TRUE(has(links.body, "the link of bnew"));
    EXPECT_FALSE(has(links.body, "added user nina"));
    EXPECT_FALSE(has(web_get(&c, "/manage/audit?uid=jdoe").body, "nina"));
}

TEST_F(WebOffice, ManagersAreKeptOnThePageByTheToolsRules) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client alice;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&alice));
    web_client elsewhere;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&elsewhere));
    struct step {
        const char *name;
        const char *marker;
        httplib::Params fields;
        const char *says;
    };
    const step steps[] = {
        {"differing passwords",
         "id=\"add-manager\"",
         {{"action", "add"}, {"name", "bob"}, {"password", "bobs password"}, {"again", "bobs"}},
         "The two passwords differ; nothing changed."},
        {"a name with a space",
         "id=\"add-manager\"",
         {{"action", "add"},
          {"name", "bob b"},
          {"password", "bobs password"},
          {"again", "bobs password"}},
         "a manager&#39;s name has 1 to 64 letters, digits, &#39;.&#39;, &#39;_&#39;, &#39;-&#39; "
         "or &#39;@&#39;"},
        {"added",
         "id=\"add-manager\"",
         {{"action", "add"},
          {"name", "bob"},
          {"password", "bobs password"},
          {"again", "bobs password"}},
         "added manager bob"},
        {"twice",
         "id=\"add-manager\"",
         {{"action", "add"},
          {"name", "bob"},
          {"password", "bobs password"},
          {"again", "bobs password"}},
         "manager bob exists already"},
        {"oneself",
         "id=\"add-manager\"",
         {{"action", "remove"}, {"name", MANAGER}},
         "You cannot remove yourself; another manager can."},
        {"a wrong password now",
         "id=\"own-password\"",
         {{"action", "password"},
          {"current", "not it"},
          {"password", "a new password"},
          {"again", "a new password"}},
         "That is not your password now; nothing changed."},
        {"changed",
         "id=\"own-password\"",
         {{"action", "password"},
          {"current", MANAGER_PASSWORD},
          {"password", "a new password"},
          {"again", "a new password"}},
         "changed the password of manager alice"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(send(&alice, "/manage/managers", s.marker, "/manage/managers", s.fields), s.says);
    }
    // Alice's other session ended with the change; this one goes on.
    EXPECT_EQ(web_get(&elsewhere, "/manage/users").status, 303);
    EXPECT_EQ(web_get(&alice, "/manage/users").status, 200);
    web_client fresh;
    open(&fresh);
    EXPECT_EQ(web_login(&fresh, MANAGER, MANAGER_PASSWORD), 401);
    EXPECT_EQ(web_login(&fresh, MANAGER, "a new password"), 303);
    // Bob logs in, and his session ends when Alice removes him.
    web_client bob;
    open(&bob);
    ASSERT_EQ(web_login(&bob, "bob", "bobs password"), 303);
    EXPECT_EQ(send(&alice, "/manage/managers", "class=\"inline remove-manager\"",
                   "/manage/managers", {{"action", "remove"}, {"name", "bob"}}),
              "removed manager bob");
    EXPECT_EQ(web_get(&bob, "/manage/users").status, 303);
    EXPECT_EQ(sql("SELECT GROUP_CONCAT(name) FROM manager"), "alice");
}

// 1000 users more: the users and tags come in pages of 50 with a search,
// a user's ledger in pages of 100, and each page stays a page.
TEST_F(WebOffice, LongListsComeInPagesAndASearchFindsOne) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_TRUE(mariadb_exec(
        w.db, "INSERT INTO user SELECT CONCAT('u', LPAD(seq, 4, '0')), CONCAT('First', seq), "
              "CONCAT('Last', seq) FROM seq_1_to_1000;"
              "INSERT INTO tag SELECT 100000 + seq, CONCAT('u', LPAD(seq, 4, '0')) FROM "
              "seq_1_to_1000;"
              "INSERT INTO transaction SELECT 0, NOW() - INTERVAL seq MINUTE, 'u0007', NULL, 0.50, "
              "NULL, 'Cuptally' FROM seq_1_to_250"));
    ASSERT_TRUE(web_start(&w));
    web_client c;
    ASSERT_NO_FATAL_FAILURE(open_as_manager(&c));
    auto rows = [](const std::string &body, const char *table) {
        size_t at = body.find(std::string("id=\"") + table + "\"");
        size_t end = body.find("</table>", at);
        if (at == std::string::npos || end == std::string::npos)
            return -1L;
        std::string part = body.substr(at, end - at);
        long n = 0;
        for (size_t p = part.find("<tr><td"); p != std::string::npos;
             p = part.find("<tr><td", p + 1))
            n++;
        return n;
    };
    web_answer first = web_get(&c, "/manage/users");
    EXPECT_EQ(rows(first.body, "users"), 50);
    EXPECT_TRUE(has(first.body, "rel=\"next\" href=\"/manage/users?q=&amp;page=2\""));
    long users = std::stol(sql("SELECT COUNT(*) FROM user"));
    long pages = (users + 49) / 50;
    web_answer last = web_get(&c, "/manage/users?page=" + std::to_string(pages));
    EXPECT_EQ(rows(last.body, "users"), users - (pages - 1) * 50);
    EXPECT_FALSE(has(last.body, "rel=\"next\""));
    web_answer found = web_get(&c, "/manage/users?q=First777");
    EXPECT_EQ(rows(found.body, "users"), 1);
    EXPECT_TRUE(has(found.body, "href=\"/manage/user?uid=u0777\""));
    EXPECT_EQ(rows(web_get(&c, "/manage/users?q=John%20Doe").body, "users"), 1);
    EXPECT_EQ(rows(web_get(&c, "/manage/users?q=%25").body, "users"), 0)
        << "a % is searched for, not a wildcard";
    EXPECT_EQ(rows(web_get(&c, "/manage/tags").body, "tags"), 50);
    EXPECT_EQ(rows(web_get(&c, "/manage/tags?q=100777").body, "tags"), 1);
    EXPECT_EQ(rows(web_get(&c, "/manage/ledger?uid=u0007").body, "history"), 100);
    EXPECT_EQ(rows(web_get(&c, "/manage/ledger?uid=u0007&page=3").body, "history"), 50);
    EXPECT_FALSE(has(web_get(&c, "/manage/ledger?uid=u0007").body, "<option"))
        << "no list of every user in the page";
}

TEST_F(WebOffice, MetricsSayTheStateInPrometheusText) {
    ASSERT_NO_FATAL_FAILURE(start());
    web_client c;
    open(&c);
    web_answer m = web_get(&c, "/metrics");
    EXPECT_EQ(m.status, 200);
    EXPECT_EQ(m.header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    EXPECT_TRUE(has(m.body, "\ncuptally_database_up 1\n"));
    EXPECT_TRUE(has(m.body, "\ncuptally_bus_connected 0\n"));
    EXPECT_TRUE(has(m.body, "\ncuptally_sales_total " +
                                sql("SELECT COUNT(*) FROM transaction WHERE sale > 0") + "\n"));
    EXPECT_TRUE(has(m.body, "cuptally_web_refusals_total{kind=\"form\"} 0\n"));
    // A forged post is counted.
    web_post(&c, "/manage/ledger", {{"action", "pay"}});
    httplib::Params form = web_form_fields(web_get(&c, "/login").body, "id=\"login\"");
    web_post(&c, "/login", web_with(form, {{"name", MANAGER}, {"password", "wrong"}}));
    m = web_get(&c, "/metrics");
    EXPECT_TRUE(has(m.body, "cuptally_web_refusals_total{kind=\"login\"} 1\n"));
    // Every line is a comment or NAME{LABELS} VALUE.
    std::regex line("(# (HELP|TYPE) .*)|([a-z_]+(\\{[a-z]+=\"[^\"]*\"\\})? [0-9.]+)");
    size_t at = 0;
    while (at < m.body.size()) {
        size_t end = m.body.find('\n', at);
        std::string one = m.body.substr(at, end - at);
        EXPECT_TRUE(std::regex_match(one, line)) << one;
        at = end + 1;
    }
}

} // namespace
