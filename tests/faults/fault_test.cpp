// Every failure text of start-up and of the handlers, reached through the
// real code: the kiosk's own entry or window procedure, with one call made
// to fail through the fault seam (platform/fault.h), or with the line to
// the real server going dead. After each, nothing is left open that the
// kiosk made: no window, no timer, no thread, no descriptor, and, under
// LeakSanitizer, no memory; and start-up ends with exit status 1.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "accounts/accounts.h"
#include "accounts/accounts_thread.h"
#include "accounts/present.h"
#include "alerts/coffee.h"
#include "display/screen.h"
#include "fixtures/db_proxy.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/reader_sim.h"
#include "kiosk_harness.h"
#include "platform/elvin_seam.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/gx.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "reader/reader.h"
#include "reader/s6000.h"
#include "shell/kiosk.h"

namespace {

namespace fs = std::filesystem;

struct fault_case;
void PrintTo(const fault_case &c, std::ostream *out);

// What a row needs around the kiosk besides its root and images.
enum needs : uint32_t {
    NEEDS_NOTHING = 0, // fails before the database is asked
    NEEDS_DATABASE = 1,
    NEEDS_PROXY = 2, // the database through a proxy that can hold an answer
};

struct fault_run;
using handler_action = std::function<void(fault_run &)>;

// What start-up leaves to the end of the process, by design, after a
// thread it could not see end: the thread may still use it.
enum left_over : uint32_t {
    LEFT_NOTHING = 0,
    LEFT_READER_LINK = 1, // the reader thread's serial link
    LEFT_CONNECTION = 2,  // the accounts thread's database connection
};

struct fault_case {
    const char *name;      // the test's name
    fault_call call;       // the row of the seam that fails; FAULT_CALLS: none
    uint32_t nth;          // its Nth call from the arming
    DWORD error;           // the error it fails with
    needs environment;     // what must run besides
    const char *lines;     // the status texts shown, each followed by '|'
    left_over left;        // what the row's kiosk leaves to the end of the process
    handler_action act;    // empty: start-up runs; else what the screen and reader do
    handler_action before; // start-up: what is changed before it runs
    bool cold = false;     // the process's sound player is not started before the row
};

// A GetMessageW that fails is the way out of a start-up that went through.
constexpr DWORD LOOP_ENDS = ERROR_CANCELLED;

// The kiosk's surroundings for one row: a root with the images, the reader
// simulator on COM1:, a database with two users, perhaps a proxy to it.
struct fault_run {
    kiosk_harness h;
    reader_sim sim;
    std::string db;
    db_proxy *proxy = nullptr;
    int port = 1;    // the database's: 1, where nothing listens, for a row that never gets there
    std::string err; // standard error while the row ran

    // The status texts, each followed by '|'.
    std::string lines() const {
        std::string out;
        size_t at = 0;
        while ((at = err.find("status: ", at)) != std::string::npos) {
            size_t end = err.find('\n', at);
            out += err.substr(at + 8, end - at - 8) + "|";
            at = end;
        }
        return out;
    }
    // Posts a window message and runs the loop until the accounts thread has
    // answered every request (real time, generous).
    void post(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) {
        PostMessageW(app_state.main_window, msg, wparam, lparam);
        answered();
    }
    void answered() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            platform_run_until_idle();
            if (accounts_outstanding() == 0 || std::chrono::steady_clock::now() > deadline)
                return;
            platform_wait_for_message(20);
        }
    }
    // The configuration every row starts from, with more keys after it.
    void configure(const std::string &more) {
        harness_write_config(&h, "elvin-url mqtt://127.0.0.1:1\nmysql-database " +
                                     (db.empty() ? std::string("none") : db) +
                                     "\nmysql-host 127.0.0.1\nmysql-port " + std::to_string(port) +
                                     "\nmysql-user root\n" + more);
    }
    // Sales kept in a journal under the root while the server is away.
    void offline_sales() {
        fs::create_directories(h.root + "/state");
        configure("offline-sales 1\n");
    }
    // The whole screen to be painted again, and painted.
    void repaint() {
        InvalidateRect(app_state.main_window, nullptr, FALSE);
        platform_run_until_idle();
    }
    // An announcement from the bus without names, as its callback posts it.
    void announce(const char *uid, int32_t seconds) {
        post(WM_COFFEE_ALERT, reinterpret_cast<WPARAM>(coffee_alert_alloc(uid, nullptr, nullptr)),
             seconds);
    }
    // A tag at the reader, greeted and painted: the one a touch charges.
    void greet(uint32_t tag) {
        post(WM_TAG_ARRIVED, 0, static_cast<LPARAM>(tag));
        platform_run_until_idle();
    }
};

