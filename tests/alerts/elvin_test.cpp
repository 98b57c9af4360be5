// The event-bus library against a real mosquitto broker: connecting, status
// events, subscriptions by content, the kiosk hearing its own notifications,
// reconnection by the library when the broker goes away and comes back, and
// every callback on the thread that runs the main loop.
#include "elvin_recorder.h"
#include "fixtures/mosquitto_fixture.h"
#include "platform/elvin_subtopic.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char *TOPIC = "cuptally/coffee";
constexpr const char *ANNOUNCE = "require(RodadoVere) && require(TIMEOUT)";
constexpr const char *WITHDRAW = "require(RodadoVere) && require(CANCEL)";

std::string status(uint32_t code) {
    return "status " + std::to_string(code);
}

class elvin_test : public ::testing::Test {
  protected:
    mosquitto_fixture broker{};
    elvin_error_t ui_error = nullptr;
    elvin_error_t loop_error = nullptr;
    elvin_client_t client = nullptr;
    std::thread loop;
    std::thread::id loop_id;
    int loop_result = -1;
    elvin_recorder rec;
    recorder_sub announce{&rec, "A"};
    recorder_sub withdraw{&rec, "W"};

    void SetUp() override {
        ASSERT_TRUE(mosquitto_fixture_start(&broker));
        ui_error = elvin_error_alloc(nullptr, nullptr);
        ASSERT_NE(ui_error, nullptr);
        client = elvin_default_init_default(ui_error);
        ASSERT_NE(client, nullptr);
        loop_error = elvin_error_alloc(client, ui_error);
        loop = std::thread([this] { loop_result = elvin_mainloop_run(client, loop_error); });
        loop_id = loop.get_id();
    }

    void TearDown() override {
        if (loop.joinable()) {
            elvin_mainloop_stop(client);
            loop.join();
        }
        EXPECT_EQ(loop_result, 1);
        mosquitto_fixture_release(&broker);
    }

    // A handle set up the way the kiosk sets up its own, connecting.
    elvin_handle_t connect(const std::string &url, elvin_recorder *r) {
        elvin_handle_t h = elvin_handle_alloc(client, ui_error);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(elvin_handle_set_idle_period(h, 5, ui_error), 1);
        EXPECT_EQ(elvin_handle_set_status_cb(h, recorder_status_cb, r, ui_error), 1);
        EXPECT_EQ(elvin_handle_append_url(h, url.c_str(), ui_error), 1);
        EXPECT_EQ(elvin_async_connect(h, recorder_connect_cb, r, ui_error), 1);
        return h;
    }

    void subscribe(elvin_handle_t h, const char *expression, recorder_sub *sub) {
        ASSERT_EQ(elvin_async_add_subscription(h, expression, nullptr, 1, recorder_notify_cb, sub,
                                               recorder_done_cb, sub, ui_error),
                  1);
    }

    int notify(elvin_handle_t h, const char *uid, const char *name, int32_t value) {
        elvin_notification_t n = elvin_notification_alloc(client, ui_error);
        EXPECT_NE(n, nullptr);
        EXPECT_EQ(elvin_notification_add_string(n, "RodadoVere", uid, ui_error), 1);
        EXPECT_EQ(elvin_notification_add_int32(n, name, value, ui_error), 1);
        int ok = elvin_async_notify(h, n, 1, nullptr, ui_error);
        EXPECT_EQ(elvin_notification_free(n, ui_error), 1);
        return ok;
    }

    void expect_callbacks_on_loop_thread() {
        std::lock_guard<std::mutex> g(rec.lock);
        for (const std::thread::id &id : rec.threads)
            EXPECT_EQ(id, loop_id);
    }
};

