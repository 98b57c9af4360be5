// Bad inputs to the real program through each of its outside interfaces:
// payloads anyone may publish on the bus, bytes the reader's line may carry,
// rows other programs may have written into the shared database, and what
// a local user may do to the running kiosk. After each, the kiosk must still
// serve: John Doe's tag greeted and a touch recorded, once. Each input
// prints its row ("bad input: | interface | what was sent | what the kiosk
// did |"), also into the file CUPTALLY_MATRIX_REPORT names.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/mosquitto_fixture.h"

namespace {

const char TOPIC[] = "cuptally/coffee";

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Lines that say nothing of the input.
bool routine(const std::string &line) {
    // Compiled once, at the first call. The match is on the whole line and names jdoe alone, so
    // another drinker's greeting or any other sound still reaches the report.
    static const std::regex ROUTINE(
        "^status: (querying database|Debiting user jdoe|added: jdoe .*|removed: jdoe .*|"
        "Initializing\\.\\.\\.|Cuptally 1\\.0a2|Tag reader version .*|Elvin: (trying to "
        "connect|connected))$|^sound: \\\\(Sounds\\\\cash|Windows\\\\(online|Infbeg))\\.wav$");
    return std::regex_match(line, ROUTINE);
}

// The status texts and sounds in the order they first came, with counts.
std::string what_it_did(const std::vector<std::string> &lines) {
    std::vector<std::string> order;
    std::map<std::string, int> count;
    for (const std::string &line : lines) {
        if (routine(line))
            continue;
        std::string what;
        if (line.rfind("status: ", 0) == 0) {
            // Cut at 60 bytes, never inside a UTF-8 character.
            size_t cut = std::min<size_t>(line.size(), 68);
            while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                cut--;
            what = "\"" + line.substr(8, cut - 8) + (cut < line.size() ? "...\"" : "\"");
        }
        // A sound is told by the name after its last backslash, so "sound: \Windows\Default.wav"
        // gives "Default.wav". The "exit: " lines do not come from the kiosk: still_serves puts
        // them among the others. A sanitizer's report is kept in full.
        if (line.rfind("sound: ", 0) == 0)
            what = line.substr(line.rfind('\\') + 1);
        else if (line.rfind("exit: ", 0) == 0)
            what = "exit status " + line.substr(6);
        else if (line.find("Sanitizer") != std::string::npos ||
                 line.find("runtime error") != std::string::npos)
            what = line;
        if (what.empty())
            continue;
        // The map sorts by text, so the order of first arrival is kept apart in the vector. The
        // count is 0 only the first time a text comes.
        if (count[what]++ == 0)
            order.push_back(what);
    }
    std::string text;
    for (const std::string &w : order)
        text +=
            (text.empty() ? "" : ", ") + w + (count[w] > 1 ? " x" + std::to_string(count[w]) : "");
    return text.empty() ? "nothing to see" : text;
}

// One kiosk lives from SetUp to TearDown, and a test calls try_input once for each input. Since
// still_serves runs after each one, a failure is pinned to the input just sent, and the next input
// meets a kiosk known to serve.
class BadInputs : public ::testing::Test {
  protected:
    kiosk k;
    // Cash sounds over all runs of the kiosk in this test. A run that ended by itself is counted
    // in still_serves before the next start, the last one in TearDown, so no run is counted twice.
    long cash_told = 0;
    long others_charged = 0; // cups of drinkers other than John Doe, touched on purpose

    void SetUp() override {
        ASSERT_TRUE(kiosk_prepare(&k, false));
        ASSERT_TRUE(mariadb_exec(k.db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                       "INSERT INTO tag VALUES (1001, 'jdoe')"));
        kiosk_write_config(&k, kiosk_config(&k));
        ASSERT_TRUE(kiosk_start(&k));
        ASSERT_TRUE(kiosk_wait_ready(&k));
        // John Doe once first: his announcement is heard, so that what
        // follows shows only what the inputs made.
        std::vector<std::string> seen;
        // A failed ASSERT in a helper returns from that helper only. The macro around the call
        // makes the caller stop too; the calls further down are wrapped for the same reason.
        ASSERT_NO_FATAL_FAILURE(still_serves(&seen, 0));
    }

