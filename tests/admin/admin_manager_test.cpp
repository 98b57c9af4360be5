// Manager logins for the web page: the password comes from standard input
// or the terminal (without echo), never the command line, and only its
// Argon2id hash is stored.
#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include "admin_harness.h"
#include "fixtures/mariadb_fixture.h"

namespace {

std::string stored_hash(const std::string &db, const char *name) {
    return mariadb_query_value(db,
                               std::string("SELECT hash FROM manager WHERE name = '") + name + "'");
}

bool verifies(const std::string &hash, const char *password) {
    // The stored string carries its own salt and cost settings, so a password is checked by
    // hashing it again with those, not by comparing two hashes as text.
    return crypto_pwhash_str_verify(hash.c_str(), password, strlen(password)) == 0;
}

TEST(AdminManager, APasswordFromStandardInputIsStoredAsAnArgon2idHash) {
    // sodium_init returns 1 when an earlier test already initialised the library, so only a
    // negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    admin_run_result r = admin_run(db, "manager add alice", "correct horse battery\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added manager alice\n");
    std::string hash = stored_hash(db, "alice");
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_TRUE(verifies(hash, "correct horse battery"));
    EXPECT_FALSE(verifies(hash, "correct horse batter"));
    // At least the interactive limits.
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                             crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);

    // Ends in CR LF as a file from Windows would; the check below without the CR shows that
    // neither character became part of the password.
    r = admin_run(db, "manager password alice", "Tr0ub4dor&3 and more\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "changed the password of manager alice\n");
    std::string changed = stored_hash(db, "alice");
    EXPECT_TRUE(verifies(changed, "Tr0ub4dor&3 and more"));
    EXPECT_FALSE(verifies(changed, "correct horse battery"));

    // Too short, none at all, a line longer than any password: nothing stored.
    for (const char *input : {"short\n", "", "x"}) {
        r = admin_run(db, "manager add bob", input);
        EXPECT_EQ(r.status, 2) << input;
    }
    r = admin_run(db, "manager add bob", (std::string(1025, 'p') + "\n").c_str());
    EXPECT_EQ(r.status, 2);
    // The one row is alice, so none of the refused attempts left a bob behind.
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM manager"), "1");
    r = admin_run(db, "managers");
    // Cuts the output after its second line break, leaving the heading and the first row, then
    // tests how that text begins. The times after the name vary from run to run and are not
    // compared.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1) + 1)
                  .rfind("name\tcreated\tchanged\nalice\t", 0),
              0u)
        << r.out;
    // A password on the command line is a usage error, never a login.
    r = admin_run(db, "manager add carol hunter2hunter2");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(mariadb_query_value(db, "SELECT COUNT(*) FROM manager WHERE name = 'carol'"), "0");
}

// The tool on a pseudo-terminal, as a person at a shell meets it.
struct terminal_run {
    pid_t pid;
    int fd;
    std::string screen; // everything the terminal showed
};

bool start_on_terminal(const std::string &command, terminal_run *t) {
    t->screen.clear();
    // The child gets the new terminal as its standard input, output and error, so prompts,
    // messages and any echo of typed text all arrive at fd.
    t->pid = forkpty(&t->fd, nullptr, nullptr, nullptr);
    if (t->pid < 0)
        return false;
    if (t->pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl failed. _exit ends the forked copy without running the test
        // program's exit handlers or flushing its buffered output a second time.
        _exit(127);
    }
    return true;
}

// Reads what the terminal shows until text appears or the tool ends.
bool read_until(terminal_run *t, const char *text) {
    for (;;) {
        // Searches everything shown since the start, not just the latest piece, so a prompt split
        // across two reads is still found.
        if (t->screen.find(text) != std::string::npos)
            return true;
        struct pollfd p = {t->fd, POLLIN, 0};
        // The minute is counted afresh for each piece of output, so a silent tool fails the test
        // instead of hanging it.
        if (poll(&p, 1, 60000) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(t->fd, buf, sizeof buf);
        // On Linux, reading the master side fails once the tool has closed its end, so an error
        // here is the normal end of output as well.
        if (n <= 0)
            return false;
        t->screen.append(buf, static_cast<size_t>(n));
    }
}

int finish_on_terminal(terminal_run *t) {
    // A text the tool is not expected to print, so this reads on until the output ends. Closing fd
    // earlier would hang up the terminal and could kill the tool before it exits by itself, giving
    // -1 instead of its status.
    read_until(t, "\x01never");
    close(t->fd);
    int status = 0;
    waitpid(t->pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AdminManager, OnATerminalThePasswordIsAskedTwiceAndNeverEchoed) {
    ASSERT_GE(sodium_init(), 0);
    std::string db = mariadb_create_database();
    ASSERT_FALSE(db.empty());
    terminal_run t;
    ASSERT_TRUE(start_on_terminal(admin_command_line(db, "manager add bob"), &t));
    ASSERT_TRUE(read_until(&t, "New password for manager bob: ")) << t.screen;
    // Typed only once the prompt is on the screen: text sent while the terminal still echoes would
    // show up there and fail the check below. The 16 bytes are 15 characters and the newline that
    // ends the line.
    ASSERT_EQ(write(t.fd, "pass phrase one\n", 16), 16);
    ASSERT_TRUE(read_until(&t, "Again: ")) << t.screen;
    ASSERT_EQ(write(t.fd, "pass phrase one\n", 16), 16);
    EXPECT_EQ(finish_on_terminal(&t), 0) << t.screen;
    EXPECT_NE(t.screen.find("added manager bob"), std::string::npos) << t.screen;
    EXPECT_EQ(t.screen.find("pass phrase"), std::string::npos) << t.screen;
    EXPECT_TRUE(verifies(stored_hash(db, "bob"), "pass phrase one"));

    // Two different answers change nothing.
    std::string before = stored_hash(db, "bob");
    ASSERT_TRUE(start_on_terminal(admin_command_line(db, "manager password bob"), &t));
    ASSERT_TRUE(read_until(&t, "New password for manager bob: ")) << t.screen;
    ASSERT_EQ(write(t.fd, "pass phrase two\n", 16), 16);
    ASSERT_TRUE(read_until(&t, "Again: ")) << t.screen;
    ASSERT_EQ(write(t.fd, "pass phrase 2wo\n", 16), 16);
    EXPECT_EQ(finish_on_terminal(&t), 1) << t.screen;
    EXPECT_NE(t.screen.find("the two passwords differ"), std::string::npos) << t.screen;
    // Each new hash gets a random salt, so an identical string means the row was not rewritten,
    // not even with the same password.
    EXPECT_EQ(stored_hash(db, "bob"), before);
}

} // namespace
