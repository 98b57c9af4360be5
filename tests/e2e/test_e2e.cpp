// The installed kiosk as its users and its operator see it: tags at the
// simulated reader, touches in a real X window, rows in the database,
// notifications on the broker, the screen, standard error and the exit
// status.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <netinet/in.h>
#include <regex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"

namespace {

// The clock (date and time, y 60..75 with its shadow) changes every second.
constexpr kiosk_mask CLOCK_MASK = {10, 58, 220, 20};
// The text after "Last cup:" (baseline 192) where it counts seconds.
[[maybe_unused]] constexpr kiosk_mask LAST_CUP_MASK = {118, 179, 112, 20};
// The status line at the bottom.
constexpr kiosk_mask STATUS_STRIP = {0, 306, 240, 14};
// The three statistics lines of the greeting.
constexpr kiosk_mask STATS_REGION = {30, 160, 180, 51};

// Two users whose greeting does not change while a test runs: every row is
// a month old, so there are no cups today and the last cup is "30 days ago".
constexpr const char *STEADY_USERS =
    "INSERT INTO user (uid, first, last) VALUES ('eve', 'Eve', 'Example'), "
    "('dan', 'Dan', 'Debtor');"
    "INSERT INTO tag (tagid, uid) VALUES (4001, 'eve'), (4002, 'dan');"
    "INSERT INTO transaction (id, time, uid, payment, sale, note, source) VALUES "
    "(0, NOW() - INTERVAL 30 DAY, 'eve', 3.00, NULL, 'cash', 'e2e'),"
    "(0, NOW() - INTERVAL 30 DAY, 'eve', NULL, 0.50, NULL, 'Cuptally'),"
    "(0, NOW() - INTERVAL 30 DAY, 'dan', 1.00, NULL, 'cash', 'e2e'),"
    "(0, NOW() - INTERVAL 30 DAY, 'dan', NULL, 3.50, NULL, 'Cuptally')";

// Names beyond Latin-1, stored as utf8mb4 (the literals say so, whatever
// the fixture's connection speaks), their rows as steady as the
// users' above: a name with Ł, ř and Ş, and a last name of 19 characters
// whose 16th, ń, takes two bytes.
constexpr const char *WIDE_USERS =
    "INSERT INTO user (uid, first, last) VALUES "
    "('lukasz', _utf8mb4'\xC5\x81ukasz', _utf8mb4'Dvo\xC5\x99\xC3\xA1k-\xC5\x9E"
    "ahin'), "
    "('ewa', 'Ewa', _utf8mb4'Kowalczyk-Szyma\xC5\x84ska');"
    "INSERT INTO tag (tagid, uid) VALUES (4101, 'lukasz'), (4102, 'ewa');"
    "INSERT INTO transaction (id, time, uid, payment, sale, note, source) VALUES "
    "(0, NOW() - INTERVAL 30 DAY, 'lukasz', 5.00, NULL, 'cash', 'e2e'),"
    "(0, NOW() - INTERVAL 30 DAY, 'lukasz', NULL, 0.50, NULL, 'Cuptally'),"
    "(0, NOW() - INTERVAL 30 DAY, 'ewa', 2.00, NULL, 'cash', 'e2e')";

bool process_gone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

long pixels_differ_in(const kiosk_screen &a, const kiosk_screen &b, kiosk_mask region) {
    // Everything but the region is masked: four masks around it.
    std::vector<kiosk_mask> outside = {
        {0, 0, 240, region.y},
        {0, region.y + region.height, 240, 320},
        {0, region.y, region.x, region.height},
        {region.x + region.width, region.y, 240, region.height},
    };
    return kiosk_screen_diff(a, b, outside);
}

class E2e : public ::testing::Test {
  protected:
    kiosk k;
    kiosk_xserver x; // only for the test in a window

    void TearDown() override {
        if (HasFailure())
            fprintf(stderr, "kiosk's standard error:\n%s", kiosk_log(&k).c_str());
        kiosk_release(&k);
        kiosk_xserver_stop(&x);
    }