// The open descriptors, each as "N -> what it is".
std::set<std::string> open_descriptors() {
    std::set<std::string> open;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return open;
    int own = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == own)
            continue;
        char target[512] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        open.insert(std::string(e->d_name) + " -> " + (n > 0 ? target : "?"));
    }
    closedir(d);
    return open;
}

std::string joined(const std::set<std::string> &items) {
    std::string out;
    for (const std::string &item : items)
        out += item + "; ";
    return out;
}

// Threads of the process that outlive every kiosk by design (the sound
// player), counted before the row runs.
int threads_before = 0;

bool wait_for_threads(int running) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (platform_threads_running() > running) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What the end of the process does for the kiosk's event bus, which it
// never waits for: the loop stopped, the client and the error freed.
void end_the_bus() {
    if (app_state.bus_client != nullptr) {
        if (platform_threads_running() > threads_before)
            elvin_mainloop_stop(app_state.bus_client);
        EXPECT_TRUE(wait_for_threads(threads_before));
        EXPECT_EQ(elvin_client_free(app_state.bus_client), 1);
    }
    elvin_error_free(app_state.bus_error);
    app_state.bus_client = nullptr;
    app_state.bus_error = nullptr;
    app_state.bus_handle = nullptr;
}

#if defined(__SANITIZE_ADDRESS__)
// The kiosk's frames lay below this one: what they held must not pass for a
// pointer that keeps a block alive, so their stack is wiped first.
__attribute__((noinline)) void wipe_stack_below() {
    volatile char below[256 * 1024];
    for (size_t i = 0; i < sizeof below; i++)
        below[i] = 0;
}

// Leaks since the process began; the suppressions of tests/lsan.supp hold.
__attribute__((noinline)) int leaks() {
    wipe_stack_below();
    return __lsan_do_recoverable_leak_check();
}
#endif

void free_drinkers() {
    while (user_entry *e = app_state.drinkers) {
        app_state.drinkers = e->next;
        free(e);
    }
}