TEST_F(elvin_test, connects_subscribes_and_hears_its_own_announcement) {
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, TOPIC));
    elvin_handle_t h = connect(mosquitto_fixture_url(&broker), &rec);
    ASSERT_TRUE(rec.wait_for("connect 1")) << mosquitto_fixture_log(&broker);
    subscribe(h, ANNOUNCE, &announce);
    subscribe(h, WITHDRAW, &withdraw);
    ASSERT_TRUE(rec.wait_for("done 1 W"));
    ASSERT_TRUE(rec.wait_for("done 1 A"));

    ASSERT_EQ(notify(h, "jdoe", "TIMEOUT", 10), 1);
    ASSERT_EQ(notify(h, "jdoe", "CANCEL", 1), 1);
    ASSERT_TRUE(rec.wait_for(R"(note W {"RodadoVere":"jdoe","CANCEL":1})"));
    std::vector<std::string> events = rec.snapshot();
    EXPECT_EQ(events.front(), status(ELVIN_STATUS_RECONNECTING));
    EXPECT_EQ(elvin_recorder::count(events, status(ELVIN_STATUS_CONNECTION_FOUND)), 1);
    // Each subscription sees only what carries its attributes.
    EXPECT_EQ(elvin_recorder::count(events, R"(note A {"RodadoVere":"jdoe","TIMEOUT":10})"), 1);
    EXPECT_EQ(elvin_recorder::count(events, R"(note A {"RodadoVere":"jdoe","CANCEL":1})"), 0);
    EXPECT_EQ(elvin_recorder::count(events, R"(note W {"RodadoVere":"jdoe","TIMEOUT":10})"), 0);

    // The wire format, byte for byte, as other programs see it.
    ASSERT_TRUE(raw.seen.wait_for(R"(msg {"RodadoVere":"jdoe","CANCEL":1})"));
    EXPECT_EQ(raw.seen.snapshot()[1], R"(msg {"RodadoVere":"jdoe","TIMEOUT":10})");
    raw_release(&raw);
    expect_callbacks_on_loop_thread();
}

TEST_F(elvin_test, topic_comes_from_the_url_path) {
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, "office/3"));
    elvin_handle_t h = connect(mosquitto_fixture_url(&broker, "office/3"), &rec);
    ASSERT_TRUE(rec.wait_for("connect 1"));
    subscribe(h, ANNOUNCE, &announce);
    ASSERT_TRUE(rec.wait_for("done 1 A"));
    ASSERT_TRUE(mosquitto_fixture_publish(&broker, TOPIC, R"({"RodadoVere":"x","TIMEOUT":1})", 31));
    ASSERT_EQ(notify(h, "jdoe", "TIMEOUT", 10), 1);
    ASSERT_TRUE(raw.seen.wait_for(R"(msg {"RodadoVere":"jdoe","TIMEOUT":10})"));
    ASSERT_TRUE(rec.wait_for(R"(note A {"RodadoVere":"jdoe","TIMEOUT":10})"));
    EXPECT_EQ(elvin_recorder::count(rec.snapshot(), R"(note A {"RodadoVere":"x","TIMEOUT":1})"), 0);
    raw_release(&raw);
}

TEST_F(elvin_test, expression_not_understood_fails_its_completion_only) {
    elvin_handle_t h = connect(mosquitto_fixture_url(&broker), &rec);
    ASSERT_TRUE(rec.wait_for("connect 1"));
    recorder_sub bad1{&rec, "B1"}, bad2{&rec, "B2"}, bad3{&rec, "B3"};
    subscribe(h, "require(RodadoVere) || require(TIMEOUT)", &bad1);
    subscribe(h, "TIMEOUT > 5", &bad2);
    subscribe(h, "", &bad3);
    subscribe(h, ANNOUNCE, &announce);
    ASSERT_TRUE(rec.wait_for("done 1 A"));
    ASSERT_TRUE(rec.wait_for("done 0 B1"));
    ASSERT_TRUE(rec.wait_for("done 0 B2"));
    ASSERT_TRUE(rec.wait_for("done 0 B3"));
    // A failed subscription never matches anything.
    ASSERT_EQ(notify(h, "jdoe", "TIMEOUT", 10), 1);
    ASSERT_TRUE(rec.wait_for(R"(note A {"RodadoVere":"jdoe","TIMEOUT":10})"));
    for (const std::string &e : rec.snapshot())
        EXPECT_EQ(e.rfind("note B", 0), std::string::npos) << e;
}