    // A kiosk on demo data and the steady users, running and ready.
    void start_ready() {
        ASSERT_TRUE(kiosk_prepare(&k));
        ASSERT_TRUE(mariadb_exec(k.db, STEADY_USERS));
        kiosk_write_config(&k, kiosk_config(&k));
        ASSERT_TRUE(kiosk_start(&k));
        ASSERT_TRUE(kiosk_wait_ready(&k));
    }

    std::string sql(const std::string &query) {
        return mariadb_query_value(k.db, query);
    }
};

TEST_F(E2e, KnownTagsAreGreetedWithNameBalanceCupsAndLastCup) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    EXPECT_TRUE(kiosk_expect_screen(&k, "idle", {}));

    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 4001"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: eve \\(Eve Example\\)$", mark), 0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "greeting_credit", {CLOCK_MASK}));

    // The newest arrival is greeted; a debit shows in red.
    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 4002"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: dan \\(Dan Debtor\\)$", mark), 0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "greeting_debit", {CLOCK_MASK}));

    // When the newest leaves, the one still present is greeted again.
    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "remove 4002"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: removed: dan ", mark), 0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "greeting_credit", {CLOCK_MASK}));
    EXPECT_EQ(kiosk_stop(&k), 0);
}

// Whether the status strip shows a message: the black rule on row 306 and
// the grey strip below it with dark text in it.
bool status_line_drawn(const kiosk_screen &s) {
    if (s.rgb.size() != 240 * 320)
        return false;
    int text_pixels = 0;
    for (int x = 0; x < 240; x++) {
        if (s.rgb[306 * 240 + x] != 0)
            return false;
        for (int y = 308; y < 320; y++)
            text_pixels += s.rgb[y * 240 + x] == 0 ? 1 : 0;
    }
    return s.rgb[319 * 240 + 239] == 0xCECFCE && text_pixels > 20;
}

// A new tag is enrolled by holding it to the kiosk: the kiosk tells the bus
// of the tag nobody owns, and cuptally-admin enrol, waiting there, gives it
// to the user; held again, it greets them.
TEST_F(E2e, AnUnknownTagHeldToTheKioskIsEnrolledByTheAdminTool) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    std::string command = "'" + kiosk_stage_bin() + "/cuptally-admin' --host 127.0.0.1 --port " +
                          std::to_string(mariadb_port()) + " --user root --database " + k.db +
                          " --config '" + k.root +
                          "/My Documents/Cuptally/config.txt' enrol jdoe --timeout 60 "
                          "</dev/null 2>&1";
    FILE *enrol = popen(command.c_str(), "r");
    ASSERT_NE(enrol, nullptr);
    std::string said;
    char line[1024];
    while (fgets(line, sizeof line, enrol) != nullptr) {
        said += line;
        if (strstr(line, "waiting up to") != nullptr)
            break;
    }
    ASSERT_NE(said.find("waiting up to"), std::string::npos) << said;
    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 9999"));
    EXPECT_GE(kiosk_wait_line(&k, "^status: unrecognized tag: 9999$", mark), 0);
    while (fgets(line, sizeof line, enrol) != nullptr)
        said += line;
    int status = pclose(enrol);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_NE(said.find("tag 9999 given to jdoe (John Doe)\n"), std::string::npos) << said;
    EXPECT_EQ(sql("SELECT uid FROM tag WHERE tagid = 9999"), "jdoe");

    // The tag leaves; an inventory with another tag in it has seen it gone.
    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "remove 9999"));
    ASSERT_TRUE(kiosk_sim(&k, "add 1003"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: bnew ", mark), 0);
    ASSERT_TRUE(kiosk_sim(&k, "add 9999"));
    EXPECT_GE(kiosk_wait_line(&k, "^status: added: jdoe \\(John Doe\\)$", mark), 0);
    EXPECT_EQ(kiosk_stop(&k), 0);
}

TEST_F(E2e, UnknownTagIsReportedAndGreetsNobody) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 9999"));
    EXPECT_GE(kiosk_wait_line(&k, "^status: unrecognized tag: 9999$", mark), 0);
    // The text is on the screen, too. It stays 1.5 s, so a screenshot that
    // came too late is taken again for another unknown tag.
    bool drawn = false;
    for (int tag = 9001; tag < 9006 && !drawn; tag++) {
        mark = kiosk_mark(&k);
        ASSERT_TRUE(kiosk_sim(&k, "add " + std::to_string(tag)));
        ASSERT_GE(
            kiosk_wait_line(&k, "^status: unrecognized tag: " + std::to_string(tag) + "$", mark),
            0);
        kiosk_screen shot;
        ASSERT_TRUE(kiosk_screenshot(&k, &shot));
        drawn = status_line_drawn(shot);
    }
    EXPECT_TRUE(drawn) << "no screenshot showed the status line";
    // A tag with the reader's top bit set is printed unsigned.
    ASSERT_TRUE(kiosk_sim(&k, "add 0x80000123"));
    EXPECT_GE(kiosk_wait_line(&k, "^status: unrecognized tag: 2147483939$", mark), 0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "idle", {}));
    ASSERT_TRUE(kiosk_sim(&k, "clear"));
    EXPECT_EQ(kiosk_stop(&k), 0);
    for (const std::string &line : kiosk_lines(&k))
        EXPECT_EQ(line.find("added:"), std::string::npos) << line;
}

