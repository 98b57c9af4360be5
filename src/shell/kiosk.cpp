// The process entry: the single-instance rule, start-up step by step, the
// message loop, and shutdown releasing in reverse order from wherever
// start-up got to.
#include <cstring>
#include <errmsg.h>

#include "accounts/accounts.h"
#include "accounts/accounts_thread.h"
#include "accounts/connection.h"
#include "accounts/offline.h"
#include "accounts/present.h"
#include "alerts/bus.h"
#include "display/gfx.h"
#include "display/layout.h"
#include "display/screen.h"
#include "display/status.h"
#include "display/tga.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "reader/reader.h"
#include "state/app_state.h"
#include "state/language.h"
#include "shell/config.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"

namespace {

constexpr const char16_t *KIOSK_NAME = u"Cuptally";
constexpr DWORD READER_STOP_WAIT_MS = 5000;
constexpr DWORD ACCOUNTS_STOP_WAIT_MS = 5000;
constexpr DWORD FINAL_PAUSE_MS = 1000;

// Exit statuses: 0 after Start, a close or a stop request (the quit code),
// 1 after a failed start, so that a service manager or a script can tell.
constexpr int EXIT_STOPPED = 0;
constexpr int EXIT_START_FAILED = 1;

// The release steps, always in this order from the step named.
enum release_step {
    RELEASE_READER_THREAD = 1,
    RELEASE_READER_LINK = 2,
    RELEASE_ACCOUNTS_THREAD = 3,
    RELEASE_DATABASE = 4,
    RELEASE_BANNER = 5,
    RELEASE_BACKGROUND = 6,
    RELEASE_MAIN_GFX = 7,
    RELEASE_PAUSE = 8,
    RELEASE_SCREEN = 9, // the status line's context and the display
    RELEASE_WINDOW = 10,
};

// A connect still running when a stop came: its thread keeps the
// connection to the end of the process.
bool connect_left_running = false;

void release(release_step from, HANDLE reader) {
    bool reader_ended = true;
    bool accounts_ended = true;
    switch (from) {
    case RELEASE_READER_THREAD: {
        EnterCriticalSection(&app_state.running_lock);
        app_state.running = 0;
        LeaveCriticalSection(&app_state.running_lock);
        DWORD wait = WaitForSingleObject(reader, READER_STOP_WAIT_MS);
        if (wait == WAIT_FAILED) {
            status_error(0, "RFID thread failed: %d", static_cast<int>(GetLastError()));
            reader_ended = false;
        } else {
            DWORD code = 0;
            if (!GetExitCodeThread(reader, &code))
                status_error(0, "GetExitCodeThread failed: %d", static_cast<int>(GetLastError()));
            else if (code != 0)
                status_error(0, "RFID thread err: %d", static_cast<int>(code));
            reader_ended = wait == WAIT_OBJECT_0;
        }
        // The handle only: a thread that did not end keeps its own hold.
        CloseHandle(reader);
    }
        [[fallthrough]];
    case RELEASE_READER_LINK:
        // A reader thread that did not end still uses the link: it is left to
        // the end of the process.
        if (reader_ended) {
            reader_close(app_state.tag_reader);
            app_state.tag_reader = nullptr;
        }
        [[fallthrough]];
    case RELEASE_ACCOUNTS_THREAD: {
        // Told to stop after its current statement; one still waiting for
        // its server keeps the connection to the end of the process. Sales
        // without a final answer are reported with their keys, so that the
        // operator can look each up.
        DWORD code = accounts_thread_stop(ACCOUNTS_STOP_WAIT_MS);
        if (code != 0)
            status_error(0, "Accounts thread err: %d", static_cast<int>(code));
        accounts_ended = code == 0;
        present_report_open_sales();
    }
        [[fallthrough]];
    case RELEASE_DATABASE:
        // Sales still in the journal are said, and go out after the next
        // start. A sender left sending keeps its own link.
        accounts_journal_close();
        if (accounts_ended && !connect_left_running)
            accounts_connection_close();
        [[fallthrough]];
    case RELEASE_BANNER:
        image_free(app_state.banner);
        [[fallthrough]];
    case RELEASE_BACKGROUND:
        image_free(app_state.background);
        [[fallthrough]];
    case RELEASE_MAIN_GFX:
        gfx_free(app_state.main_gfx);
        app_state.main_gfx = nullptr;
        [[fallthrough]];
    case RELEASE_PAUSE:
        // The last status text stays readable on the bottom line.
        Sleep(FINAL_PAUSE_MS);
        [[fallthrough]];
    case RELEASE_SCREEN:
        screen_close();
        [[fallthrough]];
    case RELEASE_WINDOW:
        if (app_state.main_window != nullptr)
            DestroyWindow(app_state.main_window);
        break;
    }
}

// A stop asked for during start-up ends it where it got to, as a stop of
// the running kiosk does: "Quitting", the release steps, status 0.
bool stopped_at(release_step from, HANDLE reader) {
    if (!kiosk_stop_requested())
        return false;
    status_notice(0, "Quitting");
    release(from, reader);
    return true;
}

DWORD connect_proc(LPVOID) {
    return accounts_connect();
}

// The connect runs on a thread of its own, so that a stop is honoured while
// a server that takes the connection and never answers holds it for
// seconds; such a connect is left to run on to the end of the process.
// 0 or the client's error number; when a stop came first, the caller sees
// the stop request.
DWORD connect_database() {
    HANDLE connecting = CreateThread(nullptr, 0, connect_proc, nullptr, 0, nullptr);
    if (connecting == nullptr)
        return connect_proc(nullptr);
    if (!kiosk_wait_for_thread(connecting)) {
        connect_left_running = true;
        return ERROR_CANCELLED;
    }
    DWORD err = CR_UNKNOWN_ERROR;
    GetExitCodeThread(connecting, &err);
    CloseHandle(connecting);
    return err;
}

int run_message_loop() {
    MSG msg;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            continue;
        }
        if (got == 0) {
            status_notice(0, "Quitting");
            return static_cast<int>(msg.wParam);
        }
        status_error(0, "GetMessage failed: %d", static_cast<int>(GetLastError()));
        return EXIT_START_FAILED;
    }
}

} // namespace