TEST_F(elvin_test, bad_payloads_are_dropped_and_later_ones_still_arrive) {
    elvin_handle_t h = connect(mosquitto_fixture_url(&broker), &rec);
    ASSERT_TRUE(rec.wait_for("connect 1"));
    subscribe(h, ANNOUNCE, &announce);
    ASSERT_TRUE(rec.wait_for("done 1 A"));
    const std::string bad[] = {
        "not json",
        "{",
        "[1,2]",
        "\"RodadoVere\"",
        std::string("\x00\xff\x10\x80", 4),
        "{\"RodadoVere\":\"\xc3\x28\",\"TIMEOUT\":1}",
        std::string(200000, '{'),
        R"({"RodadoVere":"a","TIMEOUT":1,"TIMEOUT":2})",
    };
    for (const std::string &payload : bad)
        ASSERT_TRUE(mosquitto_fixture_publish(&broker, TOPIC, payload.data(), payload.size()));
    const std::string good = R"({"RodadoVere":"ok","TIMEOUT":3})";
    ASSERT_TRUE(mosquitto_fixture_publish(&broker, TOPIC, good.data(), good.size()));
    ASSERT_TRUE(rec.wait_for("note A " + good));
    int notes = 0;
    for (const std::string &e : rec.snapshot())
        notes += e.rfind("note", 0) == 0;
    EXPECT_EQ(notes, 1);
}

TEST_F(elvin_test, reconnects_after_the_broker_restarts_and_subscribes_again) {
    elvin_handle_t h = connect(mosquitto_fixture_url(&broker), &rec);
    ASSERT_TRUE(rec.wait_for("connect 1"));
    subscribe(h, ANNOUNCE, &announce);
    ASSERT_TRUE(rec.wait_for("done 1 A"));
    rec.clear();

    mosquitto_fixture_stop(&broker);
    ASSERT_TRUE(rec.wait_for(status(ELVIN_STATUS_CONNECTION_LOST)));
    // While the broker is away the library keeps trying, with pauses.
    ASSERT_TRUE(rec.wait_for(status(ELVIN_STATUS_RECONNECTING)));
    // Sent while away: QoS 1 keeps it until the broker is back.
    ASSERT_EQ(notify(h, "away", "TIMEOUT", 2), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    int tries = elvin_recorder::count(rec.snapshot(), status(ELVIN_STATUS_RECONNECTING));
    EXPECT_GE(tries, 1);
    EXPECT_LE(tries, 3);

    ASSERT_TRUE(mosquitto_fixture_start(&broker));
    ASSERT_TRUE(rec.wait_for(status(ELVIN_STATUS_CONNECTION_FOUND), 15000));
    ASSERT_TRUE(rec.wait_for(R"(note A {"RodadoVere":"away","TIMEOUT":2})"));
    ASSERT_EQ(notify(h, "back", "TIMEOUT", 4), 1);
    ASSERT_TRUE(rec.wait_for(R"(note A {"RodadoVere":"back","TIMEOUT":4})"));

    std::vector<std::string> events = rec.snapshot();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], status(ELVIN_STATUS_CONNECTION_LOST));
    size_t i = 1;
    while (i < events.size() && events[i] == status(ELVIN_STATUS_RECONNECTING))
        i++;
    EXPECT_GT(i, 1u);
    ASSERT_LT(i, events.size());
    EXPECT_EQ(events[i], status(ELVIN_STATUS_CONNECTION_FOUND));
    // The connect callback belongs to the first connection only.
    EXPECT_EQ(elvin_recorder::count(events, "connect 1"), 0);
    expect_callbacks_on_loop_thread();
}