TEST_F(E2e, GreetedUserIsAnnouncedOnTheBusAndListedAfterLeaving) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    kiosk_listener listener;
    ASSERT_TRUE(kiosk_listen(&k, &listener));

    ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
    EXPECT_TRUE(kiosk_wait_payload(
        &listener, "{\"RodadoVere\":\"jdoe\",\"TIMEOUT\":10,\"FIRST\":\"John\",\"LAST\":\"Doe\"}"));
    kiosk_unlisten(&listener);

    // The kiosk hears its own announcement: John Doe is on the drinker list
    // once his tag has left, by the names it carried.
    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "remove 1001"));
    EXPECT_GE(kiosk_wait_line(&k, "^status: removed: jdoe \\(John Doe\\)$", mark), 0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "drinkers_jdoe", {CLOCK_MASK}));
    EXPECT_EQ(kiosk_stop(&k), 0);
}

// The names come from the database in UTF-8 and are drawn letter for
// letter; the name over 16 characters is cut after its 16th, never inside
// it. Standard error carries them as they are.
TEST_F(E2e, NamesAreShownInTheirOwnLettersAndCutByCharacters) {
    ASSERT_TRUE(kiosk_prepare(&k));
    ASSERT_TRUE(mariadb_exec(k.db, WIDE_USERS));
    kiosk_write_config(&k, kiosk_config(&k));
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(kiosk_wait_ready(&k));

    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 4101"));
    ASSERT_GE(kiosk_wait_line(&k,
                              "^status: added: lukasz \\(\xC5\x81ukasz "
                              "Dvo\xC5\x99\xC3\xA1k-\xC5\x9E"
                              "ahin\\)$",
                              mark),
              0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "greeting_names_utf8", {CLOCK_MASK}));
    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "remove 4101"));
    ASSERT_TRUE(kiosk_sim(&k, "add 4102"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: ewa \\(Ewa Kowalczyk-Szyma\xC5\x84\\)$", mark),
              0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "greeting_name_cut", {CLOCK_MASK}));
    EXPECT_EQ(kiosk_stop(&k), 0);
}

// An office in German that counts in euros: the greeting and the drinker
// list in its language, the amount with the euro after a decimal comma,
// while the status texts stay in English for the operator.
TEST_F(E2e, AGermanOfficeIsGreetedInGermanAndCountsInEuros) {
    ASSERT_TRUE(kiosk_prepare(&k));
    ASSERT_TRUE(mariadb_exec(k.db, STEADY_USERS));
    kiosk_write_config(&k, kiosk_config(&k) + "language de\ncurrency 0,00_\xE2\x82\xAC\n");
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(kiosk_wait_ready(&k));

    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 4002"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: dan \\(Dan Debtor\\)$", mark), 0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "greeting_de", {CLOCK_MASK}));
    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "remove 4002"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: removed: dan ", mark), 0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "drinkers_de", {CLOCK_MASK}));
    EXPECT_EQ(kiosk_stop(&k), 0);
}

