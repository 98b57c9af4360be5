// A kiosk's event-bus side as start-up builds it, on the headless display
// and the virtual clock: a main window whose procedure hands the bus and
// coffee messages to their handlers as the kiosk's does and records every
// message, a status line whose texts are read back from standard error, a
// recorded sound per play, and a private mosquitto broker.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "accounts/accounts_thread.h"
#include "alerts/bus.h"
#include "alerts/bus_limits.h"
#include "alerts/coffee.h"
#include "display/font.h"
#include "display/layout.h"
#include "display/screen.h"
#include "display/status.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/mosquitto_fixture.h"
#include "platform/elvin_seam.h"
#include "platform/seam.h"
#include "platform/window.h"
#include "state/app_state.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"

constexpr int64_t ALERTS_TEST_TIME_MS = 1067259900000;

struct alerts_seen {
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
    std::string text;  // the status text or the user id the message carried
    std::string names; // an announcement's names as "first|last"; empty when it had none
};

inline std::vector<alerts_seen> &alerts_messages() {
    static auto *seen = new std::vector<alerts_seen>;
    return *seen;
}

inline std::vector<std::string> &alerts_sounds() {
    static auto *sounds = new std::vector<std::string>;
    return *sounds;
}

inline std::vector<RECT> &alerts_paints() {
    static auto *paints = new std::vector<RECT>;
    return *paints;
}

