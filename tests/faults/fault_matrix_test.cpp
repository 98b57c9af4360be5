// The fault matrix on the real program: the installed kiosk with its own
// database, broker and reader simulator, and one fault a test: the database
// restarted, killed, paused (SIGSTOP) and its session killed from the
// server's side (KILL CONNECTION), each while a tag is looked up, while a
// sale is on its way and while nobody is at the kiosk; the broker
// restarted, killed and paused; the reader unplugged and plugged back,
// silent, noisy and echoing; the kiosk's disk full and its root read-only.
//
// Each test tells what the operator sees (status texts and sounds on
// standard error, the exit status), how long after the fault ended the
// kiosk served again by itself, and what reached the ledger, and checks the
// invariant of the money: the rows in `transaction` are the sales told with
// the cash sound, each with its own key, none for anyone but the drinker at
// the reader, and no sale left not known at the end. Times are measured, never
// asserted: every wait has a generous limit.
//
// Short outages by default (CI); CUPTALLY_MATRIX_LONG=1 for outages past the
// kiosk's time-outs. Each test prints its row ("matrix: | ... |"), and
// appends it to the file CUPTALLY_MATRIX_REPORT names, when set;
// tests/faults/matrix.sh runs them all and prints the table.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mysql.h>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/mosquitto_fixture.h"