// The bus tool announces as a peer that sends no names: the kiosk lists
// the drinker all the same, with the names it looks up.
TEST_F(E2e, BusToolAnnouncementAndWithdrawalChangeTheDrinkerList) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    std::string bus = kiosk_stage_bin() + "/cuptally-bus";
    ASSERT_EQ(access(bus.c_str(), X_OK), 0) << bus << " is not installed";
    std::string url = mosquitto_fixture_url(&k.broker, "cuptally/coffee");

    size_t mark = kiosk_mark(&k);
    ASSERT_EQ(kiosk_run_tool({bus, "--url", url, "announce", "asmith", "--minutes", "5"}), 0);
    EXPECT_GE(kiosk_wait_line(&k, "^sound: \\\\Windows\\\\Exclam\\.wav$", mark), 0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "drinkers_asmith", {CLOCK_MASK}));

    ASSERT_EQ(kiosk_run_tool({bus, "--url", url, "withdraw", "asmith"}), 0);
    EXPECT_TRUE(kiosk_expect_screen(&k, "idle", {}));
    EXPECT_EQ(kiosk_stop(&k), 0);
}

TEST_F(E2e, SecondStartOnTheSameRootExitsZeroAndTheFirstKeepsRunning) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    kiosk second;
    second.root = k.root;
    second.screenshot = k.root + "/second.png";
    ASSERT_TRUE(kiosk_start(&second));
    int status = kiosk_wait_exit(&second);
    // The root belongs to the first kiosk: the second only borrowed it.
    second.root.clear();
    kiosk_release(&second);
    EXPECT_EQ(status, 0);

    EXPECT_TRUE(kiosk_running(&k));
    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
    EXPECT_GE(kiosk_wait_line(&k, "^status: added: jdoe ", mark), 0);
    EXPECT_EQ(kiosk_stop(&k), 0);
}

TEST_F(E2e, SigtermEndsTheKioskThroughItsReleaseStepsWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    pid_t pid = k.pid;
    EXPECT_EQ(kiosk_stop(&k, SIGTERM), 0);
    EXPECT_TRUE(process_gone(pid));
    std::vector<std::string> texts = kiosk_status_texts(&k);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Quitting");
    // The reader thread stopped in time and cleanly.
    for (const std::string &t : texts)
        EXPECT_EQ(t.find("RFID thread"), std::string::npos) << t;
}

TEST_F(E2e, SigintEndsTheKioskLikeSigterm) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    pid_t pid = k.pid;
    EXPECT_EQ(kiosk_stop(&k, SIGINT), 0);
    EXPECT_TRUE(process_gone(pid));
    std::vector<std::string> texts = kiosk_status_texts(&k);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Quitting");
}

TEST_F(E2e, ReaderUnpluggedEndsTheKioskWithStatusOne) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    pid_t pid = k.pid;
    kiosk_sim_stop(&k);
    EXPECT_GE(kiosk_wait_line(&k, "^status: Tag reader stopped: [0-9]+$", 0), 0);
    EXPECT_EQ(kiosk_wait_exit(&k), 1);
    EXPECT_TRUE(process_gone(pid));
}

