// The bus across offices: two mosquitto brokers, office B's bridged to
// office A's with the tree's own bridge configuration
// (packaging/mosquitto-bridge.conf, its address set to A's broker), and a
// real kiosk on each broker over one ledger. A drinker greeted at either
// kiosk is listed by the other; with the link between the brokers down each
// office goes on alone, and once it is back the bridge passes announcements
// again by itself.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"

namespace {

// The shipped bridge configuration, to the broker on that port.
std::string bridge_to(int port) {
    std::ifstream in(std::string(CUPTALLY_SOURCE_DIR) + "/packaging/mosquitto-bridge.conf");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = std::regex_replace(text.str(), std::regex("\naddress [^\n]*"),
                                          "\naddress 127.0.0.1:" + std::to_string(port));
    // A link that comes back quickly enough for a test.
    return std::regex_replace(conf, std::regex("\nrestart_timeout [^\n]*"),
                              "\nrestart_timeout 1 2");
}

class E2eBridge : public ::testing::Test {
  protected:
    kiosk a, b;
    void TearDown() override {
        if (HasFailure()) {
            fprintf(stderr, "kiosk A:\n%s", kiosk_log(&a).c_str());
            fprintf(stderr, "kiosk B:\n%s", kiosk_log(&b).c_str());
            std::ifstream log(b.broker.dir + "/mosquitto.log");
            std::stringstream text;
            text << log.rdbuf();
            fprintf(stderr, "broker B's log:\n%s", text.str().c_str());
        }
        kiosk_release(&a);
        kiosk_release(&b);
    }
    // A drinker announced on the bus, listed: the kiosk with nobody at its
    // own reader plays Exclam.wav for them.
    long listed(kiosk *k, size_t from) {
        return kiosk_wait_line(k, "^sound: \\\\Windows\\\\Exclam\\.wav$", from);
    }
};

TEST_F(E2eBridge, KiosksOnEitherBrokerListEachOthersDrinkers) {
    ASSERT_TRUE(kiosk_prepare(&a));
    ASSERT_TRUE(kiosk_make_root(&b));
    b.db = a.db;
    ASSERT_TRUE(mosquitto_fixture_start(&a.broker));
    b.broker.extra = bridge_to(a.broker.port);
    ASSERT_TRUE(mosquitto_fixture_start(&b.broker));
    ASSERT_TRUE(kiosk_sim_start(&b));
    kiosk_write_config(&a, kiosk_config(&a));
    kiosk_write_config(&b, kiosk_config(&b));
    ASSERT_TRUE(kiosk_start(&a));
    ASSERT_TRUE(kiosk_start(&b));
    ASSERT_TRUE(kiosk_wait_ready(&a));
    ASSERT_TRUE(kiosk_wait_ready(&b));
    kiosk_listener on_a, on_b;
    ASSERT_TRUE(kiosk_listen(&a, &on_a));
    ASSERT_TRUE(kiosk_listen(&b, &on_b));

    // The kiosks' announcements, with the names they greeted.
    const char *const BNEW =
        "{\"RodadoVere\":\"bnew\",\"TIMEOUT\":10,\"FIRST\":\"Bob\",\"LAST\":\"Newman\"}";
    // Greeted at A: announced on A's broker, passed to B's, listed by B.
    size_t mark_b = kiosk_mark(&b);
    ASSERT_TRUE(kiosk_sim(&a, "add 1001"));
    EXPECT_TRUE(kiosk_wait_payload(
        &on_b, "{\"RodadoVere\":\"jdoe\",\"TIMEOUT\":10,\"FIRST\":\"John\",\"LAST\":\"Doe\"}"));
    EXPECT_GE(listed(&b, mark_b), 0) << "B did not list A's drinker";
    // And the other way.
    size_t mark_a = kiosk_mark(&a);
    ASSERT_TRUE(kiosk_sim(&a, "remove 1001"));
    ASSERT_TRUE(kiosk_sim(&b, "add 1002"));
    EXPECT_TRUE(kiosk_wait_payload(
        &on_a,
        "{\"RodadoVere\":\"asmith\",\"TIMEOUT\":10,\"FIRST\":\"Alice\",\"LAST\":\"Smith\"}"));
    EXPECT_GE(listed(&a, mark_a), 0) << "A did not list B's drinker";

    // The link is down (A's broker gone): B's office goes on alone.
    mosquitto_fixture_stop(&a.broker);
    ASSERT_TRUE(kiosk_sim(&b, "remove 1002"));
    ASSERT_TRUE(kiosk_sim(&b, "add 1003"));
    EXPECT_TRUE(kiosk_wait_payload(&on_b, BNEW));
    // Back: the bridge and kiosk A connect again by themselves, and B's
    // next drinker reaches A.
    ASSERT_TRUE(mosquitto_fixture_start(&a.broker));
    kiosk_unlisten(&on_a);
    kiosk_listener again;
    ASSERT_TRUE(kiosk_listen(&a, &again));
    ASSERT_GE(kiosk_wait_line(&a, "^status: Elvin: connected$", mark_a), 0);
    bool passed = false;
    for (int attempt = 0; attempt < 10 && !passed; attempt++) {
        // Until the bridge is back, an announcement stays in B's office;
        // the drinker leaves and comes again to be announced again.
        size_t mark = kiosk_mark(&b);
        ASSERT_TRUE(kiosk_sim(&b, "remove 1003"));
        ASSERT_GE(kiosk_wait_line(&b, "^status: removed: bnew ", mark), 0);
        ASSERT_TRUE(kiosk_sim(&b, "add 1003"));
        passed = kiosk_wait_payload(&again, BNEW, 3000);
    }
    EXPECT_TRUE(passed) << "the bridge did not come back";
    kiosk_unlisten(&again);
    kiosk_unlisten(&on_b);
    EXPECT_EQ(kiosk_stop(&a), 0);
    EXPECT_EQ(kiosk_stop(&b), 0);
}

} // namespace
