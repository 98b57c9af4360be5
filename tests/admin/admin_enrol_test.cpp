// enrol with a real broker: the test publishes the unknown-tag notification
// as a kiosk does, and the tool gives that tag to the user, or refuses a tag
// that someone owns.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "admin_harness.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/mosquitto_fixture.h"

namespace {

struct enrol_run {
    FILE *pipe;      // the tool's standard output and error together
    std::string out; // what it has said so far
};

bool start_enrol(const std::string &db, const std::string &args, enrol_run *run) {
    run->out.clear();
    run->pipe = popen((admin_command_line(db, args) + " < /dev/null 2>&1").c_str(), "r");
    return run->pipe != nullptr;
}

// Reads until the tool says it waits; false if it ended first. The tool
// gives up by itself at its --timeout, so this never hangs.
bool wait_until_listening(enrol_run *run) {
    char line[1024];
    while (fgets(line, sizeof line, run->pipe) != nullptr) {
        run->out += line;
        if (strstr(line, "waiting up to") != nullptr)
            return true;
    }
    return false;
}

int finish_enrol(enrol_run *run) {
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, run->pipe)) > 0)
        run->out.append(buf, n);
    int status = pclose(run->pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool publish(const mosquitto_fixture *broker, const char *topic, const char *payload) {
    return mosquitto_fixture_publish(broker, topic, payload, strlen(payload));
}

class AdminEnrol : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mosquitto_fixture_start(&broker));
        db = mariadb_create_database();
        ASSERT_FALSE(db.empty());
        ASSERT_TRUE(mariadb_exec(db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe'), "
                                     "('asmith', 'Alice', 'Smith');"
                                     "INSERT INTO tag VALUES (1002, 'asmith')"));
    }
    void TearDown() override {
        mosquitto_fixture_release(&broker);
    }
    std::string config(const std::string &url) {
        return admin_write_file("config.txt", "price 0.50\nelvin-url " + url + "\n");
    }
    mosquitto_fixture broker = {};
    std::string db;
};

TEST_F(AdminEnrol, TheNextUnknownTagAtAnyKioskGoesToTheUser) {
    enrol_run run;
    ASSERT_TRUE(start_enrol(
        db, "--config '" + config(mosquitto_fixture_url(&broker)) + "' enrol jdoe --timeout 120",
        &run));
    ASSERT_TRUE(wait_until_listening(&run)) << run.out << mosquitto_fixture_log(&broker);
    // What is not a kiosk's unknown tag is passed over: another topic, a
    // number instead of a string, an id that is no number or beyond 64 bits.
    const char *topic = "cuptally/coffee/unknown-tag";
    EXPECT_TRUE(publish(&broker, "cuptally/coffee", "{\"tag\":\"1\"}"));
    EXPECT_TRUE(publish(&broker, topic, "{\"tag\":4243}"));
    EXPECT_TRUE(publish(&broker, topic, "{\"tag\":\"12x\"}"));
    EXPECT_TRUE(publish(&broker, topic, "{\"tag\":\"18446744073709551616\"}"));
    EXPECT_TRUE(publish(&broker, topic, "not json"));
    EXPECT_TRUE(publish(&broker, topic, "{\"tag\":\"18446744073709551615\",\"kiosk\":\"hall\"}"));
    EXPECT_EQ(finish_enrol(&run), 0) << run.out;
    EXPECT_NE(run.out.find("tag 18446744073709551615 given to jdoe (John Doe)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(mariadb_query_value(db, "SELECT GROUP_CONCAT(tagid ORDER BY tagid) FROM tag "
                                      "WHERE uid = 'jdoe'"),
              "18446744073709551615");
}

TEST_F(AdminEnrol, ATagSomeoneOwnsIsRefusedOnTheKiosksOwnTopic) {
    enrol_run run;
    ASSERT_TRUE(start_enrol(
        db, "--config '" + config(mosquitto_fixture_url(&broker, "office/kiosk")) + "' enrol jdoe",
        &run));
    ASSERT_TRUE(wait_until_listening(&run)) << run.out;
    EXPECT_TRUE(publish(&broker, "office/kiosk/unknown-tag", "{\"tag\":\"1002\"}"));
    EXPECT_EQ(finish_enrol(&run), 1) << run.out;
    EXPECT_NE(run.out.find("tag 1002 already belongs to asmith (Alice Smith)"), std::string::npos)
        << run.out;
    EXPECT_EQ(mariadb_query_value(db, "SELECT GROUP_CONCAT(CONCAT(tagid, ':', uid)) FROM tag"),
              "1002:asmith");
}

// The wait may outlast the server's patience with an idle connection.
TEST_F(AdminEnrol, ATagLongAfterTheServerDroppedTheIdleConnectionIsStillGiven) {
    ASSERT_TRUE(mariadb_set_wait_timeout(1));
    enrol_run run;
    ASSERT_TRUE(start_enrol(
        db, "--config '" + config(mosquitto_fixture_url(&broker)) + "' enrol jdoe", &run));
    ASSERT_TRUE(wait_until_listening(&run)) << run.out;
    sleep(3);
    EXPECT_TRUE(publish(&broker, "cuptally/coffee/unknown-tag", "{\"tag\":\"4243\"}"));
    EXPECT_EQ(finish_enrol(&run), 0) << run.out;
    EXPECT_NE(run.out.find("tag 4243 given to jdoe (John Doe)\n"), std::string::npos) << run.out;
    EXPECT_TRUE(mariadb_set_wait_timeout(28800));
}

TEST_F(AdminEnrol, NoTagOrNoBrokerEndsAtTheTimeoutWithNothingChanged) {
    enrol_run run;
    ASSERT_TRUE(start_enrol(
        db, "--config '" + config(mosquitto_fixture_url(&broker)) + "' enrol jdoe --timeout 5",
        &run));
    EXPECT_TRUE(wait_until_listening(&run)) << run.out;
    EXPECT_EQ(finish_enrol(&run), 1);
    EXPECT_NE(run.out.find("no new tag was held to a kiosk within 5 s"), std::string::npos)
        << run.out;
    // The broker gone: the tool says so rather than that nobody held a tag.
    std::string url = mosquitto_fixture_url(&broker);
    mosquitto_fixture_stop(&broker);
    ASSERT_TRUE(start_enrol(db, "--config '" + config(url) + "' enrol jdoe --timeout 1", &run));
    EXPECT_EQ(finish_enrol(&run), 1);
    EXPECT_NE(run.out.find("could not reach the event bus within 1 s"), std::string::npos)
        << run.out;
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM tag"), "1");
}

} // namespace