    void TearDown() override {
        if (HasFailure())
            fprintf(stderr, "kiosk's standard error:\n%s", kiosk_log(&k).c_str());
        if (kiosk_running(&k)) {
            // Stopped before its lines are counted, so that no sale can come after the count.
            EXPECT_EQ(kiosk_stop(&k), 0);
            std::vector<std::string> lines = kiosk_lines(&k);
            for (const std::string &line : lines)
                cash_told +=
                    std::regex_search(line, std::regex("^sound: \\\\Sounds\\\\cash\\.wav$"));
        }
        // The ledger: one row per cash sound, each the drinker's greeted then.
        EXPECT_EQ(mariadb_query_value(k.db, "SELECT COUNT(*) FROM transaction"),
                  std::to_string(cash_told));
        // Example: in InTheDatabase without restarts, John Doe has one cup in SetUp and one after
        // each of the six rows, 7 in all. If 5 of the odd drinkers were greeted and touched,
        // cash_told is 12, others_charged is 5, and 7 rows must be his.
        EXPECT_EQ(mariadb_query_value(k.db, "SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe'"),
                  std::to_string(cash_told - others_charged));
        kiosk_release(&k);
    }

    // John Doe comes, is greeted, touches once (recorded) and leaves: the
    // kiosk serves. A kiosk that ended is started again first, as the
    // service manager would.
    void still_serves(std::vector<std::string> *seen, size_t mark) {
        if (!kiosk_running(&k)) {
            // The lines of the ended run have to be taken before the new start. Those since the
            // mark go to the report, while the cash sounds are counted over the whole run, because
            // sales made before the mark are in the ledger too.
            int status = kiosk_wait_exit(&k, KIOSK_TIMEOUT_MS);
            std::vector<std::string> lines = kiosk_lines(&k);
            seen->insert(seen->end(), lines.begin() + static_cast<long>(mark), lines.end());
            seen->push_back("exit: " + std::to_string(status));
            for (const std::string &line : lines)
                cash_told +=
                    std::regex_search(line, std::regex("^sound: \\\\Sounds\\\\cash\\.wav$"));
            ASSERT_TRUE(kiosk_start(&k));
            ASSERT_TRUE(kiosk_wait_ready(&k));
            // The caller's mark counted lines of the run that ended. The new run is read from its
            // first line; routine() drops the usual start-up texts from the report.
            mark = 0;
        }
        // Taken before the tag is added, so an answer that comes at once is not missed, and a
        // greeting or cash sound from an earlier round cannot pass for this one.
        size_t at = kiosk_mark(&k);
        ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
        ASSERT_GE(kiosk_wait_line(&k, "^status: added: jdoe ", at), 0) << "nobody greeted";
        ASSERT_EQ(kiosk_touch(&k), 0);
        ASSERT_GE(kiosk_wait_line(&k, "^sound: \\\\Sounds\\\\cash\\.wav$", at), 0) << "no sale";
        ASSERT_TRUE(kiosk_sim(&k, "remove 1001"));
        ASSERT_GE(kiosk_wait_line(&k, "^status: removed: jdoe ", at), 0);
        // Read only after the tag is gone, so what is seen reaches from the input to the end of
        // this sale. try_input relies on that when it counts the debits.
        std::vector<std::string> lines = kiosk_lines(&k);
        seen->insert(seen->end(), lines.begin() + static_cast<long>(std::min(mark, lines.size())),
                     lines.end());
    }

    // Sends one bad input, lets the kiosk take it, and tells what it did.
    void try_input(const char *where, const std::string &sent, const std::function<void()> &send,
                   int settle_ms = 1500) {
        SCOPED_TRACE(sent);
        size_t mark = kiosk_mark(&k);
        send();
        // A fixed wait, as many inputs bring no line that could be waited for.
        sleep_ms(settle_ms);
        std::vector<std::string> seen;
        ASSERT_NO_FATAL_FAILURE(still_serves(&seen, mark));
        std::string row = std::string("| ") + where + " | " + sent + " | " + what_it_did(seen) +
                          "; then greets and sells as before |";
        printf("bad input: %s\n", row.c_str());
        const char *path = getenv("CUPTALLY_MATRIX_REPORT");
        // Opened to append, so the rows of all inputs and tests gather in one file. An empty name
        // counts as none.
        if (path != nullptr && *path != '\0')
            std::ofstream(path, std::ios::app) << row << "\n";
        // The one debit is the touch in still_serves. None would mean that the touch was told
        // otherwise, two that the input itself led to a charge for John Doe.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("status: Debiting user jdoe")),
                  1);
    }