// A real fault ends the bus thread's loop: with the kiosk's descriptor limit
// cut below the descriptors the loop waits on (its wake-up and the broker's
// socket), its wait fails. The kiosk says so and ends with status 1, so that
// the service manager starts it again.
TEST_F(E2e, BusLoopThatFailsIsReportedAndEndsTheKioskWithStatusOne) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    rlimit before{};
    ASSERT_EQ(prlimit(k.pid, RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit one = {1, before.rlim_max};
    ASSERT_EQ(prlimit(k.pid, RLIMIT_NOFILE, &one, nullptr), 0);
    EXPECT_GE(kiosk_wait_line(&k, "^status: Elvin: bus thread ended: 7$", 0), 0);
    // The way out needs descriptors of its own (the sanitizers' reports).
    prlimit(k.pid, RLIMIT_NOFILE, &before, nullptr);
    EXPECT_EQ(kiosk_wait_exit(&k), 1);
    std::vector<std::string> texts = kiosk_status_texts(&k);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Quitting");
}

// A touch needs the window: the kiosk runs in an SDL window on an X server
// of its own, and xdotool presses and releases the mouse button in it.
TEST_F(E2e, TouchInTheWindowRecordsOneSaleAtThePrice) {
    ASSERT_TRUE(kiosk_xserver_start(&x));
    k.env = {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_RENDER_DRIVER=software",
             "CUPTALLY_HEADLESS=", "CUPTALLY_SCALE=1"};
    ASSERT_NO_FATAL_FAILURE(start_ready());
    std::string rows = "SELECT COUNT(*) FROM transaction";
    std::string before = sql(rows);

    // Nobody present: nothing is recorded.
    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_xserver_click(&x, 120, 200));
    EXPECT_GE(kiosk_wait_line(&k, "^status: No user to debit$", mark), 0);
    EXPECT_GE(kiosk_wait_line(&k, "^sound: \\\\Windows\\\\Default\\.wav$", mark), 0);
    EXPECT_EQ(sql(rows), before);

    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 4001"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: eve ", mark), 0);
    ASSERT_TRUE(kiosk_expect_screen(&k, "greeting_credit", {CLOCK_MASK}));
    kiosk_screen greeted;
    ASSERT_TRUE(kiosk_screenshot(&k, &greeted));

    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_xserver_click(&x, 120, 200));
    EXPECT_GE(kiosk_wait_line(&k, "^sound: \\\\Sounds\\\\cash\\.wav$", mark), 0);
    // The statistics lines show the new cup (and a last cup seconds ago).
    kiosk_screen after;
    bool changed = false;
    for (int i = 0; i < 80 && !changed; i++) {
        ASSERT_TRUE(kiosk_screenshot(&k, &after));
        changed = pixels_differ_in(greeted, after, STATS_REGION) > 0;
        if (!changed)
            usleep(250 * 1000);
    }
    EXPECT_TRUE(changed) << "the statistics lines did not change after the sale";
    EXPECT_EQ(sql(rows), std::to_string(std::stoi(before) + 1));
    EXPECT_EQ(sql("SELECT CONCAT(uid, ' ', IFNULL(payment, 'NULL'), ' ', sale, ' ', source) "
                  "FROM transaction ORDER BY id DESC LIMIT 1"),
              "eve NULL 0.50 Cuptally");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM transaction WHERE uid = 'eve' AND sale IS NOT NULL"), "2");
    // The rest of the greeting stays as it was (the status line may still
    // show the progress text of the sale).
    EXPECT_EQ(kiosk_screen_diff(greeted, after, {CLOCK_MASK, STATS_REGION, STATUS_STRIP}), 0);

    // The tag leaves: a touch charges nobody again.
    ASSERT_TRUE(kiosk_sim(&k, "remove 4001"));
    mark = kiosk_mark(&k);
    ASSERT_GE(kiosk_wait_line(&k, "^status: removed: eve ", 0), 0);
    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_xserver_click(&x, 120, 200));
    EXPECT_GE(kiosk_wait_line(&k, "^status: No user to debit$", mark), 0);
    EXPECT_EQ(sql(rows), std::to_string(std::stoi(before) + 1));

    EXPECT_EQ(kiosk_stop(&k), 0);
}