DWORD kiosk_touch() {
    HWND running_kiosk = FindWindowW(KIOSK_NAME, KIOSK_NAME);
    if (running_kiosk == nullptr)
        return ERROR_NOT_FOUND;
    return platform_window_touch(running_kiosk);
}

void kiosk_defaults() {
    memset(&app_state, 0, sizeof(app_state));
    app_state.verbosity = 3;
    app_state.price = 0.5;
    app_state.currency = MONEY_DEFAULT;
    app_state.offline_limit = 10000;
    app_state.port_name = "COM1:";
    app_state.reader_hold = 10;
    app_state.running = 1;
    InitializeCriticalSection(&app_state.running_lock);
}

DWORD kiosk_open_window(HINSTANCE instance, WNDPROC proc, int show_command) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = KIOSK_NAME;
    if (RegisterClassW(&wc) == 0)
        return GetLastError();
    app_state.screen_width = GetSystemMetrics(SM_CXSCREEN);
    app_state.screen_height = GetSystemMetrics(SM_CYSCREEN);
    app_state.main_window = CreateWindowExW(
        0, KIOSK_NAME, KIOSK_NAME, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, app_state.screen_width,
        app_state.screen_height, nullptr, nullptr, instance, nullptr);
    if (app_state.main_window == nullptr)
        return GetLastError();
    ShowWindow(app_state.main_window, show_command);
    UpdateWindow(app_state.main_window);
    return 0;
}

