// cuptally-bus and the broker's password, against a broker that takes one
// account only: the password from a file; one in the URL still works, with a
// warning, and is gone from the process's arguments once read; what cannot
// work is refused before connecting; the password never shows in the
// tool's messages.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixtures/mosquitto_fixture.h"

extern char **environ;

namespace {

constexpr const char *TOOL = CUPTALLY_BINARY_DIR "/tools/bus/cuptally-bus";
constexpr const char *PASSWORD = "pa55w@rd";
constexpr const char *PASSWORD_ESCAPED = "pa55w%40rd";

std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

class bus_tool_test : public ::testing::Test {
  protected:
    mosquitto_fixture broker{};
    std::string dir;

    void SetUp() override {
        broker.user = "kiosk";
        broker.password = PASSWORD;
        ASSERT_TRUE(mosquitto_fixture_start(&broker));
        char tmpl[] = "/tmp/cuptally-bus-tool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        mosquitto_fixture_release(&broker);
    }

    std::string url(const std::string &credentials) {
        return "mqtt://" + credentials + "127.0.0.1:" + std::to_string(broker.port) +
               "/cuptally/coffee";
    }

    std::string file(const std::string &name, const std::string &text, mode_t mode = 0600) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    }

    // Starts the tool with standard output and error in files of their own.
    pid_t spawn(const std::vector<std::string> &args, const std::string &name) {
        std::vector<std::string> all = {TOOL};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string out = dir + "/" + name + ".out", err = dir + "/" + name + ".err";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = -1;
        if (posix_spawn(&pid, TOOL, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // The exit status, or -1 when it did not end within 20 s (then killed).
    static int wait_exit(pid_t pid) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    struct result {
        int status;
        std::string err;
    };

    result run(const std::vector<std::string> &args) {
        pid_t pid = spawn(args, "run");
        if (pid < 0)
            return {-1, ""};
        int status = wait_exit(pid);
        return {status, slurp(dir + "/run.err")};
    }
};

TEST_F(bus_tool_test, the_password_comes_from_a_file_or_with_a_warning_from_the_url) {
    std::string good = file("good", std::string(PASSWORD) + "\n");
    std::string open_to_all = file("open", std::string(PASSWORD) + "\r\n", 0644);
    std::string wrong = file("wrong", "guess\n");
    std::string missing = dir + "/missing";
    // Neither is cut into a shorter password: the first would log in with its
    // first 1023 characters, the second with what comes before the NUL.
    std::string too_long = file("long", std::string(PASSWORD) + std::string(2000, 'x') + "\n");
    std::string with_nul = file("nul", std::string(PASSWORD) + std::string(1, '\0') + "x\n");
    const std::string warning_url = "warning: a password in --url";
    const std::string warning_file = "warning: other users can read";
    struct tool_case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string warning; // expected on standard error; "" for none at all
    } cases[] = {
        {"from a file", {"--url", url("kiosk@"), "--password-file", good}, 0, ""},
        {"options in either order", {"--password-file", good, "--url", url("kiosk@")}, 0, ""},
        {"in the url",
         {"--url", url(std::string("kiosk:") + PASSWORD_ESCAPED + "@")},
         0,
         warning_url},
        {"a file others can read",
         {"--url", url("kiosk@"), "--password-file", open_to_all},
         0,
         warning_file},
        {"the wrong one", {"--url", url("kiosk@"), "--password-file", wrong}, 1, "?"},
        {"none", {"--url", url("kiosk@")}, 1, "?"},
        {"a file without a user", {"--url", url(""), "--password-file", good}, 2, "?"},
        {"both", {"--url", url("kiosk:x@"), "--password-file", good}, 2, warning_url},
        {"a missing file", {"--url", url("kiosk@"), "--password-file", missing}, 2, "?"},
        {"a first line too long",
         {"--url", url("kiosk@"), "--password-file", too_long},
         2,
         "longer than a password may be"},
        {"a NUL byte in the first line",
         {"--url", url("kiosk@"), "--password-file", with_nul},
         2,
         "holds a NUL byte"},
        {"a file option without a file", {"--url", url("kiosk@"), "--password-file"}, 2, "?"},
    };
    for (const tool_case &c : cases) {
        std::vector<std::string> args = c.args;
        if (c.name != std::string("a file option without a file")) {
            args.push_back("announce");
            args.push_back("jdoe");
        }
        result r = run(args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err, "") << c.name;
        } else if (c.warning != "?") {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.name << "\n" << r.err;
        }
        EXPECT_EQ(r.err.find("pa55"), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST_F(bus_tool_test, listen_logs_in_and_a_password_in_the_url_leaves_the_arguments) {
    std::string listen_url = url(std::string("kiosk:") + PASSWORD_ESCAPED + "@");
    pid_t listener = spawn({"--url", listen_url, "listen"}, "listen");
    ASSERT_GT(listener, 0);
    // What ps shows of the listener: the password overwritten, soon after start.
    std::string cmdline;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cmdline = slurp("/proc/" + std::to_string(listener) + "/cmdline");
    } while (cmdline.find("pa55") != std::string::npos &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(cmdline.find("pa55"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("kiosk:xxxxxxxxxx@127.0.0.1"), std::string::npos) << cmdline;

    // It logged in: an announcement made with the password from a file comes
    // out as its line (announced again until the listener's subscription is in).
    std::string good = file("good", std::string(PASSWORD) + "\n");
    std::string out;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.find("jdoe") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(run({"--url", url("kiosk@"), "--password-file", good, "announce", "jdoe"}).status,
                  0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        out = slurp(dir + "/listen.out");
    }
    EXPECT_NE(out.find(R"({"RodadoVere":"jdoe","TIMEOUT":10})"), std::string::npos) << out;
    kill(listener, SIGTERM);
    wait_exit(listener);
}

} // namespace