// The operator's touch without a window: `cuptally --touch` on the same
// root is a finger on the screen, and only the kiosk's own user (or root)
// may give it.
TEST_F(E2e, TouchFromTheCommandLineRecordsOneSaleAndOnlyForTheKiosksUser) {
    ASSERT_NO_FATAL_FAILURE(start_ready());
    std::string rows = "SELECT COUNT(*) FROM transaction";
    int before = std::stoi(sql(rows));

    size_t mark = kiosk_mark(&k);
    EXPECT_EQ(kiosk_touch(&k), 0);
    EXPECT_GE(kiosk_wait_line(&k, "^status: No user to debit$", mark), 0);
    EXPECT_EQ(std::stoi(sql(rows)), before);

    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 4001"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: eve ", mark), 0);
    mark = kiosk_mark(&k);
    std::string output;
    EXPECT_EQ(kiosk_touch(&k, &output), 0) << output;
    EXPECT_EQ(output, "");
    EXPECT_GE(kiosk_wait_line(&k, "^sound: \\\\Sounds\\\\cash\\.wav$", mark), 0);
    EXPECT_EQ(std::stoi(sql(rows)), before + 1);
    EXPECT_EQ(sql("SELECT CONCAT(uid, ' ', sale, ' ', source) FROM transaction "
                  "ORDER BY id DESC LIMIT 1"),
              "eve 0.50 Cuptally");

    // Any local user can reach the kiosk's socket; the kiosk hears only its
    // own. The refusal is answered after the decision, so nothing can still
    // be on its way once the command has ended.
    if (geteuid() == 0) {
        output.clear();
        EXPECT_EQ(kiosk_touch(&k, &output,
                              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", "--"}),
                  1);
        EXPECT_NE(output.find("runs as another user"), std::string::npos) << output;
    }
    EXPECT_EQ(std::stoi(sql(rows)), before + 1);

    EXPECT_EQ(kiosk_stop(&k), 0);
    output.clear();
    EXPECT_EQ(kiosk_touch(&k, &output), 1);
    EXPECT_NE(output.find("no kiosk runs on the root " + k.root), std::string::npos) << output;
    EXPECT_EQ(std::stoi(sql(rows)), before + 1);
}

// Under systemd standard error is the journal's stream: every line carries
// the priority that `journalctl -p` filters on. (Every other test here reads
// the same lines bare, as on a terminal or a pipe.)
TEST_F(E2e, LinesToTheJournalCarryTheirPriority) {
    ASSERT_TRUE(kiosk_prepare(&k));
    kiosk_write_config(&k, kiosk_config(&k) + "colour red\n");
    k.journal_stream = true;
    ASSERT_TRUE(kiosk_start(&k));
    EXPECT_GE(kiosk_wait_line(&k, "^<5>status: Initializing\\.\\.\\.$", 0), 0);
    EXPECT_GE(kiosk_wait_line(&k, "^<4>status: Unknown option: colour$", 0), 0);
    ASSERT_GE(kiosk_wait_line(&k, "^<5>status: Cuptally 1\\.0a2$", 0), 0);

    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 9999"));
    EXPECT_GE(kiosk_wait_line(&k, "^<7>status: querying database$", mark), 0);
    EXPECT_GE(kiosk_wait_line(&k, "^<4>status: unrecognized tag: 9999$", mark), 0);
    mark = kiosk_mark(&k);
    EXPECT_EQ(kiosk_touch(&k), 0);
    EXPECT_GE(kiosk_wait_line(&k, "^<5>status: No user to debit$", mark), 0);
    EXPECT_GE(kiosk_wait_line(&k, "^<7>sound: \\\\Windows\\\\Default\\.wav$", mark), 0);
    mark = kiosk_mark(&k);
    kiosk_sim_stop(&k); // the reader is gone: a failure, and the kiosk ends
    EXPECT_GE(kiosk_wait_line(&k, "^<3>status: Tag reader stopped: [0-9]+$", mark), 0);
    EXPECT_EQ(kiosk_wait_exit(&k), 1);
    for (const std::string &line : kiosk_lines(&k))
        EXPECT_TRUE(std::regex_search(line, std::regex("^<[3-7]>"))) << line;
}

// Start-up failures: each shows its text, ends with status 1 and leaves
// nothing running.
struct startup_failure {
    const char *name;
    // Changes a prepared kiosk so that start-up fails; false to skip the case.
    bool (*spoil)(kiosk *k, std::string *config);
    const char *last_status; // regular expression for the last status text
};

void PrintTo(const startup_failure &c, std::ostream *os) {
    *os << c.name;
}

int closed_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s); // nobody listens there now
    return ntohs(a.sin_port);
}