    void publish(const std::string &payload) {
        // Sent by pointer and length, so a payload with NUL bytes goes out whole.
        ASSERT_TRUE(mosquitto_fixture_publish(&k.broker, TOPIC, payload.data(), payload.size()));
    }
};

TEST_F(BadInputs, OnTheBus) {
    struct row {
        std::string what;
        std::string payload;
    };
    // Opening brackets only, never closed.
    std::string deep(100000, '[');
    std::string random_bytes;
    // The factor is odd, so any 256 values of i in a row give each byte value once. It begins 00,
    // EF, DE and is the same in every run, so a failure can be repeated.
    for (int i = 0; i < 1000; i++)
        random_bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    const row rows[] = {
        {"64 KiB and one byte", std::string(64 * 1024 + 1, 'x')},
        {"1000 bytes that are no JSON", random_bytes},
        {"an array nested 100000 deep", deep},
        {"a JSON array, not an object", R"(["RodadoVere","x"])"},
        {"RodadoVere a number", R"({"RodadoVere":12345,"TIMEOUT":10})"},
        {"an id of 10000 characters",
         R"({"RodadoVere":")" + std::string(10000, 'a') + R"(","TIMEOUT":10})"},
        {"an id with an escaped NUL", R"({"RodadoVere":"ab\u0000cd","TIMEOUT":10})"},
        {"an id of SQL meta characters", R"({"RodadoVere":"x' OR '1'='1","TIMEOUT":10})"},
        {"TIMEOUT a string", R"({"RodadoVere":"t1","TIMEOUT":"10"})"},
        {"TIMEOUT 2^31", R"({"RodadoVere":"t2","TIMEOUT":2147483648})"},
        {"TIMEOUT -5", R"({"RodadoVere":"t3","TIMEOUT":-5})"},
        {"TIMEOUT 0", R"({"RodadoVere":"t4","TIMEOUT":0})"},
        {"a key twice", R"({"RodadoVere":"a","RodadoVere":"b","TIMEOUT":10})"},
        {"a withdrawal of an id never announced", R"({"RodadoVere":"nobody","CANCEL":1})"},
    };
    for (const row &r : rows)
        ASSERT_NO_FATAL_FAILURE(
            try_input("bus", r.what, [&] { ASSERT_NO_FATAL_FAILURE(publish(r.payload)); }));
    // The ids f0 to f1999 all differ, so none is a repeat of another. They are made beforehand and
    // handed over in one call, to arrive as close together as possible.
    std::vector<std::string> flood;
    for (int i = 0; i < 2000; i++)
        flood.push_back(R"({"RodadoVere":"f)" + std::to_string(i) + R"(","TIMEOUT":10})");
    ASSERT_NO_FATAL_FAILURE(try_input("bus", "2000 new ids at once", [&] {
        ASSERT_TRUE(mosquitto_fixture_publish_many(&k.broker, TOPIC, flood));
    }));
}