TEST_F(elvin_test, broker_down_at_start_is_waited_for) {
    mosquitto_fixture_stop(&broker);
    elvin_handle_t h = connect(mosquitto_fixture_url(&broker), &rec);
    ASSERT_TRUE(rec.wait_for(status(ELVIN_STATUS_RECONNECTING)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(elvin_recorder::count(rec.snapshot(), "connect 1"), 0);
    ASSERT_TRUE(mosquitto_fixture_start(&broker));
    ASSERT_TRUE(rec.wait_for("connect 1", 15000));
    subscribe(h, ANNOUNCE, &announce);
    ASSERT_TRUE(rec.wait_for("done 1 A"));
}

TEST_F(elvin_test, two_handles_hear_each_other) {
    elvin_recorder other;
    recorder_sub other_announce{&other, "A"};
    elvin_handle_t h1 = connect(mosquitto_fixture_url(&broker), &rec);
    elvin_handle_t h2 = connect(mosquitto_fixture_url(&broker), &other);
    ASSERT_TRUE(rec.wait_for("connect 1"));
    ASSERT_TRUE(other.wait_for("connect 1"));
    subscribe(h1, ANNOUNCE, &announce);
    subscribe(h2, ANNOUNCE, &other_announce);
    ASSERT_TRUE(rec.wait_for("done 1 A"));
    ASSERT_TRUE(other.wait_for("done 1 A"));
    ASSERT_EQ(notify(h1, "one", "TIMEOUT", 1), 1);
    ASSERT_EQ(notify(h2, "two", "TIMEOUT", 2), 1);
    for (elvin_recorder *r : {&rec, &other}) {
        ASSERT_TRUE(r->wait_for(R"(note A {"RodadoVere":"one","TIMEOUT":1})"));
        ASSERT_TRUE(r->wait_for(R"(note A {"RodadoVere":"two","TIMEOUT":2})"));
    }
}

TEST_F(elvin_test, refused_credentials_fail_the_first_connect) {
    mosquitto_fixture closed{};
    closed.closed = true;
    ASSERT_TRUE(mosquitto_fixture_start(&closed));
    connect("mqtt://kiosk:wrong@127.0.0.1:" + std::to_string(closed.port), &rec);
    EXPECT_TRUE(rec.wait_for("connect 0"));
    EXPECT_TRUE(rec.wait_for(status(ELVIN_STATUS_CONNECTION_FAILED)));
    mosquitto_fixture_release(&closed);
}

TEST_F(elvin_test, scope_without_a_discovery_daemon_says_so_and_uses_the_url) {
    elvin_handle_t h = elvin_handle_alloc(client, ui_error);
    ASSERT_EQ(elvin_handle_set_status_cb(h, recorder_status_cb, &rec, ui_error), 1);
    ASSERT_EQ(elvin_handle_set_discovery_scope(h, "cuptally-test-scope", ui_error), 1);
    ASSERT_EQ(elvin_handle_append_url(h, mosquitto_fixture_url(&broker).c_str(), ui_error), 1);
    ASSERT_EQ(elvin_async_connect(h, recorder_connect_cb, &rec, ui_error), 1);
    ASSERT_TRUE(rec.wait_for("connect 1"));
    if (access("/run/avahi-daemon/socket", F_OK) != 0) {
        EXPECT_EQ(elvin_recorder::count(rec.snapshot(), status(ELVIN_STATUS_NO_DISCOVERY)), 1);
    }
}

// A private DNS-SD daemon: a D-Bus bus of its own in a temp directory, and
// avahi-daemon in a mount namespace whose /run is its own (the daemon's
// socket and PID file live there, and a machine's real daemon is never
// disturbed). Needs root and the avahi-daemon, avahi-utils and dbus
// packages; where the machine cannot host one, the test says so and skips.
struct private_avahi {
    std::string dir;
    std::vector<pid_t> pids; // dbus-daemon, avahi-daemon, avahi-publish
};

bool have_program(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Runs script under /bin/sh with standard output and error in log.
pid_t spawn_shell(const std::string &script, const std::string &log) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec in a threaded process.
        dup2(fd, 1);
        dup2(fd, 2);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fd);
    return pid;
}

bool wait_for_text(const std::string &path, const std::string &text, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        std::ifstream in(path);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (all.find(text) != std::string::npos)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

void avahi_stop(private_avahi *a) {
    for (auto it = a->pids.rbegin(); it != a->pids.rend(); ++it) {
        kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    a->pids.clear();
    if (!a->dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(a->dir, ignored);
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Starts the daemons and advertises the broker at port as instance under
// the subtype _scope; "" when it worked, else why the machine cannot.
std::string avahi_start(private_avahi *a, const std::string &instance, const std::string &scope,
                        int port) {
    if (geteuid() != 0)
        return "needs root for the daemon's own /run";
    for (const char *p : {"dbus-daemon", "avahi-daemon", "avahi-publish", "unshare"})
        if (!have_program(p))
            return std::string("no ") + p;
    char tmpl[] = "/tmp/cuptally-avahi.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return "no temp directory";
    a->dir = tmpl;
    // The daemon's own calls get their replies only with eavesdropping allowed.
    std::ofstream(a->dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
        << "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig><type>system</type><listen>unix:path=" << a->dir << "/bus</listen>"
        << "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
        << "<allow own=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        << "<allow eavesdrop=\"true\"/></policy></busconfig>\n";
    // Loopback only: nothing goes out on the machine's network, and the
    // broker (on 127.0.0.1) is the one address found.
    std::ofstream(a->dir + "/avahi.conf")
        << "[server]\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
        << "[wide-area]\nenable-wide-area=no\n";
    std::string bus = "unix:path=" + a->dir + "/bus";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    a->pids.push_back(spawn_shell("exec dbus-daemon --nofork --config-file=" + a->dir + "/bus.conf",
                                  a->dir + "/dbus.log"));
    for (int i = 0; i < 100 && access((a->dir + "/bus").c_str(), F_OK) != 0; i++)
        usleep(50 * 1000);
    a->pids.push_back(spawn_shell("exec unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir "
                                  "/run/avahi-daemon && echo mounted"
                                  " && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits"
                                  " -f " +
                                      a->dir + "/avahi.conf'",
                                  a->dir + "/avahi.log"));
    if (!wait_for_text(a->dir + "/avahi.log", "mounted", 5000))
        return "no mount namespace of its own";
    if (!wait_for_text(a->dir + "/avahi.log", "Server startup complete", 10000)) {
        ADD_FAILURE() << "avahi-daemon did not start";
        return "avahi-daemon did not start";
    }
    a->pids.push_back(spawn_shell("exec avahi-publish -s " + instance + " _mqtt._tcp " +
                                      std::to_string(port) + " --subtype _" + scope +
                                      "._sub._mqtt._tcp",
                                  a->dir + "/publish.log"));
    if (!wait_for_text(a->dir + "/publish.log", "Established", 10000)) {
        ADD_FAILURE() << "avahi-publish did not establish the service";
        return "avahi-publish failed";
    }
    return "";
}

bool library_mapped(const char *name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

// The discovery library is loaded only by a handle with a scope, and then
// finds a broker advertised under the scope's subtype whatever its
// instance is called: the handle has no URL, so connecting proves it.
TEST_F(elvin_test, a_scope_finds_its_broker_by_subtype_with_the_library_loaded_for_it) {
    bool mapped_before = library_mapped("libavahi-client");
    connect(mosquitto_fixture_url(&broker), &rec);
    ASSERT_TRUE(rec.wait_for("connect 1"));
    if (!mapped_before) {
        EXPECT_FALSE(library_mapped("libavahi-client"));
    }

#if defined(__SANITIZE_THREAD__)
    // libdbus's own locks, taken in both orders inside the library, trip the
    // thread sanitizer's lock-order check; the other builds run the rest.
    GTEST_SKIP() << "libdbus under ThreadSanitizer";
#endif
    private_avahi avahi;
    std::string why = avahi_start(&avahi, "cuptally-test-broker", "cuptally-test", broker.port);
    if (!why.empty()) {
        avahi_stop(&avahi);
        GTEST_SKIP() << "no private DNS-SD daemon here: " << why;
    }
    elvin_recorder found;
    elvin_handle_t h = elvin_handle_alloc(client, ui_error);
    ASSERT_EQ(elvin_handle_set_status_cb(h, recorder_status_cb, &found, ui_error), 1);
    ASSERT_EQ(elvin_handle_set_discovery_scope(h, "cuptally-test", ui_error), 1);
    ASSERT_EQ(elvin_async_connect(h, recorder_connect_cb, &found, ui_error), 1);
    // Discovery, and a connect attempt per address found, on a loaded machine.
    bool connected = found.wait_for("connect 1", 30000);
    avahi_stop(&avahi);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(library_mapped("libavahi-client"));
    EXPECT_EQ(elvin_recorder::count(found.snapshot(), status(ELVIN_STATUS_NO_DISCOVERY)), 0);
}

// A status kept by the broker (retained) reaches a listener that subscribes
// only later, on a topic beside the announcements that a handle listens to
// with a wildcard level; the announcements' topic itself it does not hear.
TEST_F(elvin_test, a_retained_status_reaches_a_later_listener_of_the_subtopic) {
    elvin_handle_t kiosk = elvin_handle_alloc(client, ui_error);
    ASSERT_NE(kiosk, nullptr);
    elvin_notification_t offline = elvin_notification_alloc(client, ui_error);
    ASSERT_EQ(elvin_notification_add_string(offline, "kiosk", "k1", ui_error), 1);
    ASSERT_EQ(elvin_notification_add_string(offline, "state", "offline", ui_error), 1);
    ASSERT_EQ(elvin_handle_set_will(kiosk, "/kiosk/k1", offline, ui_error), 1);
    ASSERT_EQ(elvin_handle_set_status_cb(kiosk, recorder_status_cb, &rec, ui_error), 1);
    ASSERT_EQ(elvin_handle_append_url(kiosk, mosquitto_fixture_url(&broker).c_str(), ui_error), 1);
    ASSERT_EQ(elvin_async_connect(kiosk, recorder_connect_cb, &rec, ui_error), 1);
    ASSERT_TRUE(rec.wait_for("connect 1"));
    elvin_notification_t online = elvin_notification_alloc(client, ui_error);
    ASSERT_EQ(elvin_notification_add_string(online, "kiosk", "k1", ui_error), 1);
    ASSERT_EQ(elvin_notification_add_string(online, "state", "online", ui_error), 1);
    ASSERT_EQ(elvin_notify_retained(kiosk, "/kiosk/k1", online, ui_error), 1);
    raw_subscriber raw;
    ASSERT_TRUE(raw_subscribe(&raw, broker.port, "cuptally/coffee/kiosk/k1"));
    ASSERT_TRUE(raw.seen.wait_for(R"(msg {"kiosk":"k1","state":"online"})"));
    raw_release(&raw);

    elvin_recorder heard;
    recorder_sub statuses{&heard, "S"};
    elvin_handle_t listener = elvin_handle_alloc(client, ui_error);
    ASSERT_EQ(elvin_handle_listen_subtopic(listener, "/kiosk/+", ui_error), 1);
    ASSERT_EQ(elvin_handle_append_url(listener, mosquitto_fixture_url(&broker).c_str(), ui_error),
              1);
    ASSERT_EQ(elvin_async_connect(listener, recorder_connect_cb, &heard, ui_error), 1);
    ASSERT_EQ(elvin_async_add_subscription(listener, "require(kiosk)", nullptr, 1,
                                           recorder_notify_cb, &statuses, recorder_done_cb,
                                           &statuses, ui_error),
              1);
    ASSERT_TRUE(heard.wait_for(R"(note S {"kiosk":"k1","state":"online"})"));
    // An announcement on the topic itself is not for it.
    const std::string stray = R"({"kiosk":"x","TIMEOUT":1})";
    ASSERT_TRUE(mosquitto_fixture_publish(&broker, TOPIC, stray.data(), stray.size()));
    ASSERT_EQ(notify(kiosk, "jdoe", "TIMEOUT", 10), 1);
    ASSERT_EQ(elvin_notify_retained(kiosk, "/kiosk/k1", offline, ui_error), 1);
    ASSERT_TRUE(heard.wait_for(R"(note S {"kiosk":"k1","state":"offline"})"));
    EXPECT_EQ(elvin_recorder::count(heard.snapshot(), R"(note S {"kiosk":"x","TIMEOUT":1})"), 0);
    elvin_notification_free(online, ui_error);
    elvin_notification_free(offline, ui_error);
}

TEST(elvin_calls, subtopic_suffixes_are_names_and_only_a_listener_may_use_a_level_wildcard) {
    elvin_error_t error = elvin_error_alloc(nullptr, nullptr);
    elvin_client_t client = elvin_default_init_default(error);
    ASSERT_NE(client, nullptr);
    elvin_handle_t h = elvin_handle_alloc(client, error);
    elvin_notification_t n = elvin_notification_alloc(client, error);
    ASSERT_EQ(elvin_notification_add_string(n, "kiosk", "k1", error), 1);
    struct suffix_case {
        const char *suffix;
        int listen; // elvin_handle_listen_subtopic
        int will;   // elvin_handle_set_will (and so any notice)
    };
    const suffix_case cases[] = {
        {"/kiosk/k1", 1, 1}, {"/kiosk/+", 1, 0}, {"/+/status", 1, 0}, {"/kiosk/a+", 0, 0},
        {"/kiosk/#", 0, 0},  {"kiosk", 0, 0},    {"", 0, 0},
    };
    for (const suffix_case &c : cases) {
        SCOPED_TRACE(c.suffix);
        EXPECT_EQ(elvin_handle_listen_subtopic(h, c.suffix, error), c.listen);
        EXPECT_EQ(elvin_handle_set_will(h, c.suffix, n, error), c.will);
    }
    elvin_notification_free(n, error);
    EXPECT_EQ(elvin_client_free(client), 1);
    EXPECT_EQ(elvin_error_free(error), 1);
}

TEST(elvin_calls, refuse_bad_arguments) {
    elvin_error_t error = elvin_error_alloc(nullptr, nullptr);
    ASSERT_NE(error, nullptr);
    elvin_client_t client = elvin_default_init_default(error);
    ASSERT_NE(client, nullptr);
    elvin_handle_t h = elvin_handle_alloc(client, error);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(elvin_handle_append_url(h, "http://example.org", error), 0);
    EXPECT_EQ(error->code, ELVIN_ERROR_URL);
    EXPECT_EQ(elvin_handle_set_idle_period(h, 0, error), 0);
    EXPECT_EQ(elvin_handle_set_discovery_scope(h, "", error), 0);
    EXPECT_EQ(elvin_handle_set_discovery_scope(h, "office", error), 1);
    EXPECT_EQ(elvin_async_connect(nullptr, recorder_connect_cb, nullptr, error), 0);
    EXPECT_EQ(elvin_notification_free(nullptr, error), 0);
    EXPECT_EQ(elvin_mainloop_run(nullptr, error), 0);
    EXPECT_EQ(elvin_error_free(error), 1);
}

} // namespace