int kiosk_main(HINSTANCE instance, int show_command) {
    kiosk_defaults();
    connect_left_running = false;

    HWND running_kiosk = FindWindowW(KIOSK_NAME, KIOSK_NAME);
    if (running_kiosk != nullptr) {
        ShowWindow(running_kiosk, SW_SHOW);
        return 0;
    }
    if (kiosk_stop_requested())
        return EXIT_STOPPED;

    if (kiosk_open_window(instance, main_window_proc, show_command) != 0) {
        release(RELEASE_WINDOW, nullptr);
        return EXIT_START_FAILED;
    }
    if (stopped_at(RELEASE_WINDOW, nullptr))
        return EXIT_STOPPED;

    if (screen_open(app_state.main_window) != 0) {
        // Released from what was made: with the status line's context made,
        // from the pause that follows the main context's release.
        release(app_state.disp == nullptr             ? RELEASE_WINDOW
                : app_state.status.context == nullptr ? RELEASE_SCREEN
                                                      : RELEASE_PAUSE,
                nullptr);
        return EXIT_START_FAILED;
    }

    // A bracket that cannot be opened must not be drawn into; start-up goes
    // on and the first paint fills the screen.
    if (display_begin_draw(app_state.disp, nullptr) == 0) {
        gfx_fill_rect(app_state.main_gfx, SCREEN_RECT.x, SCREEN_RECT.y, SCREEN_RECT.width,
                      SCREEN_RECT.height);
        display_end_draw(app_state.disp);
    }

    status_notice(0, "Initializing...");

    // Every thread the kiosk will need is had at start: a player that could
    // not start would leave the kiosk silent at the first sale.
    DWORD err = platform_sound_prepare();
    if (err != 0) {
        status_error(0, "Unable to create sound thread: %d", static_cast<int>(err));
        release(RELEASE_MAIN_GFX, nullptr);
        return EXIT_START_FAILED;
    }

    clock_update();
    if (SetTimer(app_state.main_window, CLOCK_TIMER_ID, CLOCK_PERIOD_MS, clock_tick) == 0) {
        status_error(0, "SetTimer: %d", static_cast<int>(GetLastError()));
        release(RELEASE_MAIN_GFX, nullptr);
        return EXIT_START_FAILED;
    }
    if (stopped_at(RELEASE_MAIN_GFX, nullptr))
        return EXIT_STOPPED;

    err = tga_load(u"\\Images\\background.tga", &app_state.background);
    if (err != 0) {
        status_error(0, "Unable to read background image: %d", static_cast<int>(err));
        release(RELEASE_MAIN_GFX, nullptr);
        return EXIT_START_FAILED;
    }
    err = tga_load(u"\\Images\\banner.tga", &app_state.banner);
    if (err != 0) {
        status_error(0, "Unable to read banner image: %d", static_cast<int>(err));
        release(RELEASE_BACKGROUND, nullptr);
        return EXIT_START_FAILED;
    }

    err = config_read();
    if (stopped_at(RELEASE_BANNER, nullptr))
        return EXIT_STOPPED;
    if (err != 0) {
        release(RELEASE_BANNER, nullptr);
        return EXIT_START_FAILED;
    }
    // Before the threads that read the environment start; the clock's date
    // is made again in the office's language.
    err = language_use(app_state.language);
    if (err != 0) {
        status_error(0, "Unable to use language catalogue: %d", static_cast<int>(err));
        release(RELEASE_BANNER, nullptr);
        return EXIT_START_FAILED;
    }
    clock_update();
    // The configuration says how the panel is mounted; the picture shown so
    // far turns with it.
    if (!platform_set_rotation(app_state.display_rotate)) {
        status_error(0, "display-rotate failed: %d", static_cast<int>(GetLastError()));
        release(RELEASE_BANNER, nullptr);
        return EXIT_START_FAILED;
    }

    // A list of servers that cannot be read would fail every connection.
    accounts_server servers[ACCOUNTS_SERVERS_MAX];
    size_t server_count = 0;
    if (accounts_parse_servers(app_state.mysql_host, servers, &server_count) != 0) {
        status_error(0, "mysql-host: not host[:port], ... (at most %d)",
                     static_cast<int>(ACCOUNTS_SERVERS_MAX));
        release(RELEASE_BANNER, nullptr);
        return EXIT_START_FAILED;
    }
    // A reader that is not one the kiosk can speak to is named before
    // anything is connected.
    if (!reader_word_valid(app_state.reader)) {
        status_error(0, "reader: not s6000, pcsc, pcsc:WORD or hid:DEVICE");
        release(RELEASE_BANNER, nullptr);
        return EXIT_START_FAILED;
    }
    // With offline sales the journal must be there before the first sale,
    // and with it the kiosk sells also when the server cannot be reached.
    if (app_state.offline_sales != 0) {
        err = accounts_journal_open();
        if (err != 0) {
            status_error(0, "Unable to open sales journal: %d", static_cast<int>(err));
            release(RELEASE_BANNER, nullptr);
            return EXIT_START_FAILED;
        }
    }

    err = accounts_connection_init();
    if (err != 0) {
        status_error(0, "mysql_init failed: %d", static_cast<int>(err));
        release(RELEASE_DATABASE, nullptr);
        return EXIT_START_FAILED;
    }
    err = connect_database();
    if (stopped_at(RELEASE_DATABASE, nullptr))
        return EXIT_STOPPED;
    if (err != 0) {
        status_error(0, "mysql_connect failed: %d", static_cast<int>(err));
        // Unreachable, with the journal: the kiosk starts offline and the
        // sender connects when the server answers. A refusal by the server
        // (a password, a database) needs the operator either way.
        if (app_state.journal == nullptr || !accounts_client_error(err)) {
            release(RELEASE_DATABASE, nullptr);
            return EXIT_START_FAILED;
        }
        accounts_connection_broken();
        app_state.offline = true;
    }
    // Without the sale keys a sale whose answer was lost could not be
    // settled: such a database is upgraded first (db/upgrade-sale-key.sql).
    // Offline, the sender finds out at its first delivery, and says so.
    err = app_state.offline ? 0 : accounts_check_sale_keys(accounts_main_link());
    if (stopped_at(RELEASE_DATABASE, nullptr))
        return EXIT_STOPPED;
    if (err != 0) {
        status_error(0, "Unable to use table sale_key: %d", static_cast<int>(err));
        release(RELEASE_DATABASE, nullptr);
        return EXIT_START_FAILED;
    }
    // From here on the accounts thread alone uses the connection.
    err = accounts_thread_start();
    if (err != 0) {
        status_error(0, "Unable to create accounts thread: %d", static_cast<int>(err));
        release(RELEASE_DATABASE, nullptr);
        return EXIT_START_FAILED;
    }

    err = reader_open(app_state.reader, &app_state.tag_reader);
    if (err != 0) {
        status_error(1, "%s failed: %d", reader_open_call(app_state.reader), static_cast<int>(err));
        release(RELEASE_ACCOUNTS_THREAD, nullptr);
        return EXIT_START_FAILED;
    }
    if (stopped_at(RELEASE_READER_LINK, nullptr))
        return EXIT_STOPPED;

    HANDLE reader = CreateThread(nullptr, 0, reader_poll_thread, app_state.tag_reader, 0, nullptr);
    if (reader == nullptr) {
        status_error(1, "CreateThread failed: %d", static_cast<int>(GetLastError()));
        release(RELEASE_READER_LINK, nullptr);
        return EXIT_START_FAILED;
    }
    if (stopped_at(RELEASE_READER_THREAD, reader))
        return EXIT_STOPPED;

    if (bus_start() != 0) {
        release(RELEASE_READER_THREAD, reader);
        return EXIT_START_FAILED;
    }

    int exit_code = run_message_loop();
    release(RELEASE_READER_THREAD, reader);
    return exit_code;
}
