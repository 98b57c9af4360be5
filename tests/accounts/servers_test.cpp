// mysql-host with one server or several: the names and ports read from it,
// and what is refused (the kiosk then says so at start-up and does not
// start).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "accounts/connection.h"
#include "platform/win_types.h"

namespace {

struct servers_case {
    const char *list;
    DWORD expected;
    const char *read; // "host:port ..." as read, port 0 when none was given
};

std::string as_read(const std::array<accounts_server, ACCOUNTS_SERVERS_MAX> &servers,
                    size_t count) {
    std::string text;
    for (size_t i = 0; i < count; i++)
        text +=
            (i ? " " : "") + std::string(servers[i].host) + ":" + std::to_string(servers[i].port);
    return text;
}

TEST(Servers, MysqlHostNamesOneServerOrSeveralInOrder) {
    const servers_case cases[] = {
        {"db", 0, "db:0"},
        {"db.example.org:3307", 0, "db.example.org:3307"},
        {"db1,db2:3307, [fd00::3]:3306 ,10.0.0.4", 0, "db1:0 db2:3307 fd00::3:3306 10.0.0.4:0"},
        {"[::1]", 0, "::1:0"},
        {"fd00::3", 0, "fd00::3:0"}, // a bare IPv6 address has no port
        {"a,b,c,d,e,f,g,h", 0, "a:0 b:0 c:0 d:0 e:0 f:0 g:0 h:0"},
        {"a,b,c,d,e,f,g,h,i", ERROR_INVALID_PARAMETER, ""}, // more than fit
        {"db1,,db2", ERROR_INVALID_PARAMETER, ""},
        {"db1,", ERROR_INVALID_PARAMETER, ""},
        {" ", ERROR_INVALID_PARAMETER, ""},
        {"db:", ERROR_INVALID_PARAMETER, ""},
        {":3306", ERROR_INVALID_PARAMETER, ""},
        {"db:0", ERROR_INVALID_PARAMETER, ""},
        {"db:65536", ERROR_INVALID_PARAMETER, ""},
        {"db:33x", ERROR_INVALID_PARAMETER, ""},
        {"db:-1", ERROR_INVALID_PARAMETER, ""},
        {"[fd00::3", ERROR_INVALID_PARAMETER, ""},
        {"[]:3306", ERROR_INVALID_PARAMETER, ""},
        {"[fd00::3]3306", ERROR_INVALID_PARAMETER, ""},
        {"[fd00::3]:", ERROR_INVALID_PARAMETER, ""},
    };
    for (const servers_case &c : cases) {
        std::array<accounts_server, ACCOUNTS_SERVERS_MAX> servers{};
        size_t count = 99;
        EXPECT_EQ(accounts_parse_servers(c.list, servers, &count), c.expected) << c.list;
        if (c.expected == 0) {
            EXPECT_EQ(as_read(servers, count), c.read) << c.list;
        }
    }
    // No mysql-host: none, and the client library's default is used.
    std::array<accounts_server, ACCOUNTS_SERVERS_MAX> servers{};
    size_t count = 99;
    EXPECT_EQ(accounts_parse_servers(nullptr, servers, &count), 0u);
    EXPECT_EQ(count, 0u);
}

} // namespace
