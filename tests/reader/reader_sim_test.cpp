// The reader simulator as an operator meets it: its help, its command
// answers, its end at the end of input, and a port that a crashed kiosk left
// exclusive.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../fixtures/reader_sim.h"

namespace {

const std::string SIM = CUPTALLY_BINARY_DIR "/tools/reader-sim/cuptally-reader-sim";

std::string run(const std::string &command, int *status) {
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    *status = pclose(pipe);
    return out;
}

TEST(reader_sim, help_names_every_command) {
    int status = -1;
    std::string help = run(SIM + " --help", &status);
    EXPECT_EQ(status, 0);
    for (const char *word : {"--link", "--control", "add", "remove", "clear", "silent", "noise",
                             "wrong", "badcrc", "status", "version", "noisy", "echo", "quit"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

TEST(reader_sim, ends_at_the_end_of_input_without_a_control_socket) {
    int status = -1;
    std::string out = run("printf 'add 5\\nlist\\n' | timeout 10 " + SIM, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("pty: /dev/pts/", 0), 0u) << out;
    EXPECT_NE(out.find("0x00000005"), std::string::npos) << out;
}

TEST(reader_sim, answers_each_command_line) {
    std::string root = reader_make_root();
    reader_sim sim;
    ASSERT_TRUE(reader_sim_start(&sim, root));
    EXPECT_EQ(reader_sim_send(&sim, "add 0x80000001"), "ok");
    EXPECT_EQ(reader_sim_send(&sim, "add 12"), "ok");
    EXPECT_EQ(reader_sim_send(&sim, "list"), "ok 0x80000001 0x0000000C");
    EXPECT_EQ(reader_sim_send(&sim, "remove 99"), "error: not in the field: 99");
    EXPECT_EQ(reader_sim_send(&sim, "add 0x1FFFFFFFF"), "error: bad tag id: 0x1FFFFFFFF");
    EXPECT_EQ(reader_sim_send(&sim, "version 1.2"), "error: bad version: 1.2");
    EXPECT_EQ(reader_sim_send(&sim, "version 1.2.3 eng"), "ok");
    EXPECT_EQ(reader_sim_send(&sim, "status 256"), "error: bad status: 256");
    EXPECT_EQ(reader_sim_send(&sim, "noisy 4097"), "error: bad count: 4097");
    EXPECT_EQ(reader_sim_send(&sim, "echo loud"), "error: unknown command: echo loud");
    EXPECT_EQ(reader_sim_send(&sim, "fly"), "error: unknown command: fly");
    EXPECT_EQ(reader_sim_stop(&sim), 0);
    struct stat info;
    EXPECT_NE(lstat((root + "/dev/com1").c_str(), &info), 0) << "link left behind";
    reader_remove_root(root);
}

// What a kiosk reads after its version request on a looped line and on a
// noisy one: its own request first, or the noise, and the reply after it.
TEST(reader_sim, echo_and_noise_come_before_the_reply) {
    const std::vector<uint8_t> request = reader_hex("D5 00 05 04 00 11 8C 66");
    const std::vector<uint8_t> reply = reader_frame(reader_hex("04 00 11 01 00 00 00"));
    struct mode {
        const char *command;
        size_t before; // bytes ahead of the reply
        bool echoed;   // those bytes are the request
    };
    for (const mode &m : {mode{"echo on", request.size(), true}, mode{"noisy 16", 16, false},
                          mode{"noisy off", 0, false}}) {
        SCOPED_TRACE(m.command);
        std::string root = reader_make_root();
        reader_sim sim;
        ASSERT_TRUE(reader_sim_start(&sim, root));
        ASSERT_EQ(reader_sim_send(&sim, m.command), "ok");
        int fd = open(sim.pty.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        std::vector<uint8_t> got;
        size_t want = m.before + reply.size();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            uint8_t buffer[256];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
        close(fd);
        ASSERT_EQ(got.size(), want);
        if (m.echoed) {
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + m.before), request);
        }
        EXPECT_EQ(std::vector<uint8_t>(got.end() - reply.size(), got.end()), reply);
        reader_sim_stop(&sim);
        reader_remove_root(root);
    }
}

// A kiosk that dies leaves TIOCEXCL set while the simulator holds the slave
// open; root is not stopped by it, so an ordinary user tries the next open.
TEST(reader_sim, clears_exclusivity_a_closed_opener_left_behind) {
    passwd *nobody = getpwnam("nobody");
    if (getuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and the user nobody";
    }
    std::string root = reader_make_root();
    reader_sim sim;
    ASSERT_TRUE(reader_sim_start(&sim, root));
    chmod(sim.pty.c_str(), 0666);

    int fd = open(sim.pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
    close(fd);

    pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
            _exit(3);
        }
        // The simulator clears it when it sees the close; give it a moment.
        for (int attempt = 0; attempt < 200; attempt++) {
            int again = open(sim.pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (again >= 0) {
                _exit(0);
            }
            if (errno != EBUSY) {
                _exit(2);
            }
            usleep(20 * 1000);
        }
        _exit(1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: still exclusive, 2: other error, 3: no nobody";
    reader_sim_stop(&sim);
    reader_remove_root(root);
}

} // namespace
