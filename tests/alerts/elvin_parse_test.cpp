// The event-bus library's parsers: server URLs, subscription expressions,
// and notifications as they arrive from anyone on the bus.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bus/elvin_internal.h"

namespace {

struct url_case {
    const char *url;
    bool ok;
    const char *host;
    int port;
    bool tls;
    const char *user;     // null: none
    const char *password; // null: none
    const char *topic;
};

TEST(elvin_url, parses_the_forms_the_configuration_may_hold) {
    const url_case cases[] = {
        {"mqtt://localhost", true, "localhost", 1883, false, nullptr, nullptr, "cuptally/coffee"},
        {"mqtt://10.0.0.5:1884", true, "10.0.0.5", 1884, false, nullptr, nullptr,
         "cuptally/coffee"},
        {"mqtts://bus.example.org", true, "bus.example.org", 8883, true, nullptr, nullptr,
         "cuptally/coffee"},
        {"mqtt://kiosk:s3cr%40t:x@broker:1/office/coffee", true, "broker", 1, false, "kiosk",
         "s3cr@t:x", "office/coffee"},
        {"mqtt://kiosk@broker/", true, "broker", 1883, false, "kiosk", nullptr, "cuptally/coffee"},
        {"mqtt://[::1]:1990/t", true, "::1", 1990, false, nullptr, nullptr, "t"},
        {"mqtt://us%20er:@h", true, "h", 1883, false, "us er", "", "cuptally/coffee"},
        {"elvin://host", false},
        {"mqtt://", false},
        {"mqtt://host:0", false},
        {"mqtt://host:65536", false},
        {"mqtt://host:12ab", false},
        {"mqtt://host:", false},
        {"mqtt://@host", false},
        {"mqtt://host/a/#", false},
        {"mqtt://host/a/+/b", false},
        {"mqtt://host/a%00b", false},
        {"mqtt://host/a%zz", false},
        {"mqtt://[::1", false},
        {"MQTT://host", false},
    };
    for (const url_case &c : cases) {
        elvin_server s{};
        bool ok = elvin_url_parse(c.url, &s);
        ASSERT_EQ(ok, c.ok) << c.url;
        if (!ok)
            continue;
        EXPECT_EQ(s.host, c.host) << c.url;
        EXPECT_EQ(s.port, c.port) << c.url;
        EXPECT_EQ(s.tls, c.tls) << c.url;
        EXPECT_EQ(s.has_user, c.user != nullptr) << c.url;
        if (c.user != nullptr) {
            EXPECT_EQ(s.user, c.user) << c.url;
        }
        EXPECT_EQ(s.has_password, c.password != nullptr) << c.url;
        if (c.password != nullptr) {
            EXPECT_EQ(s.password, c.password) << c.url;
        }
        EXPECT_EQ(s.topic, c.topic) << c.url;
    }
}

TEST(elvin_url, label_never_shows_the_password) {
    elvin_server s{};
    ASSERT_TRUE(elvin_url_parse("mqtts://kiosk:hunter2@broker:8884/x", &s));
    std::string label = elvin_server_label(s);
    EXPECT_EQ(label, "mqtts://broker:8884");
    EXPECT_EQ(label.find("hunter2"), std::string::npos);
    EXPECT_EQ(label.find("kiosk"), std::string::npos);
}

TEST(elvin_expression, understands_only_conjunctions_of_require) {
    struct expression_case {
        const char *text;
        bool ok;
        std::vector<std::string> names;
    } cases[] = {
        {"require(RodadoVere) && require(TIMEOUT)", true, {"RodadoVere", "TIMEOUT"}},
        {"require(RodadoVere) && require(CANCEL)", true, {"RodadoVere", "CANCEL"}},
        {"  require( A )&&require(b_2) && require(c.d)  ", true, {"A", "b_2", "c.d"}},
        {"require(X)", true, {"X"}},
        {"", false, {}},
        {"require()", false, {}},
        {"require(A) || require(B)", false, {}},
        {"require(A) &&", false, {}},
        {"require(A) && TIMEOUT > 3", false, {}},
        {"!require(A)", false, {}},
        {"require(\"A\")", false, {}},
        {"require(A) require(B)", false, {}},
        {"Require(A)", false, {}},
        {"require(1A)", false, {}},
    };
    for (const expression_case &c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(elvin_expression_parse(c.text, &names), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(names, c.names) << c.text;
        }
    }
}

// What a reader of "RodadoVere" and "TIMEOUT" gets from each payload: the
// read's result, whether the attribute was found, and the value.
struct payload_case {
    std::string payload;
    bool decodes;
    int uid_read; // -1: not checked
    int uid_found;
    const char *uid;
    int timeout_read;
    int timeout_found;
    int32_t minutes;
};

TEST(elvin_notification, decodes_what_anyone_may_publish_without_trusting_it) {
    const std::string big(70000, 'x');
    const std::string long_uid(5000, 'u');
    const payload_case cases[] = {
        {R"({"RodadoVere":"jdoe","TIMEOUT":10})", true, 1, 1, "jdoe", 1, 1, 10},
        {R"({"RodadoVere":"jdoe"})", true, 1, 1, "jdoe", 1, 0, 0},
        {R"({"TIMEOUT":10})", true, 1, 0, nullptr, 1, 1, 10},
        {R"({"RodadoVere":"jdoe","TIMEOUT":-5})", true, 1, 1, "jdoe", 1, 1, -5},
        {R"({"RodadoVere":"jdoe","TIMEOUT":2147483647})", true, 1, 1, "jdoe", 1, 1, 2147483647},
        {R"({"RodadoVere":"jdoe","TIMEOUT":-2147483648})", true, 1, 1, "jdoe", 1, 1, INT32_MIN},
        // Wrong types and values beyond 32 bits fail the read.
        {R"({"RodadoVere":"jdoe","TIMEOUT":"10"})", true, 1, 1, "jdoe", 0, 0, 0},
        {R"({"RodadoVere":"jdoe","TIMEOUT":10.5})", true, 1, 1, "jdoe", 0, 0, 0},
        {R"({"RodadoVere":"jdoe","TIMEOUT":2147483648})", true, 1, 1, "jdoe", 0, 0, 0},
        {R"({"RodadoVere":"jdoe","TIMEOUT":-2147483649})", true, 1, 1, "jdoe", 0, 0, 0},
        // Beyond 64 bits the JSON reader refuses the whole payload.
        {R"({"RodadoVere":"jdoe","TIMEOUT":99999999999999999999999})", false},
        {R"({"RodadoVere":"jdoe","TIMEOUT":null})", true, 1, 1, "jdoe", 0, 0, 0},
        {R"({"RodadoVere":42,"TIMEOUT":10})", true, 0, 0, nullptr, 1, 1, 10},
        {R"({"RodadoVere":["jdoe"],"TIMEOUT":10})", true, 0, 0, nullptr, 1, 1, 10},
        {R"({"RodadoVere":"jd\u0000oe","TIMEOUT":10})", true, 0, 0, nullptr, 1, 1, 10},
        {R"({"RodadoVere":")" + long_uid + R"(","TIMEOUT":10})", true, 1, 1, long_uid.c_str(), 1, 1,
         10},
        // Not a notification at all: dropped before any subscription sees it.
        {R"({"RodadoVere":"a","RodadoVere":"b","TIMEOUT":1})", false},
        {R"(["RodadoVere","jdoe"])", false},
        {R"("jdoe")", false},
        {R"({"RodadoVere":"jdoe","TIMEOUT":10)", false},
        {R"({"RodadoVere":"jdoe"} trailing)", false},
        {"{\"RodadoVere\":\"\xff\xfe\",\"TIMEOUT\":10}", false},
        {std::string("\x00\x01\x02\x89PNG", 7), false},
        {"", false},
        {R"({"RodadoVere":")" + big + R"(","TIMEOUT":10})", false},
    };
    for (const payload_case &c : cases) {
        std::string shown = c.payload.substr(0, 60);
        elvin_notification_t n = elvin_notification_decode(c.payload.data(), c.payload.size());
        ASSERT_EQ(n != nullptr, c.decodes) << shown;
        if (n == nullptr)
            continue;
        elvin_error_rec error{};
        int32_t found = -1;
        char *uid = nullptr;
        EXPECT_EQ(elvin_notification_get_string(n, "RodadoVere", &found, &uid, &error), c.uid_read)
            << shown;
        if (c.uid_read) {
            EXPECT_EQ(found, c.uid_found) << shown;
            if (c.uid != nullptr) {
                EXPECT_STREQ(uid, c.uid) << shown;
            }
        } else {
            EXPECT_EQ(error.code, ELVIN_ERROR_TYPE) << shown;
        }
        int32_t minutes = -1;
        EXPECT_EQ(elvin_notification_get_int32(n, "TIMEOUT", &found, &minutes, &error),
                  c.timeout_read)
            << shown;
        if (c.timeout_read) {
            EXPECT_EQ(found, c.timeout_found) << shown;
            if (c.timeout_found) {
                EXPECT_EQ(minutes, c.minutes) << shown;
            }
        }
        EXPECT_EQ(elvin_notification_free(n, &error), 1);
    }
}

TEST(elvin_notification, encodes_the_wire_format_in_attribute_order) {
    elvin_error_rec error{};
    elvin_notification_t n = elvin_notification_alloc(nullptr, &error);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(elvin_notification_add_string(n, "RodadoVere", "jdoe", &error), 1);
    ASSERT_EQ(elvin_notification_add_int32(n, "TIMEOUT", 10, &error), 1);
    char *json = elvin_notification_encode(n);
    ASSERT_NE(json, nullptr);
    EXPECT_STREQ(json, R"({"RodadoVere":"jdoe","TIMEOUT":10})");
    free(json);
    // Text that is not UTF-8 cannot travel as JSON: the add fails, nothing is guessed.
    EXPECT_EQ(elvin_notification_add_string(n, "RodadoVere", "\xff", &error), 0);
    EXPECT_EQ(elvin_notification_free(n, &error), 1);
}

} // namespace