// Each row: its name; the seam's row that fails, at which call and with
// which error (FAULT_CALLS: none, the fault is a real one); what must run;
// the status texts; what is left to the end of the process by design; what
// the handlers are given to do (none: start-up runs), or what start-up is
// given beforehand.
const fault_case CASES[] = {
    // --- Start-up, step by step -------------------------------------------------
    {"RegisterClass", FAULT_REGISTER_CLASS, 1, 8, NEEDS_NOTHING, ""},
    {"CreateWindow", FAULT_CREATE_WINDOW, 1, 8, NEEDS_NOTHING, ""},
    // The display's record, the status line's context, the main one.
    {"DisplayMemory", FAULT_ALLOC, 1, 8, NEEDS_NOTHING, ""},
    {"StatusContextMemory", FAULT_ALLOC, 2, 8, NEEDS_NOTHING, ""},
    {"MainContextMemory", FAULT_ALLOC, 3, 8, NEEDS_NOTHING, ""},
    // The first timer is the status line's, the second the clock's.
    {"ClockTimer", FAULT_SET_TIMER, 2, 1816, NEEDS_NOTHING, "Initializing...|SetTimer: 1816|"},
    {"BackgroundOpen", FAULT_OPEN_FILE, 1, 5, NEEDS_NOTHING,
     "Initializing...|Unable to read background image: 5|"},
    // The reader takes an image it cannot have for one it cannot read.
    {"BackgroundMemory", FAULT_ALLOC, 4, 8, NEEDS_NOTHING,
     "Initializing...|Unable to read background image: 11|"},
    {"BannerOpen", FAULT_OPEN_FILE, 2, 32, NEEDS_NOTHING,
     "Initializing...|Unable to read banner image: 32|"},
    // A window asked for by naming a video driver that cannot open one: a
    // real failure of SDL, no seam needed.
    {"DisplayAskedFor",
     FAULT_CALLS,
     0,
     0,
     NEEDS_NOTHING,
     "Unable to open display: 1167|",
     LEFT_NOTHING,
     {},
     [](fault_run &) {
         unsetenv("CUPTALLY_HEADLESS");
         setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
         platform_set_backend(PLATFORM_BACKEND_SDL);
     }},
    {"DisplayRotate",
     FAULT_CALLS,
     0,
     0,
     NEEDS_NOTHING,
     "Initializing...|display-rotate: not 0, 90, 180 or 270|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) { r.configure("display-rotate 45\n"); }},
    // Unreadable: start-up ends after its first text.
    {"ConfigurationOpen", FAULT_OPEN_FILE, 3, 5, NEEDS_NOTHING, "Initializing...|"},
    // The copy of the first text value (elvin-url).
    {"ConfigurationMemory", FAULT_ALLOC, 6, 8, NEEDS_NOTHING, "Initializing...|"},
    {"DatabaseRecord", FAULT_DATABASE_RECORD, 1, 2008, NEEDS_DATABASE,
     "Initializing...|mysql_init failed: 2008|"},
    // With offline sales the journal is opened before the database: its
    // record is the allocation after the configuration's texts, and it is
    // closed again when the database's step fails.
    {"JournalMemory",
     FAULT_ALLOC,
     10,
     8,
     NEEDS_DATABASE,
     "Initializing...|Unable to open sales journal: 8|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) { r.offline_sales(); }},
    {"DatabaseRecordWithJournal",
     FAULT_DATABASE_RECORD,
     1,
     2008,
     NEEDS_DATABASE,
     "Initializing...|mysql_init failed: 2008|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) { r.offline_sales(); }},
    {"AccountsEvent", FAULT_CREATE_EVENT, 1, 8, NEEDS_DATABASE,
     "Initializing...|Unable to create accounts thread: 8|"},
    // Threads: the window's listener for other kiosks on the root (no
    // status line yet; the platform's own line says it), the sound
    // player's, the connect's (which start-up can do without), the
    // sender's of offline sales, the accounts', the reader's, the bus's.
    {"WindowThread", FAULT_CREATE_THREAD, 1, 8, NEEDS_NOTHING, ""},
    {"SoundThread",
     FAULT_CREATE_THREAD,
     2,
     8,
     NEEDS_NOTHING,
     "Initializing...|Unable to create sound thread: 8|",
     LEFT_NOTHING,
     {},
     {},
     true},
    {"SenderThread",
     FAULT_CREATE_THREAD,
     3,
     8,
     NEEDS_DATABASE,
     "Initializing...|Unable to create accounts thread: 8|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) { r.offline_sales(); }},
    {"AccountsThread", FAULT_CREATE_THREAD, 3, 8, NEEDS_DATABASE,
     "Initializing...|Unable to create accounts thread: 8|"},
    // After the four copies of the configuration's texts.
    {"ReaderMemory", FAULT_ALLOC, 10, 8, NEEDS_DATABASE,
     "Initializing...|s6000_driver_alloc failed: 8|"},
    {"ReaderPort", FAULT_OPEN_SERIAL, 1, 32, NEEDS_DATABASE,
     "Initializing...|s6000_driver_alloc failed: 32|"},
    {"ReaderThread", FAULT_CREATE_THREAD, 4, 8, NEEDS_DATABASE,
     "Initializing...|CreateThread failed: 8|"},
    // The other readers' own records: after the five copies of the
    // configuration's texts (the reader's among them) and the reader's.
    {"PcscReaderMemory",
     FAULT_ALLOC,
     12,
     8,
     NEEDS_DATABASE,
     "Initializing...|pcsc_reader_alloc failed: 8|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) { r.configure("reader pcsc\n"); }},
    {"KeyboardReaderMemory",
     FAULT_ALLOC,
     12,
     8,
     NEEDS_DATABASE,
     "Initializing...|hid_reader_alloc failed: 8|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) { r.configure("reader hid:/dev/input/cuptally-kbd\n"); }},
    // The event a sale sets to end a keyboard reader's hold (the accounts
    // thread's is the first).
    {"KeyboardReaderEvent",
     FAULT_CREATE_EVENT,
     2,
     8,
     NEEDS_DATABASE,
     "Initializing...|hid_reader_alloc failed: 8|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) { r.configure("reader hid:/dev/input/cuptally-kbd\n"); }},
    // A reader the kiosk cannot speak to is refused before the database.
    {"UnknownReader",
     FAULT_CALLS,
     0,
     0,
     NEEDS_NOTHING,
     "Initializing...|reader: not s6000, pcsc, pcsc:WORD or hid:DEVICE|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) { r.configure("reader s6001\n"); }},
    {"BusError", FAULT_ELVIN_ERROR, 1, 8, NEEDS_DATABASE,
     "Initializing...|elvin_error_alloc failed|"},
    {"BusClient", FAULT_ELVIN_CLIENT, 1, 8, NEEDS_DATABASE,
     "Initializing...|elvin_default_init_default failed|"},
    {"BusThreadError", FAULT_ELVIN_ERROR, 2, 8, NEEDS_DATABASE,
     "Initializing...|elvin_error_alloc failed|"},
    {"BusBounds", FAULT_BOUND_POSTS, 1, 87, NEEDS_DATABASE,
     "Initializing...|platform_bound_posts failed: 87|"},
    {"BusThread", FAULT_CREATE_THREAD, 5, 8, NEEDS_DATABASE,
     "Initializing...|Unable to create elvin thread: 8|"},
    {"BusHandle", FAULT_ELVIN_HANDLE, 1, 8, NEEDS_DATABASE,
     "Initializing...|elvin_handle_alloc failed|"},
    // A scope longer than any name a broker is advertised under.
    {"BusScope",
     FAULT_CALLS,
     0,
     0,
     NEEDS_DATABASE,
     "Initializing...|elvin_handle_set_discovery_scope failed|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) { r.configure("elvin-scope " + std::string(64, 's') + "\n"); }},
    // --- The message loop and the release steps after it -------------------------
    {"GetMessage", FAULT_GET_MESSAGE, 1, 6, NEEDS_DATABASE,
     "Initializing...|GetMessage failed: 6|"},
    // Waits for a thread's end: the connect's, the reader's, the accounts'.
    {"ReaderWait", FAULT_WAIT_THREAD, 2, 6, NEEDS_DATABASE,
     "Initializing...|GetMessage failed: 1223|RFID thread failed: 6|", LEFT_READER_LINK},
    {"ReaderExitCode", FAULT_EXIT_CODE, 2, 6, NEEDS_DATABASE,
     "Initializing...|GetMessage failed: 1223|GetExitCodeThread failed: 6|"},
    // A reader that never answered ends its thread with 258 (WAIT_TIMEOUT)
    // and tells the window, which quits: here the loop runs, with the bus's
    // news (level 1) kept off the line.
    {"ReaderNeverAnswers",
     FAULT_CALLS,
     0,
     0,
     NEEDS_DATABASE,
     "Initializing...|Tag reader stopped: 258|Quitting|RFID thread err: 258|",
     LEFT_NOTHING,
     {},
     [](fault_run &r) {
         reader_answer_limit_ms = 0;
         fault_arm(FAULT_GET_MESSAGE, 0, 0);
         r.configure("verbosity 0\n");
     }},
    {"AccountsWait", FAULT_WAIT_THREAD, 3, 6, NEEDS_DATABASE,
     "Initializing...|GetMessage failed: 1223|Accounts thread err: 6|", LEFT_CONNECTION},

    // --- The handlers ---------------------------------------------------------------
    {"PaintUpdateRect", FAULT_GET_UPDATE_RECT, 1, 1400, NEEDS_NOTHING,
     "GetUpdateRect failed: 1400|", LEFT_NOTHING, [](fault_run &r) { r.repaint(); }},
    {"PaintValidate", FAULT_VALIDATE_RECT, 1, 1400, NEEDS_NOTHING, "ValidateRect failed: 1400|",
     LEFT_NOTHING, [](fault_run &r) { r.repaint(); }},
    // An arrival's request, then its place on the list of look-ups.
    {"ArrivalRequestMemory", FAULT_ALLOC, 1, 8, NEEDS_DATABASE, "malloc failed: 8|", LEFT_NOTHING,
     [](fault_run &r) { r.post(WM_TAG_ARRIVED, 0, 1002); }},
    {"ArrivalPendingMemory", FAULT_ALLOC, 2, 8, NEEDS_DATABASE, "malloc failed: 8|", LEFT_NOTHING,
     [](fault_run &r) { r.post(WM_TAG_ARRIVED, 0, 1002); }},
    // The owner found, the entry of the list.
    {"ArrivalEntryMemory", FAULT_ALLOC, 3, 8, NEEDS_DATABASE, "querying database|malloc failed: 8|",
     LEFT_NOTHING, [](fault_run &r) { r.post(WM_TAG_ARRIVED, 0, 1002); }},
    // A touch: the sale's key cannot be made, nothing is sent.
    {"SaleKey", FAULT_RANDOM, 1, 50, NEEDS_DATABASE,
     "Debiting user jdoe|Unable to update database: 50|", LEFT_NOTHING,
     [](fault_run &r) {
         r.post(WM_LBUTTONUP);
         EXPECT_EQ(mariadb_query_value(r.db, "SELECT COUNT(*) FROM transaction"), "0");
     }},
    // The sale is recorded; the figures read after it never come back.
    {"FiguresAfterSale", FAULT_CALLS, 0, 0, NEEDS_PROXY,
     "Debiting user jdoe|Unable to obtain updated stats: 2013|", LEFT_NOTHING,
     [](fault_run &r) {
         db_proxy_arm(r.proxy, "SELECT (SELECT paid", PROXY_HOLD_ANSWER);
         r.post(WM_LBUTTONUP);
         db_proxy_release(r.proxy);
         EXPECT_EQ(mariadb_query_value(r.db, "SELECT COUNT(*) FROM transaction"), "1");
         EXPECT_TRUE(app_state.figures_unavailable);
     }},
    // A keyboard reader's device that cannot be opened is said, and the
    // reader's thread goes on waiting for it.
    {"KeyboardReaderOpen", FAULT_OPEN_INPUT, 1, 5, NEEDS_NOTHING, "Keyboard reader unavailable: 5|",
     LEFT_NOTHING,
     [](fault_run &r) {
         app_state.reader_hold = 10;
         reader_device *reader = nullptr;
         ASSERT_EQ(reader_open("hid:/dev/input/cuptally-kbd", &reader), 0u);
         HANDLE thread = CreateThread(nullptr, 0, reader_poll_thread, reader, 0, nullptr);
         ASSERT_NE(thread, nullptr);
         auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         while (r.lines().empty() && std::chrono::steady_clock::now() < deadline) {
             r.err += testing::internal::GetCapturedStderr();
             testing::internal::CaptureStderr();
             platform_wait_for_message(20);
             platform_run_until_idle();
         }
         EnterCriticalSection(&app_state.running_lock);
         app_state.running = 0;
         LeaveCriticalSection(&app_state.running_lock);
         EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
         CloseHandle(thread);
         reader_close(reader);
         app_state.running = 1;
         r.err += testing::internal::GetCapturedStderr();
         testing::internal::CaptureStderr();
     }},
    // An announced drinker whose expiry timer cannot be started is not listed.
    {"DrinkerTimer", FAULT_SET_TIMER, 1, 1816, NEEDS_NOTHING, "SetTimer failed: 1816|",
     LEFT_NOTHING,
     [](fault_run &r) {
         r.announce("jdoe", 600);
         EXPECT_EQ(app_state.drinkers, nullptr);
     }},
    // A new drinker stops no timer; the renewal stops the running one.
    {"DrinkerRenewal", FAULT_KILL_TIMER, 1, 87, NEEDS_NOTHING, "KillTimer failed: 87|",
     LEFT_NOTHING,
     [](fault_run &r) {
         r.announce("jdoe", 600);
         r.announce("jdoe", 600);
     }},
    // The timer that ran out is stopped, so that it does not repeat; the
    // drinker leaves the list all the same. (The first timer stopped is the
    // wait for the new drinker's names.)
    {"DrinkerExpiry", FAULT_KILL_TIMER, 2, 87, NEEDS_NOTHING, "KillTimer failed: 87|", LEFT_NOTHING,
     [](fault_run &r) {
         r.announce("jdoe", 60);
         vclock_advance(60000);
         EXPECT_EQ(app_state.drinkers, nullptr);
     }},
};

void PrintTo(const fault_case &c, std::ostream *out) {
    *out << c.name;
}

class KioskFaults : public ::testing::TestWithParam<fault_case> {
  protected:
    fault_run r;
    std::set<std::string> descriptors;

    void SetUp() override {
        const fault_case &c = GetParam();
        accounts_set_timeouts(5, 2, 3);
        harness_begin(&r.h);
        fs::create_directories(r.h.root + "/Images");
        fs::create_directories(r.h.root + "/dev");
        for (const char *img : {"background.tga", "banner.tga"})
            fs::copy_file(std::string(CUPTALLY_SOURCE_DIR) + "/assets/Images/" + img,
                          r.h.root + "/Images/" + img);
        ASSERT_TRUE(reader_sim_start(&r.sim, r.h.root));
        if (c.environment != NEEDS_NOTHING) {
            r.db = mariadb_create_database();
            ASSERT_FALSE(r.db.empty());
            ASSERT_TRUE(mariadb_exec(r.db,
                                     "INSERT INTO user VALUES ('jdoe', 'John', 'Doe'), "
                                     "('asmith', 'Alice', 'Smith');"
                                     "INSERT INTO tag VALUES (1001, 'jdoe'), (1002, 'asmith')"));
            r.port = mariadb_port();
        }
        // What a process does once, whichever kiosk comes first, is not the
        // row's: the first display, the sound player of the first sound
        // (unless the row is about that player).
        ASSERT_NE(GXOpenDisplay(nullptr, GX_FULLSCREEN), 0);
        GXCloseDisplay();
        if (!c.cold) {
            sndPlaySoundW(u"\\Windows\\Default.wav", SND_ASYNC);
            ASSERT_TRUE(platform_sound_wait_quiet(30000));
        }
        threads_before = platform_threads_running();
        descriptors = open_descriptors();
        if (c.environment == NEEDS_PROXY) {
            r.proxy = db_proxy_start(mariadb_port());
            ASSERT_NE(r.proxy, nullptr);
            r.port = db_proxy_port(r.proxy);
        }
        // The bus is asked for no broker: its connect goes on in the
        // background and is never waited for.
        r.configure("");
    }

    void TearDown() override {
        fault_end();
        // A row that asked for a window gives the memory back.
        unsetenv("SDL_VIDEODRIVER");
        setenv("CUPTALLY_HEADLESS", "1", 1);
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        if (r.proxy != nullptr)
            db_proxy_stop(r.proxy);
        reader_sim_stop(&r.sim);
        harness_end(&r.h);
        accounts_set_timeouts(5, 10, 3);
        reader_answer_limit_ms = 180000;
    }

    // Whatever the kiosk made is gone again.
    void expect_nothing_left(const fault_case &c) {
        EXPECT_TRUE(platform_sound_wait_quiet(30000));
        EXPECT_EQ(FindWindowW(u"Cuptally", u"Cuptally"), nullptr);
        EXPECT_EQ(platform_timer_count(), 0u);
        end_the_bus();
        EXPECT_TRUE(wait_for_threads(threads_before))
            << platform_threads_running() << " threads run on, " << threads_before << " before";
        if (c.left & LEFT_READER_LINK) {
            reader_close(app_state.tag_reader);
            app_state.tag_reader = nullptr;
        }
        if (c.left & LEFT_CONNECTION)
            accounts_connection_close();
        // Other threads of the process (the sound player's library, say) may
        // open a descriptor for a moment: one left open stays.
        std::set<std::string> now = open_descriptors();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (now != descriptors && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            now = open_descriptors();
        }
        EXPECT_EQ(now, descriptors)
            << "now: " << joined(now) << "\nbefore: " << joined(descriptors);
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(leaks(), 0) << "memory left unreachable";
#endif
    }

    void run_start_up(const fault_case &c) {
        fault_begin();
        fault_arm(FAULT_GET_MESSAGE, 1, LOOP_ENDS);
        fault_arm(c.call, c.nth, c.error);
        if (c.before)
            c.before(r);
        testing::internal::CaptureStderr();
        int status = kiosk_main(nullptr, SW_SHOW);
        r.err = testing::internal::GetCapturedStderr();
        fault_end();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(r.lines(), c.lines) << r.err;
        expect_nothing_left(c);
    }

    void run_handler(const fault_case &c) {
        harness_open_screen(&r.h);
        if (c.environment != NEEDS_NOTHING) {
            ASSERT_EQ(mariadb_connect_app(r.db, r.proxy != nullptr ? db_proxy_port(r.proxy) : 0),
                      0u);
            ASSERT_EQ(accounts_thread_start(), 0u);
            // Greeted and painted: the drinker a touch charges.
            r.greet(1001);
        }
        platform_run_until_idle();
        vclock_advance(STATUS_SHOWN_MS); // earlier texts have left the line
        fault_begin();
        fault_arm(c.call, c.nth, c.error);
        testing::internal::CaptureStderr();
        c.act(r);
        r.err += testing::internal::GetCapturedStderr();
        fault_end();
        EXPECT_EQ(r.lines(), c.lines) << r.err;
        // The kiosk goes on: its releases at the end leave nothing behind.
        EXPECT_EQ(accounts_thread_stop(30000), 0u);
        platform_run_until_idle();
        EXPECT_EQ(accounts_outstanding(), 0u);
        mariadb_disconnect_app();
        // The fixture's own texts, not the configuration's.
        app_state.mysql_host = nullptr;
        app_state.mysql_user = nullptr;
        app_state.mysql_database = nullptr;
        if (r.proxy != nullptr)
            db_proxy_stop(r.proxy);
        r.proxy = nullptr;
        present_free_lists();
        free_drinkers();
        screen_close();
        DestroyWindow(app_state.main_window);
        app_state.main_window = nullptr;
        platform_reset();
        expect_nothing_left(c);
    }

    static constexpr int64_t STATUS_SHOWN_MS = 2000;
};

TEST_P(KioskFaults, ShowItsTextAndLeaveNothingOpen) {
    const fault_case &c = GetParam();
    if (c.act)
        run_handler(c);
    else
        run_start_up(c);
}

// The entry's first step: the thread that takes SIGTERM, SIGINT and
// SIGUSR1. Refused (a unit's LimitNPROC), the kiosk says so and ends with
// status 1 before anything else is made, and the signals act as they would
// without it.
TEST(KioskSignals, ARefusedThreadIsATextAndTheSignalsAreLeftAsTheyWere) {
    fault_begin();
    fault_arm(FAULT_CREATE_THREAD, 1, 8);
    testing::internal::CaptureStderr();
    DWORD err = kiosk_take_signals();
    std::string said = testing::internal::GetCapturedStderr();
    fault_end();
    EXPECT_EQ(err, 8u);
    EXPECT_EQ(said, "status: Unable to create signal thread: 8\n");
    EXPECT_EQ(platform_threads_running(), 0);
    sigset_t now;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1})
        EXPECT_EQ(sigismember(&now, sig), 0) << sig;
}

INSTANTIATE_TEST_SUITE_P(, KioskFaults, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<fault_case> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