inline LRESULT alerts_test_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_BUS_STATUS:
        alerts_messages().push_back({msg, wparam, lparam, reinterpret_cast<const char *>(wparam)});
        return 0;
    case WM_BUS_CONNECTED:
        alerts_messages().push_back({msg, wparam, lparam, ""});
        return on_bus_connected(wparam);
    case WM_BUS_SUBSCRIBED:
        alerts_messages().push_back({msg, wparam, lparam, ""});
        return on_bus_subscribed(wparam, lparam);
    case WM_READER_ERROR: // stands for every message that is not the bus's
        alerts_messages().push_back({msg, wparam, lparam, ""});
        return 0;
    case WM_BUS_STOPPED:
        alerts_messages().push_back({msg, wparam, lparam, ""});
        return on_bus_stopped(wparam);
    case WM_BUS_DROPPED:
        alerts_messages().push_back({msg, wparam, lparam, ""});
        return on_bus_dropped(wparam);
    case WM_COFFEE_ALERT: {
        // The kiosk's own handling: the drinker listed, their names taken or
        // asked.
        auto *alert = reinterpret_cast<const coffee_alert *>(wparam);
        alerts_messages().push_back(
            {msg, wparam, lparam, alert->uid,
             alert->named ? std::string(alert->first) + "|" + alert->last : std::string()});
        return main_window_proc(hwnd, msg, wparam, lparam);
    }
    case WM_COFFEE_CANCEL:
        alerts_messages().push_back({msg, wparam, lparam, reinterpret_cast<const char *>(wparam)});
        on_coffee_cancel(reinterpret_cast<const char *>(wparam));
        free(reinterpret_cast<char *>(wparam));
        return 0;
    case WM_ACCOUNTS_NAMES: {
        auto *job = reinterpret_cast<accounts_job *>(wparam);
        on_drinker_names(job->user.uid, job->user.first, job->user.last, job->lookup_error);
        accounts_job_free(job);
        return 0;
    }
    case WM_PAINT: {
        RECT r;
        if (GetUpdateRect(hwnd, &r, FALSE))
            alerts_paints().push_back(r);
        ValidateRect(hwnd, nullptr);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

class alerts_fixture : public ::testing::Test {
  protected:
    mosquitto_fixture broker{};
    HWND window = nullptr;
    bool capturing = false;
    std::string database;

    void SetUp() override {
        platform_reset();
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        vclock_enable(ALERTS_TEST_TIME_MS);
        kiosk_defaults();
        alerts_messages().clear();
        alerts_sounds().clear();
        alerts_paints().clear();
        platform_set_sound_hook([](const char *path) { alerts_sounds().push_back(path); });

        // Shown, as the kiosk's: paint requests reach visible windows only.
        ASSERT_EQ(kiosk_open_window(nullptr, alerts_test_proc, SW_SHOW), 0u);
        window = app_state.main_window;
        ASSERT_EQ(screen_open(window), 0u);
        platform_run_until_idle();
        alerts_paints().clear();
        ASSERT_TRUE(mosquitto_fixture_start(&broker));
        // Every new drinker is looked up by user id, as on the kiosk, by the
        // accounts thread.
        database = mariadb_create_database();
        ASSERT_FALSE(database.empty());
        ASSERT_EQ(mariadb_connect_app(database), 0u);
        ASSERT_EQ(accounts_thread_start(), 0u);
        ASSERT_TRUE(mariadb_exec(database, "INSERT INTO user (uid, first, last) VALUES "
                                           "('jdoe', 'John', 'Doe'), ('amy', 'Amy', 'Pond')"));
        testing::internal::CaptureStderr();
        capturing = true;
    }

    void TearDown() override {
        if (capturing)
            testing::internal::GetCapturedStderr();
        // The bus thread ends with its loop; nothing of this test reaches the next.
        if (app_state.bus_client != nullptr)
            elvin_mainloop_stop(app_state.bus_client);
        EXPECT_EQ(accounts_thread_stop(30000), 0u);
        platform_run_until_idle(); // the last answers, freed
        mariadb_disconnect_app();
        for (user_entry *e = app_state.drinkers; e != nullptr;) {
            user_entry *next = e->next;
            free(e);
            e = next;
        }
        screen_close();
        free(app_state.elvin_url);
        free(app_state.elvin_scope);
        memset(&app_state, 0, sizeof app_state);
        platform_set_sound_hook(nullptr);
        platform_reset();
        vclock_disable();
        mosquitto_fixture_release(&broker);
    }

    // The status texts shown since the last call, one per line.
    std::vector<std::string> shown() {
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < err.size()) {
            size_t end = err.find('\n', start);
            if (end == std::string::npos)
                end = err.size();
            std::string line = err.substr(start, end - start);
            if (line.rfind("status: ", 0) == 0)
                lines.push_back(line.substr(8));
            start = end + 1;
        }
        return lines;
    }

    // Dispatches what arrives until pred holds; false after timeout_ms of
    // real time. The bus works in real time, the kiosk's timers do not.
    bool pump_until(const std::function<bool()> &pred, int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            platform_run_until_idle();
            if (pred())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            platform_wait_for_message(50);
        }
    }

    // Until the accounts thread has answered every name look-up.
    bool pump_names() {
        return pump_until([] { return accounts_outstanding() == 0; }, 30000);
    }

    static int count(UINT msg) {
        int n = 0;
        for (const alerts_seen &s : alerts_messages())
            n += s.msg == msg;
        return n;
    }

    static int count_status(const char *text) {
        int n = 0;
        for (const alerts_seen &s : alerts_messages())
            n += s.msg == WM_BUS_STATUS && s.text == text;
        return n;
    }

    // bus_start on this test's broker, up to the banner.
    void start_bus(const char *topic = nullptr) {
        app_state.elvin_url = strdup(mosquitto_fixture_url(&broker, topic).c_str());
        ASSERT_EQ(bus_start(), 0);
        ASSERT_TRUE(pump_until([] { return count(WM_BUS_SUBSCRIBED) == 2; }))
            << mosquitto_fixture_log(&broker);
    }

    // An announcement handled as the kiosk's window handles one from the
    // bus: without names unless both are given.
    void announce(const char *uid, int32_t seconds, const char *first = nullptr,
                  const char *last = nullptr) {
        main_window_proc(window, WM_COFFEE_ALERT,
                         reinterpret_cast<WPARAM>(coffee_alert_alloc(uid, first, last)),
                         static_cast<LPARAM>(seconds));
    }

    std::vector<std::string> drinker_uids() {
        std::vector<std::string> uids;
        for (user_entry *e = app_state.drinkers; e != nullptr; e = e->next)
            uids.push_back(e->uid);
        return uids;
    }

    user_entry *drinker(const char *uid) {
        for (user_entry *e = app_state.drinkers; e != nullptr; e = e->next)
            if (strcmp(e->uid, uid) == 0)
                return e;
        return nullptr;
    }
};
