// The demo script's first step: a port that something else already uses is
// named before anything is installed, built or started, and the script ends
// with a failure, leaving nothing behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// A socket listening on a free loopback port; its number.
int listen_on_free_port(int *port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return s;
}

struct taken_case {
    const char *name;
    int taken; // which of the demo's ports is taken: 0 database, 1 event bus, 2 web page
    const char *text;
};

void PrintTo(const taken_case &c, std::ostream *os) {
    *os << c.name;
}

const taken_case TAKEN_CASES[] = {
    {"database", 0,
     "for the database is taken on this machine; choose another with "
     "CUPTALLY_DEMO_DB_PORT=PORT"},
    {"event_bus", 1,
     "for the event bus is taken on this machine; choose another with "
     "CUPTALLY_DEMO_BUS_PORT=PORT"},
    {"web_page", 2,
     "for the web page is taken on this machine; choose another with "
     "CUPTALLY_DEMO_WEB_PORT=PORT"},
};

class demo_port : public ::testing::TestWithParam<taken_case> {};

TEST_P(demo_port, a_taken_port_is_named_and_nothing_starts) {
    // Three distinct ports: the one taken, and two that are free again.
    int ports[3] = {};
    int sockets[3];
    for (int i = 0; i < 3; i++) {
        sockets[i] = listen_on_free_port(&ports[i]);
        ASSERT_GE(sockets[i], 0);
    }
    int which = GetParam().taken;
    int taken_port = ports[which];
    int taken = sockets[which];
    for (int i = 0; i < 3; i++)
        if (i != which)
            close(sockets[i]); // free again: nobody listens there
    std::string run = (std::filesystem::temp_directory_path() /
                       ("cuptally-demo-test-" + std::to_string(getpid())))
                          .string();

    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; e++)
        env_text.emplace_back(*e);
    env_text.push_back("CUPTALLY_DEMO_DB_PORT=" + std::to_string(ports[0]));
    env_text.push_back("CUPTALLY_DEMO_BUS_PORT=" + std::to_string(ports[1]));
    env_text.push_back("CUPTALLY_DEMO_WEB_PORT=" + std::to_string(ports[2]));
    env_text.push_back("CUPTALLY_DEMO_DIR=" + run);
    std::vector<char *> env;
    for (std::string &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_adddup2(&files, out[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that whatever it might start can be found.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::string script = std::string(CUPTALLY_SOURCE_DIR) + "/scripts/demo.sh";
    char *argv[] = {script.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, script.c_str(), &files, &attr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    close(out[1]);

    std::string text;
    char buf[512];
    ssize_t n;
    // The check comes first; a script that went on to install and build
    // would run for minutes, so it is stopped after a generous limit.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    close(taken);

    ASSERT_TRUE(ended) << "the demo went on despite the taken port:\n" << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
    EXPECT_EQ(text, "demo: port " + std::to_string(taken_port) + " " + GetParam().text + "\n");
    EXPECT_FALSE(std::filesystem::exists(run)) << "the demo made " << run;
    EXPECT_TRUE(kill(-pid, 0) != 0 && errno == ESRCH) << "something of the demo still runs";
}

INSTANTIATE_TEST_SUITE_P(taken, demo_port, ::testing::ValuesIn(TAKEN_CASES),
                         [](const ::testing::TestParamInfo<taken_case> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
