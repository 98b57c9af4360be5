// The main window's procedure: every event the kiosk reacts to arrives here
// on the user-interface thread, and is handled here or handed to its
// subsystem's handler.
#include <cstdlib>
#include <cstring>

#include "accounts/accounts_thread.h"
#include "accounts/offline.h"
#include "accounts/present.h"
#include "alerts/bus.h"
#include "alerts/kiosk_status.h"
#include "alerts/bus_limits.h"
#include "alerts/coffee.h"
#include "display/layout.h"
#include "display/screen.h"
#include "display/status.h"
#include "platform/kernel.h"
#include "reader/s6000.h"
#include "state/app_state.h"
#include "shell/main_window.h"

namespace {

constexpr const char *KEY_NAMES[] = {"unknown", "up", "down", "left", "right",
                                     "a",       "b",  "c",    "start"};

// A paint that could not open its bracket (the display was given up) is
// made good once the window is active again.
bool paint_missed = false;

uint64_t tag_from_words(WPARAM wparam, LPARAM lparam) {
    // wParam carries the high half, lParam the low one: zero-extended,
    // never sign-extended, so 0x80000001 stays 2147483649.
    uint64_t high = static_cast<uint32_t>(wparam);
    uint64_t low = static_cast<uint32_t>(lparam);
    return (high << 32) | low;
}

// A change of head always repaints the whole panel, so after any paint the
// screen greets the head of the list. A touch charges that drinker, also
// when a newer head is not painted yet.
void note_greeting_shown() {
    const user_entry *head = app_state.present_users;
    app_state.greeting_shown = head != nullptr;
    if (head == nullptr)
        return;
    memcpy(app_state.greeted_uid, head->uid, sizeof app_state.greeted_uid);
    app_state.greeted_tag = head->tag;
}

void on_paint(HWND hwnd) {
    RECT update;
    if (!GetUpdateRect(hwnd, &update, FALSE)) {
        status_error(0, "GetUpdateRect failed: %d", static_cast<int>(GetLastError()));
        return;
    }
    // Before start-up has opened the display nothing may be drawn; the area
    // stays invalid and is painted once the message loop runs.
    if (app_state.disp == nullptr)
        return;
    rect area = {update.left, update.top, update.right - update.left, update.bottom - update.top};
    if (display_begin_draw(app_state.disp, &area) == 0) {
        screen_paint();
        display_end_draw(app_state.disp);
        note_greeting_shown();
    } else {
        paint_missed = true;
    }
    if (!ValidateRect(hwnd, &update))
        status_error(0, "ValidateRect failed: %d", static_cast<int>(GetLastError()));
}

// The job belongs to the message: freed whatever the handler did.
void on_accounts_answer(UINT msg, accounts_job *job) {
    switch (msg) {
    case WM_ACCOUNTS_ARRIVAL:
        on_arrival_answer(job);
        break;
    case WM_ACCOUNTS_FIGURES:
        on_figures_answer(job);
        break;
    case WM_ACCOUNTS_SALE:
        on_sale_answer(job);
        break;
    case WM_ACCOUNTS_SETTLED:
        on_sale_settled(job);
        break;
    case WM_ACCOUNTS_NAMES:
        on_drinker_names(job->user.uid, job->user.first, job->user.last, job->lookup_error);
        break;
    }
    accounts_job_free(job);
}

logical_key map_key(WPARAM wparam) {
    logical_key key = KEY_NONE;
    if (app_state.disp != nullptr)
        display_map_key(app_state.disp, static_cast<uint32_t>(wparam & 0xFFFF), &key);
    return key;
}

// What a PC/SC or keyboard reader says of itself. A lasting trouble (no
// daemon, no reader, a device away) comes again every few seconds while it
// lasts; the rest is said once as it happens.
void on_reader_news(const reader_news &news) {
    unsigned number = news.number;
    switch (news.kind) {
    case READER_NEWS_PCSC_READY:
        status_notice(0, "PC/SC reader: %s", news.text);
        break;
    case READER_NEWS_PCSC_NO_SERVICE:
        status_recurring(0, "Waiting for pcscd");
        break;
    case READER_NEWS_PCSC_NO_READER:
        if (news.text[0] != '\0')
            status_recurring(0, "No PC/SC reader matching %s", news.text);
        else
            status_recurring(0, "No PC/SC reader");
        break;
    case READER_NEWS_PCSC_GONE:
        status_warning(0, "PC/SC reader gone: %s", news.text);
        break;
    case READER_NEWS_PCSC_ERROR:
        status_warning(0, "PC/SC error: 0x%08X", number);
        break;
    case READER_NEWS_UID_TOO_LONG:
        status_warning(0, "Tag UID too long: %u bytes", number);
        break;
    case READER_NEWS_NO_UID:
        status_warning(0, "Tag without UID: 0x%04X", number);
        break;
    case READER_NEWS_HID_READY:
        status_notice(0, "Keyboard reader: %s", news.text);
        break;
    case READER_NEWS_HID_UNAVAILABLE:
        status_recurring(0, "Keyboard reader unavailable: %u", number);
        break;
    case READER_NEWS_HID_NOT_A_TAG:
        status_warning(0, "Keyboard reader typed no tag number");
        break;
    default:
        status_error(0, "internal error");
        break;
    }
}

} // namespace