bool serial_port_usable(const char *path) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio;
    bool usable = fd >= 0 && tcgetattr(fd, &tio) == 0;
    if (fd >= 0)
        close(fd);
    return usable;
}

const startup_failure STARTUP_FAILURES[] = {
    {"NoConfigurationFile",
     [](kiosk *, std::string *config) {
         config->clear();
         return true;
     },
     "^Initializing\\.\\.\\.$"},
    {"UnreachableDatabase",
     [](kiosk *k, std::string *config) {
         *config += "mysql-port " + std::to_string(closed_port()) + "\n";
         (void)k;
         return true;
     },
     // The client library's "cannot connect" numbers: 2002 from MariaDB's
     // connector, 2003 from MySQL's.
     "^mysql_connect failed: (2002|2003)$"},
    // A database made before sales had keys: never run without them, since a
    // sale whose answer was lost could then not be settled.
    {"DatabaseWithoutSaleKeys",
     [](kiosk *k, std::string *) { return mariadb_exec(k->db, "DROP TABLE sale_key"); },
     "^Unable to use table sale_key: 1146$"},
    {"SerialPortIsADirectory",
     [](kiosk *k, std::string *) {
         kiosk_sim_stop(k);
         std::filesystem::remove(k->root + "/dev/com1");
         std::filesystem::create_directory(k->root + "/dev/com1");
         return true;
     },
     "^s6000_driver_alloc failed: [1-9][0-9]*$"},
    {"SerialPortIsNotATerminal",
     [](kiosk *k, std::string *) {
         kiosk_sim_stop(k);
         std::filesystem::remove(k->root + "/dev/com1");
         std::filesystem::create_symlink("/dev/null", k->root + "/dev/com1");
         return true;
     },
     "^s6000_driver_alloc failed: [1-9][0-9]*$"},
    {"NoSerialPort",
     [](kiosk *k, std::string *) {
         // Without the link the kiosk opens /dev/ttyS0, which works on some
         // machines.
         kiosk_sim_stop(k);
         std::filesystem::remove(k->root + "/dev/com1");
         return !serial_port_usable("/dev/ttyS0");
     },
     "^s6000_driver_alloc failed: [1-9][0-9]*$"},
    {"DanglingReaderLink",
     [](kiosk *k, std::string *) {
         // The udev link of an unplugged reader: never /dev/ttyS0 instead.
         kiosk_sim_stop(k);
         std::filesystem::remove(k->root + "/dev/com1");
         std::filesystem::create_symlink(k->root + "/dev/unplugged", k->root + "/dev/com1");
         return true;
     },
     "^s6000_driver_alloc failed: 2$"},
    {"MissingBackgroundImage",
     [](kiosk *k, std::string *) {
         std::filesystem::remove(k->root + "/Images/background.tga");
         return true;
     },
     "^Unable to read background image: 2$"},
    {"PriceRefused",
     [](kiosk *, std::string *config) {
         *config += "price 0,45\n";
         return true;
     },
     "^price: not an amount 0\\.01 to 1000\\.00$"},
    {"UnknownReader",
     [](kiosk *, std::string *config) {
         *config += "reader s6001\n";
         return true;
     },
     "^reader: not s6000, pcsc, pcsc:WORD or hid:DEVICE$"},
    {"KeyboardReaderWithoutDevice",
     [](kiosk *, std::string *config) {
         *config += "reader hid:\n";
         return true;
     },
     "^reader: not s6000, pcsc, pcsc:WORD or hid:DEVICE$"},
    // The installed kiosk looks for the catalogue where CUPTALLY_LOCALEDIR
    // says, and has none of that language.
    {"LanguageWithoutCatalogue",
     [](kiosk *, std::string *config) {
         *config += "language sv\n";
         return true;
     },
     "^language: no catalogue of that language$"},
    {"ConfigurationIsADirectory",
     [](kiosk *k, std::string *config) {
         config->clear();
         std::filesystem::create_directory(k->root + "/My Documents/Cuptally/config.txt");
         return true;
     },
     "^config\\.txt is not a regular file$"},
};