namespace {

bool long_form() {
    const char *v = getenv("CUPTALLY_MATRIX_LONG");
    return v != nullptr && *v != '\0' && strcmp(v, "0") != 0;
}

// How long each fault lasts. The long form outlasts the kiosk's time-outs:
// 10 s for a database answer, 1.5 keep-alives (5 s) for the broker.
struct matrix_times {
    int db_down_ms;      // killed: until started again
    int db_pause_ms;     // SIGSTOP to SIGCONT
    int broker_down_ms;  // killed: until started again
    int broker_pause_ms; // SIGSTOP to SIGCONT
    int reader_ms;       // silent, noisy, echoing, unplugged
    int restart_sec_ms;  // the service manager's pause before a new start (RestartSec=5)
};

const matrix_times &times() {
    static const matrix_times SHORT = {1000, 2000, 1000, 2000, 5000, 1000};
    static const matrix_times LONG = {30000, 15000, 30000, 30000, 60000, 5000};
    return long_form() ? LONG : SHORT;
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string seconds(int64_t ms) {
    char text[32];
    snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// Texts of the kiosk's own progress that say nothing about the fault.
bool routine_text(const std::string &t) {
    static const std::regex ROUTINE(
        "^(querying database|Debiting user .*|added: .*|removed: .*|Elvin: trying to "
        "connect|Initializing\\.\\.\\.|Cuptally 1\\.0a2|Tag reader version .*|"
        "Elvin: connected|screenshot: .*)$");
    return std::regex_match(t, ROUTINE);
}

// The status texts and sounds among the lines, in the order they first
// came, each with its count: what the operator saw.
std::string summary(const std::vector<std::string> &lines, bool bus_sounds = false) {
    std::vector<std::string> order;
    std::map<std::string, int> count;
    for (const std::string &line : lines) {
        std::string what;
        if (line.compare(0, 8, "status: ") == 0 && !routine_text(line.substr(8)))
            what = "\"" + line.substr(8) + "\"";
        else if (line.compare(0, 7, "sound: ") == 0)
            what = line.substr(line.rfind('\\') + 1);
        // The bus's own sounds (trying, connected, lost, a drinker heard:
        // the kiosk's own announcement among them) tell of the bus only.
        if (!bus_sounds && (what == "online.wav" || what == "Infbeg.wav" || what == "Infend.wav" ||
                            what == "Exclam.wav"))
            what.clear();
        else if (line.compare(0, 6, "exit: ") == 0)
            what = "exit status " + line.substr(6);
        else if (line.compare(0, 11, "screenshot ") == 0)
            what = "\"" + line + "\"";
        else if (line.find("ERROR: ") != std::string::npos ||
                 line.find("runtime error") != std::string::npos)
            what = line; // a sanitizer's report: never expected
        if (what.empty())
            continue;
        // Numbers that change from run to run (a tag's id stays) are kept:
        // they are the error numbers the operator reads.
        if (count[what]++ == 0)
            order.push_back(what);
    }
    std::string text;
    for (const std::string &w : order) {
        if (!text.empty())
            text += ", ";
        text += w;
        if (count[w] > 1)
            text += " x" + std::to_string(count[w]);
    }
    return text.empty() ? "nothing" : text;
}

long count_matching(const std::vector<std::string> &lines, const std::string &pattern) {
    std::regex re(pattern);
    long n = 0;
    for (const std::string &line : lines)
        n += std::regex_search(line, re) ? 1 : 0;
    return n;
}

const char CASH[] = "^sound: \\\\Sounds\\\\cash\\.wav$";
const char REFUSED[] = "^sound: \\\\Windows\\\\Default\\.wav$";
const char EXCLAM[] = "^sound: \\\\Windows\\\\Exclam\\.wav$";

// What became of one touch.
enum touch_outcome {
    TOUCH_RECORDED,    // the cash sound
    TOUCH_REFUSED,     // told not recorded, with the refusal sound
    TOUCH_UNKNOWN,     // "not known yet": settled later
    TOUCH_NOBODY,      // "No user to debit"
    TOUCH_IN_PROGRESS, // the drinker's earlier sale has no answer yet
    TOUCH_NO_ANSWER,   // nothing within the limit
};

enum db_fault { DB_RESTART, DB_KILL, DB_PAUSE, DB_KILL_SESSION };
enum phase { DURING_LOOKUP, DURING_SALE, IDLE };

const char *db_fault_name(db_fault f) {
    switch (f) {
    case DB_RESTART:
        return "database restarted";
    case DB_KILL:
        return "database killed (SIGKILL), started again";
    case DB_PAUSE:
        return "database paused (SIGSTOP, SIGCONT)";
    case DB_KILL_SESSION:
        return "kiosk's session killed by the server (KILL CONNECTION)";
    }
    return "";
}

const char *phase_name(phase p) {
    switch (p) {
    case DURING_LOOKUP:
        return "a look-up";
    case DURING_SALE:
        return "a sale";
    case IDLE:
        return "idle";
    }
    return "";
}

class FaultMatrix : public ::testing::Test {
  protected:
    kiosk k;
    MYSQL *locker = nullptr;
    std::vector<std::string> earlier; // standard error of kiosk runs before this one
    // The row of the table.
    std::string fault, during, sees, recovery, ledger;
    int64_t fault_end = 0;
    bool reported = false;

    void SetUp() override {
        // Commits are durable: a sale told recorded survives a kill.
        mariadb_set_server_options({"--innodb-flush-log-at-trx-commit=1"});
    }

    void TearDown() override {
        unlock();
        if (mariadb_pid() > 0)
            kill(mariadb_pid(), SIGCONT);
        if (k.broker.pid > 0)
            kill(k.broker.pid, SIGCONT);
        mariadb_start();
        if (HasFailure())
            fprintf(stderr, "kiosk's standard error:\n%s", all_log().c_str());
        kiosk_release(&k);
        if (reported)
            report();
    }

    // --- The kiosk and its drinker -----------------------------------------

    // A kiosk with John Doe's tag (1001) registered, its reader behind a
    // udev-like link, ready.
    void start_kiosk() {
        ASSERT_TRUE(kiosk_make_root(&k));
        k.reader_link = k.root + "/reader-device";
        k.db = mariadb_create_database();
        ASSERT_FALSE(k.db.empty());
        ASSERT_TRUE(mariadb_exec(k.db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                       "INSERT INTO tag VALUES (1001, 'jdoe')"));
        ASSERT_TRUE(mosquitto_fixture_start(&k.broker));
        ASSERT_TRUE(kiosk_sim_start(&k));
        kiosk_write_config(&k, kiosk_config(&k));
        ASSERT_TRUE(kiosk_start(&k));
        ASSERT_TRUE(kiosk_wait_ready(&k));
    }

    std::vector<std::string> all_lines() {
        std::vector<std::string> lines = earlier;
        std::vector<std::string> now = kiosk_lines(&k);
        lines.insert(lines.end(), now.begin(), now.end());
        return lines;
    }

    std::string all_log() {
        std::string text;
        for (const std::string &line : all_lines())
            text += "  " + line + "\n";
        return text;
    }

    std::vector<std::string> lines_since(size_t mark) {
        std::vector<std::string> lines = kiosk_lines(&k);
        return std::vector<std::string>(
            lines.begin() + static_cast<long>(std::min(mark, lines.size())), lines.end());
    }

    void arrive() {
        size_t mark = kiosk_mark(&k);
        ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
        ASSERT_GE(kiosk_wait_line(&k, "^status: added: jdoe ", mark), 0);
    }

    // Touches the screen and waits for what the kiosk made of it.
    touch_outcome touch(int limit_ms = 30000) {
        size_t mark = kiosk_mark(&k);
        EXPECT_EQ(kiosk_touch(&k), 0);
        long at =
            kiosk_wait_line(&k,
                            std::string(CASH) + "|^status: (No user to debit|Unable to update "
                                                "database: [0-9]+|Sale for jdoe not "
                                                "(known yet: [0-9]+|recorded.*)|Sale in "
                                                "progress for jdoe)$",
                            mark, limit_ms);
        if (at < 0)
            return TOUCH_NO_ANSWER;
        std::string line = kiosk_lines(&k)[static_cast<size_t>(at)];
        if (std::regex_search(line, std::regex(CASH)))
            return TOUCH_RECORDED;
        if (line.find("No user to debit") != std::string::npos)
            return TOUCH_NOBODY;
        if (line.find("not known yet") != std::string::npos)
            return TOUCH_UNKNOWN;
        if (line.find("in progress") != std::string::npos)
            return TOUCH_IN_PROGRESS;
        return TOUCH_REFUSED;
    }

    // Waits for every sale told "not known yet" to be settled.
    bool wait_settled(int limit_ms = 120000) {
        auto open = [&] {
            std::vector<std::string> lines = kiosk_lines(&k);
            return count_matching(lines, "^status: Sale for jdoe not known yet: ") -
                   count_matching(lines, "^status: Sale for jdoe (not )?recorded$");
        };
        int64_t deadline = now_ms() + limit_ms;
        while (open() > 0 && now_ms() < deadline)
            sleep_ms(100);
        return open() == 0;
    }

    // Touches until a sale is recorded; the time since the fault ended, or
    // -1 when none was within the limit.
    int64_t first_recorded_sale(int limit_ms = 120000) {
        int64_t deadline = now_ms() + limit_ms;
        while (now_ms() < deadline) {
            touch_outcome o = touch();
            if (o == TOUCH_RECORDED)
                return now_ms() - fault_end;
            if (o == TOUCH_UNKNOWN || o == TOUCH_IN_PROGRESS)
                wait_settled();
            sleep_ms(500);
        }
        return -1;
    }

    // The drinker greeted again: by itself, or after taking the tag away and
    // presenting it again, as a drinker who sees nothing happen does. The
    // time since the fault ended, or -1; *by_itself says which.
    int64_t greeted_again(size_t mark, bool *by_itself, int limit_ms = 30000) {
        if (kiosk_wait_line(&k, "^status: added: jdoe ", mark, limit_ms) >= 0) {
            *by_itself = true;
            return now_ms() - fault_end;
        }
        *by_itself = false;
        EXPECT_TRUE(kiosk_sim(&k, "remove 1001"));
        sleep_ms(2000); // a drinker's pause, and the reader's inventory sees the tag gone
        size_t again = kiosk_mark(&k);
        EXPECT_TRUE(kiosk_sim(&k, "add 1001"));
        if (kiosk_wait_line(&k, "^status: added: jdoe ", again, limit_ms) < 0)
            return -1;
        return now_ms() - fault_end;
    }

    // The kiosk's run ended (status given): its lines are kept, with the
    // status as a line of its own, and the next run starts afresh.
    void keep_run(int status) {
        std::vector<std::string> lines = kiosk_lines(&k);
        earlier.insert(earlier.end(), lines.begin(), lines.end());
        earlier.push_back("exit: " + std::to_string(status));
    }

    // The lines since mark, also of runs that ended meanwhile (mark counts
    // from the start of the run that was current then: earlier_mark).
    std::vector<std::string> lines_since_runs(size_t earlier_mark, size_t mark) {
        std::vector<std::string> lines(earlier.begin() + static_cast<long>(earlier_mark),
                                       earlier.end());
        if (earlier.size() == earlier_mark) {
            std::vector<std::string> now = lines_since(mark);
            lines.insert(lines.end(), now.begin(), now.end());
            return lines;
        }
        // The run current at the mark has ended: its lines before the mark
        // are among those kept; leave them out.
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(mark, lines.size())));
        std::vector<std::string> now = kiosk_lines(&k);
        lines.insert(lines.end(), now.begin(), now.end());
        return lines;
    }

    // --- The database's faults ---------------------------------------------

    // LOCK TABLES ... WRITE from a client of the test's own, so that the
    // kiosk's next statement on that table waits on the server: the fault
    // then strikes it in flight.
    void lock(const char *table) {
        locker = mysql_init(nullptr);
        ASSERT_NE(mysql_real_connect(locker, nullptr, "root", nullptr, k.db.c_str(), 0,
                                     mariadb_socket().c_str(), 0),
                  nullptr)
            << mysql_error(locker);
        std::string text = std::string("LOCK TABLES `") + table + "` WRITE";
        ASSERT_EQ(mysql_query(locker, text.c_str()), 0) << mysql_error(locker);
    }

    void unlock() {
        if (locker == nullptr)
            return;
        mysql_query(locker, "UNLOCK TABLES"); // fails when the server went: nothing held then
        mysql_close(locker);
        locker = nullptr;
    }

    // Until one of the kiosk's statements waits for the locked table (the
    // kiosk gives up after its 3 s lock wait: the fault follows at once).
    bool wait_for_waiter() {
        std::string query = "SELECT COUNT(*) FROM information_schema.processlist WHERE db = '" +
                            k.db + "' AND state LIKE 'Waiting for table%'";
        int64_t deadline = now_ms() + 20000;
        while (now_ms() < deadline) {
            if (mariadb_query_value(k.db, query) != "0")
                return true;
            sleep_ms(10);
        }
        return false;
    }

    // The kiosk's own session: it connects over TCP, the test over the socket.
    std::string kiosk_session() {
        return mariadb_query_value(k.db, "SELECT id FROM information_schema.processlist WHERE db "
                                         "= '" +
                                             k.db + "' AND host LIKE '127.0.0.1:%' LIMIT 1");
    }

    void strike(db_fault f) {
        switch (f) {
        case DB_RESTART:
            ASSERT_TRUE(mariadb_restart());
            break;
        case DB_KILL:
            mariadb_kill();
            sleep_ms(times().db_down_ms);
            ASSERT_TRUE(mariadb_start());
            break;
        case DB_PAUSE: {
            pid_t pid = mariadb_pid();
            kill(pid, SIGSTOP);
            sleep_ms(times().db_pause_ms);
            kill(pid, SIGCONT);
            break;
        }
        case DB_KILL_SESSION: {
            std::string id = kiosk_session();
            ASSERT_FALSE(id.empty()) << "no session of the kiosk";
            ASSERT_TRUE(mariadb_exec("", "KILL CONNECTION " + id));
            break;
        }
        }
    }

    // One database fault at one moment, and the kiosk afterwards.
    void db_case(db_fault f, phase p) {
        fault = db_fault_name(f);
        during = phase_name(p);
        reported = true;
        ASSERT_NO_FATAL_FAILURE(start_kiosk());
        if (p == DURING_SALE) {
            ASSERT_NO_FATAL_FAILURE(arrive());
            ASSERT_EQ(touch(), TOUCH_RECORDED); // a sale before: the greeting is on the screen
        }
        size_t mark = kiosk_mark(&k);
        // A pause stops the server before the request goes out; the other
        // faults strike a statement that waits for a lock on the server.
        const char *table = p == DURING_LOOKUP ? "tag" : "transaction";
        if (p != IDLE && f != DB_PAUSE) {
            ASSERT_NO_FATAL_FAILURE(lock(table));
        }
        pid_t paused = 0;
        if (p != IDLE && f == DB_PAUSE) {
            paused = mariadb_pid();
            kill(paused, SIGSTOP);
        }
        size_t touched = kiosk_mark(&k);
        if (p == DURING_LOOKUP) {
            ASSERT_TRUE(kiosk_sim(&k, "add 1001"));
        }
        if (p == DURING_SALE) {
            EXPECT_EQ(kiosk_touch(&k), 0);
        }
        if (p != IDLE && f != DB_PAUSE) {
            ASSERT_TRUE(wait_for_waiter()) << "the kiosk's statement never waited";
        }
        if (paused != 0) {
            sleep_ms(times().db_pause_ms);
            kill(paused, SIGCONT);
        } else {
            ASSERT_NO_FATAL_FAILURE(strike(f));
        }
        unlock();
        fault_end = now_ms();

        std::string what;
        if (p == DURING_LOOKUP) {
            bool by_itself = false;
            int64_t greeted = greeted_again(touched, &by_itself);
            ASSERT_GE(greeted, 0) << "never greeted";
            what = by_itself ? "greeted by itself after " + seconds(greeted)
                             : "not greeted; the tag presented again is greeted (" +
                                   seconds(greeted) + ")";
        } else if (p == DURING_SALE) {
            // The touch's answer: at once, or once the server answers again.
            ASSERT_GE(kiosk_wait_line(&k,
                                      std::string(CASH) + "|" + REFUSED +
                                          "|^status: Sale for jdoe not known yet: ",
                                      touched, 60000),
                      0)
                << "the touch was never answered";
            ASSERT_TRUE(wait_settled()) << "a sale left not known";
            // The touch's own outcome, final.
            std::vector<std::string> after = lines_since(touched);
            long cash = count_matching(after, CASH);
            long refused = count_matching(after, REFUSED);
            long unknown = count_matching(after, "^status: Sale for jdoe not known yet: ");
            EXPECT_EQ(cash + refused, 1) << "the touch told once";
            what = std::string("the sale ") + (cash == 1 ? "recorded" : "not recorded") +
                   (unknown > 0 ? " after \"not known yet\"" : "") + " (" +
                   seconds(now_ms() - fault_end) + ")";
        } else {
            ASSERT_NO_FATAL_FAILURE(arrive());
            what = "next drinker greeted after " + seconds(now_ms() - fault_end);
        }
        int64_t sale = first_recorded_sale();
        ASSERT_GE(sale, 0) << "no sale recorded after the fault";
        recovery = what + "; next sale recorded after " + seconds(sale);
        sees = summary(lines_since(mark));
        finish();
    }

    // --- The broker's faults -----------------------------------------------

    // Another client on the broker publishes a new id each second until the
    // kiosk plays the sound of a new drinker: it hears the bus again. The
    // time since the fault ended, or -1.
    int64_t heard_again(int limit_ms = 90000) {
        int64_t deadline = now_ms() + limit_ms;
        for (int n = 0; now_ms() < deadline; n++) {
            size_t mark = kiosk_mark(&k);
            std::string payload =
                R"({"RodadoVere":"probe)" + std::to_string(n) + R"(","TIMEOUT":10})";
            if (mosquitto_fixture_publish(&k.broker, "cuptally/coffee", payload.data(),
                                          payload.size()) &&
                kiosk_wait_line(&k, EXCLAM, mark, 1000) >= 0)
                return now_ms() - fault_end;
            sleep_ms(200);
        }
        return -1;
    }

    long announcements_of_jdoe(kiosk_listener *l) {
        std::lock_guard<std::mutex> hold(l->lock);
        long n = 0;
        for (const std::string &p : l->payloads)
            n += p.find("\"RodadoVere\":\"jdoe\"") != std::string::npos ? 1 : 0;
        return n;
    }

    // --- The reader's faults -----------------------------------------------

    // The service manager's part (Restart=always): after the kiosk ends, a
    // pause, a new start; until a start becomes ready or until is reached.
    // True when a run became ready.
    bool restart_until_ready(int64_t until_ms) {
        for (;;) {
            int status = kiosk_wait_exit(&k, KIOSK_TIMEOUT_MS);
            keep_run(status);
            sleep_ms(times().restart_sec_ms);
            if (!kiosk_start(&k))
                return false;
            long at = kiosk_wait_line(&k, "^status: Cuptally 1\\.0a2$", 0, KIOSK_TIMEOUT_MS);
            if (at >= 0 && kiosk_running(&k))
                return true;
            if (now_ms() >= until_ms)
                return false;
        }
    }

    // --- The end of every case ---------------------------------------------

    // Stops the kiosk and compares the ledger with what it told.
    void finish() {
        EXPECT_EQ(kiosk_stop(&k), 0);
        std::vector<std::string> lines = all_lines();
        long cash = count_matching(lines, CASH);
        EXPECT_EQ(count_matching(lines, "not known: key "), 0) << "a sale left not known";
        std::string rows = mariadb_query_value(k.db, "SELECT COUNT(*) FROM transaction");
        std::string mine =
            mariadb_query_value(k.db, "SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe'");
        std::string keyed = mariadb_query_value(
            k.db, "SELECT COUNT(DISTINCT s.sale_key) FROM transaction t JOIN sale_key s ON "
                  "s.transaction_id = t.id");
        EXPECT_EQ(rows, std::to_string(cash)) << "rows in the ledger, cash sounds";
        EXPECT_EQ(mine, rows) << "rows charged to someone not at the reader";
        EXPECT_EQ(keyed, rows) << "a row without its own key";
        ledger =
            rows + " rows = " + std::to_string(cash) + " cash sounds" +
            (rows == std::to_string(cash) && keyed == rows ? ", each with its key" : " (WRONG)");
    }

    void report() {
        std::string row = "| " + fault + " | " + during + " | " + sees + " | " +
                          (recovery.empty() ? "-" : recovery) + " | " +
                          (ledger.empty() ? "-" : ledger) + " |";
        printf("matrix: %s\n", row.c_str());
        const char *path = getenv("CUPTALLY_MATRIX_REPORT");
        if (path != nullptr && *path != '\0')
            std::ofstream(path, std::ios::app) << row << "\n";
    }
};

// --- The database ------------------------------------------------------------

struct db_row {
    db_fault fault;
    phase during;
};

class FaultMatrixDatabase : public FaultMatrix, public ::testing::WithParamInterface<db_row> {};

TEST_P(FaultMatrixDatabase, TheKioskServesAgainAndTheLedgerHoldsWhatItTold) {
    db_case(GetParam().fault, GetParam().during);
}

std::string db_row_name(const ::testing::TestParamInfo<db_row> &info) {
    static const char *FAULTS[] = {"Restart", "Kill", "Pause", "KillSession"};
    static const char *PHASES[] = {"DuringLookup", "DuringSale", "Idle"};
    return std::string(FAULTS[info.param.fault]) + PHASES[info.param.during];
}

INSTANTIATE_TEST_SUITE_P(
    Each, FaultMatrixDatabase,
    ::testing::Values(db_row{DB_RESTART, DURING_LOOKUP}, db_row{DB_RESTART, DURING_SALE},
                      db_row{DB_RESTART, IDLE}, db_row{DB_KILL, DURING_LOOKUP},
                      db_row{DB_KILL, DURING_SALE}, db_row{DB_KILL, IDLE},
                      db_row{DB_PAUSE, DURING_LOOKUP}, db_row{DB_PAUSE, DURING_SALE},
                      db_row{DB_PAUSE, IDLE}, db_row{DB_KILL_SESSION, DURING_LOOKUP},
                      db_row{DB_KILL_SESSION, DURING_SALE}, db_row{DB_KILL_SESSION, IDLE}),
    db_row_name);

// --- The broker ---------------------------------------------------------------

enum broker_fault { BROKER_RESTART, BROKER_KILL, BROKER_PAUSE };

class FaultMatrixBroker : public FaultMatrix, public ::testing::WithParamInterface<broker_fault> {};

// The broker goes away with nobody at the kiosk; a drinker comes and has a
// cup meanwhile (the bus never holds a sale up); then the broker is back.
TEST_P(FaultMatrixBroker, SalesGoOnAndTheBusIsHeardAgain) {
    broker_fault f = GetParam();
    static const char *NAMES[] = {"broker restarted", "broker killed (SIGKILL), started again",
                                  "broker paused (SIGSTOP, SIGCONT)"};
    fault = NAMES[f];
    during = "idle; a drinker comes and has a cup during the outage";
    reported = true;
    ASSERT_NO_FATAL_FAILURE(start_kiosk());
    kiosk_listener other; // another kiosk on the same broker
    ASSERT_TRUE(kiosk_listen(&k, &other));
    size_t mark = kiosk_mark(&k);
    pid_t broker = k.broker.pid;
    int64_t outage = 0;
    if (f == BROKER_RESTART) {
        mosquitto_fixture_stop(&k.broker);
    } else if (f == BROKER_KILL) {
        mosquitto_fixture_kill(&k.broker);
        outage = times().broker_down_ms;
    } else {
        kill(broker, SIGSTOP);
        outage = times().broker_pause_ms;
    }
    int64_t started = now_ms();
    ASSERT_NO_FATAL_FAILURE(arrive());
    EXPECT_EQ(touch(), TOUCH_RECORDED);
    sleep_ms(static_cast<int>(std::max<int64_t>(0, outage - (now_ms() - started))));
    if (f == BROKER_PAUSE)
        kill(broker, SIGCONT);
    else
        ASSERT_TRUE(mosquitto_fixture_start(&k.broker));
    fault_end = now_ms();

    int64_t heard = heard_again();
    ASSERT_GE(heard, 0) << "the kiosk never heard the bus again";
    // What became of the arrival's announcement made during the outage, and
    // of the next one.
    long during_outage = announcements_of_jdoe(&other);
    ASSERT_TRUE(kiosk_sim(&k, "remove 1001"));
    sleep_ms(2000);
    ASSERT_NO_FATAL_FAILURE(arrive());
    bool next_sent = false;
    for (int i = 0; i < 100 && !next_sent; i++) {
        next_sent = announcements_of_jdoe(&other) > during_outage;
        sleep_ms(100);
    }
    EXPECT_TRUE(next_sent) << "the drinker's next announcement never reached the bus";
    kiosk_unlisten(&other);
    recovery = "the bus heard again after " + seconds(heard) +
               "; the announcement made during the outage " +
               (during_outage > 0 ? "reached another kiosk" : "was lost") +
               (next_sent ? "; the next one reached it" : "; the next one was lost too");
    sees = summary(lines_since(mark), true);
    finish();
}

std::string broker_name(const ::testing::TestParamInfo<broker_fault> &info) {
    static const char *NAMES[] = {"Restart", "Kill", "Pause"};
    return NAMES[info.param];
}

INSTANTIATE_TEST_SUITE_P(Each, FaultMatrixBroker,
                         ::testing::Values(BROKER_RESTART, BROKER_KILL, BROKER_PAUSE), broker_name);

// --- The reader ---------------------------------------------------------------

using FaultMatrixReader = FaultMatrix;

// Unplugged with a drinker at it: the link to the reader's device dangles,
// the kiosk ends with status 1, and the service manager's new starts end
// at once until the reader is plugged back.
TEST_F(FaultMatrixReader, UnpluggedAndPluggedBack) {
    fault = "reader unplugged (the simulator gone, its link dangling), plugged back";
    during = "a drinker at the reader";
    reported = true;
    ASSERT_NO_FATAL_FAILURE(start_kiosk());
    ASSERT_NO_FATAL_FAILURE(arrive());
    ASSERT_EQ(touch(), TOUCH_RECORDED);
    size_t mark = kiosk_mark(&k);
    size_t earlier_mark = earlier.size();
    int64_t unplugged = now_ms();
    kiosk_sim_stop(&k);
    // The service manager's restarts while it is away.
    int64_t plug_at = unplugged + times().reader_ms;
    EXPECT_FALSE(restart_until_ready(plug_at)) << "a kiosk ran without its reader";
    sleep_ms(static_cast<int>(std::max<int64_t>(0, plug_at - now_ms())));
    ASSERT_TRUE(kiosk_sim_start(&k));
    fault_end = now_ms();
    ASSERT_TRUE(restart_until_ready(fault_end + 60000)) << "never ready with the reader back";
    int64_t ready = now_ms() - fault_end;
    ASSERT_NO_FATAL_FAILURE(arrive());
    int64_t sale = first_recorded_sale();
    ASSERT_GE(sale, 0);
    std::vector<std::string> seen = lines_since_runs(earlier_mark, mark);
    long runs = count_matching(seen, "^exit: ");
    recovery = "ready " + seconds(ready) + " after the plug (" + std::to_string(runs) +
               " runs ended meanwhile; RestartSec " + seconds(times().restart_sec_ms) +
               "); next sale recorded after " + seconds(sale);
    sees = summary(seen);
    finish();
}

enum reader_mode { READER_SILENT, READER_NOISY, READER_ECHO };

class FaultMatrixLine : public FaultMatrix, public ::testing::WithParamInterface<reader_mode> {};

// The reader's line misbehaves for a while with a drinker at it, and a
// touch comes meanwhile.
TEST_P(FaultMatrixLine, TheDrinkerIsChargedOnlyWhileSeen) {
    reader_mode m = GetParam();
    static const char *NAMES[] = {"reader silent (power lost, port open)",
                                  "reader's line noisy (64 random bytes before each reply)",
                                  "reader's line echoing (the kiosk reads its own requests)"};
    static const char *ON[] = {"silent on", "noisy 64", "echo on"};
    static const char *OFF[] = {"silent off", "noisy off", "echo off"};
    fault = NAMES[m];
    during = "a drinker at the reader, a touch during the fault";
    reported = true;
    ASSERT_NO_FATAL_FAILURE(start_kiosk());
    ASSERT_NO_FATAL_FAILURE(arrive());
    ASSERT_EQ(touch(), TOUCH_RECORDED);
    size_t mark = kiosk_mark(&k);
    int64_t started = now_ms();
    ASSERT_TRUE(kiosk_sim(&k, ON[m]));
    // The touch: charged only while the reader still sees the drinker. A
    // silent reader has the drinker leave first (within a few seconds).
    if (m == READER_SILENT) {
        EXPECT_GE(kiosk_wait_line(&k, "^status: removed: jdoe ", mark), 0);
    } else {
        sleep_ms(times().reader_ms / 2);
    }
    // Where the drinker was last seen leaving and coming since the fault
    // began: a long fault may have had both already (the reader forgets the
    // tags it has not seen for 3 s, and sees them again).
    auto last_line = [&](const char *pattern) {
        std::vector<std::string> lines = kiosk_lines(&k);
        std::regex re(pattern);
        for (size_t i = lines.size(); i > mark; i--)
            if (std::regex_search(lines[i - 1], re))
                return static_cast<long>(i - 1);
        return -1L;
    };
    auto seen_now = [&] {
        long left = last_line("^status: removed: jdoe ");
        return left < 0 || left < last_line("^status: added: jdoe ");
    };
    bool seen_before = seen_now();
    touch_outcome during_fault = touch();
    // Seen at the touch: before and after it alike (a change in between
    // tells nothing of which came first).
    bool seen_after = seen_now();
    if (seen_before != seen_after) {
        EXPECT_TRUE(during_fault == TOUCH_NOBODY || during_fault == TOUCH_RECORDED);
    } else if (seen_after) {
        EXPECT_NE(during_fault, TOUCH_NOBODY);
    } else {
        EXPECT_EQ(during_fault, TOUCH_NOBODY) << "a touch charged while nobody was seen";
    }
    sleep_ms(static_cast<int>(std::max<int64_t>(0, times().reader_ms - (now_ms() - started))));
    size_t back = kiosk_mark(&k);
    ASSERT_TRUE(kiosk_sim(&k, OFF[m]));
    fault_end = now_ms();
    long left = last_line("^status: removed: jdoe ");
    std::string what;
    if (left < 0) {
        what = "the drinker stayed greeted throughout";
    } else if (last_line("^status: added: jdoe ") > left) {
        what = "the drinker left the list during the fault and was seen again during it";
    } else {
        ASSERT_GE(kiosk_wait_line(&k, "^status: added: jdoe ", back, 30000), 0)
            << "the drinker was never seen again";
        what = "the drinker left the list during the fault, seen again " +
               seconds(now_ms() - fault_end) + " after it";
    }
    int64_t sale = first_recorded_sale();
    ASSERT_GE(sale, 0);
    const char *told[] = {"recorded",         "not recorded", "not known yet",
                          "No user to debit", "in progress",  "no answer"};
    recovery = what + "; the touch during it: " + told[during_fault] +
               "; next sale recorded after " + seconds(sale);
    sees = summary(lines_since(mark));
    EXPECT_TRUE(kiosk_running(&k));
    finish();
}

std::string line_name(const ::testing::TestParamInfo<reader_mode> &info) {
    static const char *NAMES[] = {"Silent", "Noisy", "Echo"};
    return NAMES[info.param];
}

INSTANTIATE_TEST_SUITE_P(Each, FaultMatrixLine,
                         ::testing::Values(READER_SILENT, READER_NOISY, READER_ECHO), line_name);

// --- The kiosk's disk ---------------------------------------------------------

enum disk_fault { DISK_READ_ONLY, DISK_FULL };

class FaultMatrixDisk : public FaultMatrix, public ::testing::WithParamInterface<disk_fault> {};

// The kiosk runs in a mount namespace of its own where its root is mounted
// read-only, or where the directory of its screenshots is a tmpfs filled to
// the last byte. It writes nothing but screenshots (SIGUSR1).
TEST_P(FaultMatrixDisk, TheKioskServesAndTheScreenshotSaysWhy) {
    disk_fault f = GetParam();
    if (getuid() != 0 || kiosk_run_tool({"/usr/bin/unshare", "--mount", "/bin/true"}) != 0)
        GTEST_SKIP() << "needs root and mount namespaces (unshare --mount)";
    fault = f == DISK_READ_ONLY ? "kiosk's root read-only (bind mount, remounted ro)"
                                : "kiosk's disk full (a full tmpfs where screenshots go)";
    during = "start-up and a sale; a screenshot asked for (SIGUSR1)";
    reported = true;
    const char *script =
        f == DISK_READ_ONLY
            ? "mount --bind \"$CUPTALLY_ROOT\" \"$CUPTALLY_ROOT\" && "
              "mount -o remount,bind,ro \"$CUPTALLY_ROOT\" && exec \"$@\""
            : "mount -t tmpfs -o size=64k tmpfs \"$CUPTALLY_ROOT/state\" && "
              "{ head -c 1M /dev/zero > \"$CUPTALLY_ROOT/state/fill\" 2>/dev/null; true; } && "
              "exec \"$@\"";
    k.runner = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                "/bin/sh",          "-c",      script,          "sh"};
    ASSERT_TRUE(kiosk_make_root(&k));
    std::string shot = f == DISK_READ_ONLY ? k.screenshot : k.root + "/state/screen.png";
    std::filesystem::create_directories(k.root + "/state");
    k.env.push_back("CUPTALLY_SCREENSHOT=" + shot);
    // The rest of start_kiosk, with the root made already.
    k.reader_link = k.root + "/reader-device";
    k.db = mariadb_create_database();
    ASSERT_FALSE(k.db.empty());
    ASSERT_TRUE(mariadb_exec(k.db, "INSERT INTO user VALUES ('jdoe', 'John', 'Doe');"
                                   "INSERT INTO tag VALUES (1001, 'jdoe')"));
    ASSERT_TRUE(mosquitto_fixture_start(&k.broker));
    ASSERT_TRUE(kiosk_sim_start(&k));
    kiosk_write_config(&k, kiosk_config(&k));
    size_t mark = 0;
    fault_end = now_ms();
    ASSERT_TRUE(kiosk_start(&k));
    ASSERT_TRUE(kiosk_wait_ready(&k));
    int64_t ready = now_ms() - fault_end;
    ASSERT_NO_FATAL_FAILURE(arrive());
    EXPECT_EQ(touch(), TOUCH_RECORDED);
    size_t asked = kiosk_mark(&k);
    kill(k.pid, SIGUSR1);
    long at = kiosk_wait_line(&k, "^screenshot( failed)?: ", asked);
    ASSERT_GE(at, 0);
    std::string line = kiosk_lines(&k)[static_cast<size_t>(at)];
    // A read-only root refuses the file (5, access denied); a full disk says so (112).
    std::string why = f == DISK_READ_ONLY ? "5" : "112";
    EXPECT_EQ(line, "screenshot failed: " + shot + ": " + why);
    EXPECT_TRUE(kiosk_running(&k));
    recovery = "ready after " + seconds(ready) + ", the sale recorded; the screenshot refused, " +
               "the kiosk runs on";
    sees = summary(lines_since(mark));
    finish();
}

std::string disk_name(const ::testing::TestParamInfo<disk_fault> &info) {
    return info.param == DISK_READ_ONLY ? "ReadOnlyRoot" : "Full";
}

INSTANTIATE_TEST_SUITE_P(Each, FaultMatrixDisk, ::testing::Values(DISK_READ_ONLY, DISK_FULL),
                         disk_name);

} // namespace