LRESULT on_key_down(logical_key key) {
    if (key == KEY_START) {
        PostQuitMessage(0);
        return 0;
    }
    if (key < KEY_NONE || key > KEY_START)
        status_error(0, "internal error");
    else
        status_notice(0, "key down: %s", KEY_NAMES[key]);
    return 0;
}

LRESULT on_key_up(logical_key key) {
    if (key < KEY_NONE || key > KEY_START)
        status_error(0, "internal error");
    else
        status_notice(0, "key up: %s", KEY_NAMES[key]);
    return 0;
}

LRESULT main_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_ACTIVATE:
        if ((wparam & 0xFFFF) != 0) {
            display_resume(app_state.disp);
            if (paint_missed && app_state.disp != nullptr) {
                paint_missed = false;
                invalidate_rect(SCREEN_RECT);
            }
        } else {
            display_suspend(app_state.disp);
        }
        return 0;
    case WM_PAINT:
        on_paint(hwnd);
        return 0;
    case WM_CANCELMODE:
        invalidate_rect(SCREEN_RECT);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_LBUTTONDOWN:
        return 0;
    case WM_LBUTTONUP:
        on_touch();
        return 0;
    case WM_KEYDOWN:
        return on_key_down(map_key(wparam));
    case WM_KEYUP:
        return on_key_up(map_key(wparam));
    case WM_READER_ERROR:
        status_recurring(0, "Tag reader error: %u", static_cast<unsigned>(wparam));
        kiosk_status_reader(static_cast<unsigned>(wparam));
        return 0;
    case WM_READER_VERSION:
        kiosk_status_reader(0);
        status_notice(0, "Tag reader version %d.%d.%d (%s)",
                      static_cast<int>((wparam >> 16) & 0xFF),
                      static_cast<int>((wparam >> 8) & 0xFF), static_cast<int>(wparam & 0xFF),
                      lparam != 0 ? "Engineering" : "Standard");
        return 0;
    case WM_READER_STOPPED:
        // The reader thread gave up on an error it cannot recover from (the
        // reader was unplugged, say). A kiosk without tags is no kiosk: say
        // so and quit with a failure, so that the service manager restarts it.
        status_error(0, "Tag reader stopped: %u", static_cast<unsigned>(wparam));
        PostQuitMessage(1);
        return 0;
    case WM_READER_NEWS: {
        // The news belongs to the message: freed whatever the handler did.
        auto *news = reinterpret_cast<reader_news *>(wparam);
        on_reader_news(*news);
        free(news);
        return 0;
    }
    case WM_TAG_ARRIVED:
        return on_tag_arrived(tag_from_words(wparam, lparam));
    case WM_TAG_DEPARTED:
        return on_tag_departed(tag_from_words(wparam, lparam));
    case WM_BUS_STATUS:
        on_bus_status(reinterpret_cast<const char *>(wparam), lparam);
        return 0;
    case WM_BUS_CONNECTED:
        return on_bus_connected(wparam);
    case WM_BUS_SUBSCRIBED:
        return on_bus_subscribed(wparam, lparam);
    case WM_BUS_STOPPED:
        return on_bus_stopped(wparam);
    case WM_BUS_DROPPED:
        return on_bus_dropped(wparam);
    case WM_COFFEE_ALERT: {
        auto *alert = reinterpret_cast<coffee_alert *>(wparam);
        // The names of a drinker announced without them come from the
        // accounts, and their answer back to the alerts, both through here.
        if (on_coffee_alert(alert, static_cast<int32_t>(lparam)) &&
            accounts_request_names(alert->uid) != 0)
            coffee_names_refused(alert->uid);
        // The record belongs to the message: freed whatever the handler did.
        free(alert);
        return 0;
    }
    case WM_COFFEE_CANCEL: {
        char *uid = reinterpret_cast<char *>(wparam);
        on_coffee_cancel(uid);
        free(uid);
        return 0;
    }
    case WM_ACCOUNTS_ARRIVAL:
    case WM_ACCOUNTS_FIGURES:
    case WM_ACCOUNTS_SALE:
    case WM_ACCOUNTS_SETTLED:
    case WM_ACCOUNTS_NAMES:
        on_accounts_answer(msg, reinterpret_cast<accounts_job *>(wparam));
        kiosk_status_changed(false);
        return 0;
    case WM_JOURNAL_REPORT: {
        // The report belongs to the message: freed whatever the handler did.
        auto *report = reinterpret_cast<journal_report *>(wparam);
        on_journal_report(report);
        free(report);
        kiosk_status_changed(false);
        return 0;
    }
    case WM_KIOSK_STOP:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}