TEST_F(BadInputs, OnTheReaderLine) {
    struct row {
        std::string what;
        std::vector<std::string> commands;
        int settle_ms;
    };
    std::vector<std::string> fifty;
    // Tags 5000 to 5049. Only 1001 is in the tag table, so all fifty belong to nobody.
    for (int i = 0; i < 50; i++)
        fifty.push_back("add " + std::to_string(5000 + i));
    std::vector<std::string> fifty_off = {"clear"};
    const row rows[] = {
        {"100000 bytes of noise without a frame", {"noise 100000"}, 3000},
        {"a reply with a broken CRC", {"badcrc"}, 6000},
        {"a reply to the other request", {"wrong"}, 3000},
        {"tag 0, registered to nobody", {"add 0"}, 2000},
        {"tag 4294967295, registered to nobody", {"add 0xFFFFFFFF"}, 2000},
        {"an inventory reply with the error flag and status 5", {"status 5"}, 3000},
        {"50 tags in the field at once", fifty, 3000},
    };
    for (const row &r : rows) {
        ASSERT_NO_FATAL_FAILURE(try_input(
            "reader", r.what,
            [&] {
                for (const std::string &c : r.commands)
                    ASSERT_TRUE(kiosk_sim(&k, c)) << c;
                // Tags put in the field stay there until taken away, and John Doe should be alone
                // at the reader when still_serves touches. They stay for settle_ms; try_input then
                // waits as long again for the kiosk to see them gone. Rows are picked by how their
                // text begins, so a changed text here also needs a change in these conditions.
                if (r.what.rfind("50 tags", 0) == 0) {
                    sleep_ms(r.settle_ms);
                    ASSERT_TRUE(kiosk_sim(&k, "clear"));
                }
                if (r.what.rfind("tag 4294967295", 0) == 0) {
                    sleep_ms(r.settle_ms);
                    ASSERT_TRUE(kiosk_sim(&k, "remove 0xFFFFFFFF"));
                }
                if (r.what.rfind("tag 0", 0) == 0) {
                    sleep_ms(r.settle_ms);
                    ASSERT_TRUE(kiosk_sim(&k, "remove 0"));
                }
            },
            r.settle_ms));
    }
}