class StartupFailure : public ::testing::TestWithParam<startup_failure> {
  protected:
    kiosk k;
    void TearDown() override {
        if (HasFailure())
            fprintf(stderr, "kiosk's standard error:\n%s", kiosk_log(&k).c_str());
        kiosk_release(&k);
    }
};

TEST_P(StartupFailure, ShowsItsTextAndEndsWithStatusOne) {
    const startup_failure &c = GetParam();
    ASSERT_TRUE(kiosk_prepare(&k));
    std::string config = kiosk_config(&k);
    if (!c.spoil(&k, &config))
        GTEST_SKIP() << "/dev/ttyS0 is a usable serial port on this machine";
    if (!config.empty())
        kiosk_write_config(&k, config);
    ASSERT_TRUE(kiosk_start(&k));
    pid_t pid = k.pid;
    EXPECT_EQ(kiosk_wait_exit(&k), 1);
    EXPECT_FALSE(kiosk_running(&k));
    EXPECT_TRUE(process_gone(pid));
    std::vector<std::string> texts = kiosk_status_texts(&k);
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(std::regex_search(texts.back(), std::regex(c.last_status))) << texts.back();
    if (std::string(c.name) == "NoConfigurationFile") {
        EXPECT_EQ(texts.size(), 1u) << "only \"Initializing...\" shows";
    }
}

INSTANTIATE_TEST_SUITE_P(E2e, StartupFailure, ::testing::ValuesIn(STARTUP_FAILURES),
                         [](const ::testing::TestParamInfo<startup_failure> &param) {
                             return std::string(param.param.name);
                         });

// The pictures in README, taken from the real program on the demo data.
// Runs only when CUPTALLY_README_SCREENS names the folder to write them to.
TEST_F(E2e, ReadmeScreens) {
    const char *dir = getenv("CUPTALLY_README_SCREENS");
    if (dir == nullptr || *dir == '\0')
        GTEST_SKIP() << "set CUPTALLY_README_SCREENS=docs/screens to write the pictures";
    std::string out = dir;
    ASSERT_TRUE(kiosk_prepare(&k));
    kiosk_write_config(&k, kiosk_config(&k));
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(kiosk_wait_ready(&k));

    kiosk_screen shot;
    ASSERT_TRUE(kiosk_wait_status_clear(&k, &shot));
    ASSERT_TRUE(kiosk_write_png(out + "/idle.png", shot));

    size_t mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: jdoe ", mark), 0);
    ASSERT_TRUE(kiosk_wait_status_clear(&k, &shot));
    ASSERT_TRUE(kiosk_write_png(out + "/greeting-credit.png", shot));
    ASSERT_TRUE(kiosk_sim(&k, "remove 1001"));

    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "add 1002"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: added: asmith ", mark), 0);
    ASSERT_TRUE(kiosk_wait_status_clear(&k, &shot));
    ASSERT_TRUE(kiosk_write_png(out + "/greeting-debit.png", shot));

    mark = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, "remove 1002"));
    ASSERT_GE(kiosk_wait_line(&k, "^status: removed: asmith ", mark), 0);
    ASSERT_TRUE(kiosk_wait_status_clear(&k, &shot));
    ASSERT_TRUE(kiosk_write_png(out + "/drinkers.png", shot));

    // A status message over the panel: it shows for 1.5 s, so try again
    // with a fresh one if the screenshot came too late.
    bool taken = false;
    for (int attempt = 0; attempt < 5 && !taken; attempt++) {
        ASSERT_TRUE(kiosk_sim(&k, "clear"));
        usleep(1200 * 1000);
        mark = kiosk_mark(&k);
        ASSERT_TRUE(kiosk_sim(&k, "add 9999"));
        ASSERT_GE(kiosk_wait_line(&k, "^status: unrecognized tag: 9999$", mark), 0);
        ASSERT_TRUE(kiosk_screenshot(&k, &shot));
        taken = status_line_drawn(shot);
    }
    ASSERT_TRUE(taken);
    ASSERT_TRUE(kiosk_write_png(out + "/status.png", shot));
    EXPECT_EQ(kiosk_stop(&k), 0);
}

} // namespace