// Hex digits of the bytes from..to, for UNHEX.
std::string hex_bytes(int from, int to) {
    std::string hex;
    char two[8];
    for (int c = from; c <= to; c++) {
        // Two digits even for small values, since UNHEX reads them in pairs: 1 to 3 gives
        // "010203". Both ends are included.
        snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    return hex;
}

TEST_F(BadInputs, InTheDatabase) {
    // Hex keeps quotes, backslashes and control characters out of the SQL text. CONVERT then has
    // the server read each byte as one Latin-1 character, so latin1(1, 64) is a name of 64
    // characters.
    auto latin1 = [](int from, int to) {
        return "CONVERT(UNHEX('" + hex_bytes(from, to) + "') USING latin1)";
    };
    struct row {
        std::string what;
        std::string sql;
        uint64_t tag;
    };
    // In SQL a doubled quote inside a string stands for one, so the last user's id is stored as
    // x'; -- with a single quote.
    const row rows[] = {
        {"names of the characters 1 to 128 (control characters, ESC, DEL), 64 each",
         "INSERT INTO user VALUES ('odd1', " + latin1(1, 64) + ", " + latin1(65, 128) +
             "); INSERT INTO tag VALUES (2001, 'odd1')",
         2001},
        {"names of the Latin-1 characters 129 to 255",
         "INSERT INTO user VALUES ('odd2', " + latin1(129, 192) + ", " + latin1(193, 255) +
             "); INSERT INTO tag VALUES (2002, 'odd2')",
         2002},
        {"names beyond Latin-1 (emoji, CJK)",
         "INSERT INTO user VALUES ('odd3', CONVERT(UNHEX('F09F9880E697A5') USING utf8mb4), "
         "CONVERT(UNHEX('E69CACF09F8D95') USING utf8mb4)); INSERT INTO tag VALUES (2003, 'odd3')",
         2003},
        {"names NULL",
         "INSERT INTO user VALUES ('nonames', NULL, NULL); INSERT INTO tag VALUES "
         "(2004, 'nonames')",
         2004},
        {"a tag whose user has no row", "INSERT INTO tag VALUES (2005, 'ghost')", 2005},
        {"a user id of SQL meta characters",
         "INSERT INTO user VALUES ('x''; --', 'Quote', 'Me'); INSERT INTO tag VALUES (2006, "
         "'x''; --')",
         2006},
    };
    for (const row &r : rows) {
        // Written while the kiosk runs, before its tag is presented, so the look-up finds the row.
        ASSERT_TRUE(mariadb_exec(k.db, r.sql)) << r.sql;
        ASSERT_NO_FATAL_FAILURE(try_input("database rows", r.what, [&] {
            size_t mark = kiosk_mark(&k);
            ASSERT_TRUE(kiosk_sim(&k, "add " + std::to_string(r.tag)));
            // Greeted (then touched: a cup of theirs) or refused.
            long at = kiosk_wait_line(&k, "^status: (added: |unrecognized tag: )", mark);
            ASSERT_GE(at, 0);
            // The wait returns an index from the start of the log, not from the mark, so it is
            // used on all the lines as it is.
            if (kiosk_lines(&k)[static_cast<size_t>(at)].find("added: ") != std::string::npos) {
                sleep_ms(500);
                EXPECT_EQ(kiosk_touch(&k), 0);
                EXPECT_GE(kiosk_wait_line(&k, "^sound: \\\\Sounds\\\\cash\\.wav$", mark), 0);
                // TearDown takes these cups off John Doe's share of the ledger.
                others_charged++;
            }
            // Gone before still_serves touches, so that its cup is John Doe's.
            ASSERT_TRUE(kiosk_sim(&k, "remove " + std::to_string(r.tag)));
        }));
    }
}

TEST_F(BadInputs, FromLocalUsers) {
    // The kiosk's touch socket is abstract: anyone on the machine may
    // connect. Found as the listening abstract socket among the kiosk's own
    // descriptors (other kiosks may run on this machine).
    auto kiosk_socket_name = [&]() -> std::string {
        std::set<std::string> inodes;
        std::string fds = "/proc/" + std::to_string(k.pid) + "/fd";
        if (DIR *d = opendir(fds.c_str())) {
            while (dirent *e = readdir(d)) {
                // readlink writes no terminating NUL. The zeroed buffer with its last byte held
                // back supplies it. Entries that are no links, such as "." and "..", fail and are
                // passed over.
                char target[64] = {};
                if (readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
                    strncmp(target, "socket:[", 8) == 0)
                    inodes.insert(std::string(target + 8, strcspn(target + 8, "]")));
            }
            closedir(d);
        }
        std::ifstream net("/proc/net/unix");
        std::string line;
        while (std::getline(net, line)) {
            std::istringstream fields(line);
            std::string num, refs, protocol, flags, type, st, inode, path;
            // A socket without a name leaves path empty, and the heading line has no inode from
            // the set, so neither matches.
            fields >> num >> refs >> protocol >> flags >> type >> st >> inode >> path;
            if (inodes.count(inode) && path.rfind("@cuptally-window-", 0) == 0)
                return path.substr(1);
        }
        return "";
    };
    auto kiosk_socket_clients = [&](const std::string &bytes, int count) {
        std::string name = kiosk_socket_name();
        ASSERT_FALSE(name.empty()) << "no abstract socket of the kiosk";
        for (int i = 0; i < count; i++) {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            // The first byte of sun_path stays NUL, which marks the name as abstract, and the name
            // follows from the second.
            size_t n = std::min(name.size(), sizeof a.sun_path - 2);
            memcpy(a.sun_path + 1, name.data(), n);
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // In an abstract name every byte within the length counts, trailing zeros too, so the
            // full size of the structure would name another socket. With a 20-byte name the length
            // is the offset of sun_path plus 21.
            socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
            // The kiosk may close early or not read. MSG_DONTWAIT sends what fits instead of
            // blocking the test, and MSG_NOSIGNAL turns a closed peer into an error instead of a
            // SIGPIPE that would end the test program.
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 && !bytes.empty())
                send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // Each connection is closed before the next is opened, so the hundred come one after
            // another, not all at once.
            close(fd);
        }
    };
    ASSERT_NO_FATAL_FAILURE(try_input("touch socket", "100 connections that say nothing",
                                      [&] { kiosk_socket_clients("", 100); }));
    ASSERT_NO_FATAL_FAILURE(try_input("touch socket", "100 connections of 64 KiB of noise each",
                                      [&] { kiosk_socket_clients(std::string(65536, 'Z'), 100); }));
    // Pending signals of one kind are merged, so the kiosk may take fewer than 200. The test asks
    // only that it still serves, not how many screenshots it makes.
    ASSERT_NO_FATAL_FAILURE(try_input("signals", "200 SIGUSR1 (screenshots) in a burst", [&] {
        for (int i = 0; i < 200; i++)
            kill(k.pid, SIGUSR1);
    }));
}

} // namespace
