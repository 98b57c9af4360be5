// A window that records what a reader's polling thread posts, for the
// tests of the PC/SC and keyboard back ends: the tags' arrivals and
// departures with both halves of the tag, and the back end's news.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/window.h"
#include "reader/reader.h"
#include "state/app_state.h"
#include "state/records.h"

struct posted {
    UINT message;
    uint64_t tag;          // arrivals and departures
    reader_news_kind kind; // news
    uint32_t number;
    std::string text;
    bool operator==(const posted &other) const {
        return message == other.message && tag == other.tag &&
               (message != WM_READER_NEWS ||
                (kind == other.kind && number == other.number && text == other.text));
    }
};

inline posted arrived(uint64_t tag) {
    return {WM_TAG_ARRIVED, tag, {}, 0, ""};
}
inline posted departed(uint64_t tag) {
    return {WM_TAG_DEPARTED, tag, {}, 0, ""};
}
inline posted news(reader_news_kind kind, uint32_t number = 0, const std::string &text = "") {
    return {WM_READER_NEWS, 0, kind, number, text};
}

inline std::ostream &operator<<(std::ostream &out, const posted &p) {
    if (p.message == WM_TAG_ARRIVED)
        return out << "arrived(" << p.tag << ")";
    if (p.message == WM_TAG_DEPARTED)
        return out << "departed(" << p.tag << ")";
    if (p.message == WM_READER_NEWS)
        return out << "news(" << p.kind << ", 0x" << std::hex << p.number << std::dec << ", \""
                   << p.text << "\")";
    return out << "message 0x" << std::hex << p.message << std::dec;
}

inline std::vector<posted> &recorded() {
    static std::vector<posted> messages;
    return messages;
}

inline LRESULT recorder_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_TAG_ARRIVED || msg == WM_TAG_DEPARTED) {
        uint64_t tag = (static_cast<uint64_t>(static_cast<uint32_t>(wparam)) << 32) |
                       static_cast<uint32_t>(lparam);
        recorded().push_back({msg, tag, {}, 0, ""});
        return 0;
    }
    if (msg == WM_READER_NEWS) {
        auto *n = reinterpret_cast<reader_news *>(wparam);
        recorded().push_back({msg, 0, n->kind, n->number, n->text});
        free(n);
        return 0;
    }
    if (msg >= WM_APP) {
        recorded().push_back({msg, 0, {}, static_cast<uint32_t>(wparam), ""});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The tags' messages only, from index `from` on.
inline std::vector<posted> tag_messages(size_t from = 0) {
    std::vector<posted> out;
    const std::vector<posted> &all = recorded();
    for (size_t i = from; i < all.size(); i++)
        if (all[i].message == WM_TAG_ARRIVED || all[i].message == WM_TAG_DEPARTED)
            out.push_back(all[i]);
    return out;
}

inline bool was_posted(const posted &p, size_t from = 0) {
    const std::vector<posted> &all = recorded();
    for (size_t i = from; i < all.size(); i++)
        if (all[i] == p)
            return true;
    return false;
}

inline bool news_posted(reader_news_kind kind, size_t from = 0) {
    const std::vector<posted> &all = recorded();
    for (size_t i = from; i < all.size(); i++)
        if (all[i].message == WM_READER_NEWS && all[i].kind == kind)
            return true;
    return false;
}

// A window of its own and the thread over an open reader.
class reader_recorder_test : public testing::Test {
  protected:
    void SetUp() override {
        static bool lock_ready = false;
        if (!lock_ready) {
            InitializeCriticalSection(&app_state.running_lock);
            lock_ready = true;
        }
        platform_reset();
        recorded().clear();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = recorder_proc;
        wc.lpszClassName = u"ReaderRecorder";
        ASSERT_NE(RegisterClassW(&wc), 0);
        app_state.main_window = CreateWindowExW(0, u"ReaderRecorder", u"ReaderRecorder", WS_POPUP,
                                                0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(app_state.main_window, nullptr);
        app_state.running = 1;
    }

    void TearDown() override {
        stop_thread();
        reader_close(reader);
        reader = nullptr;
        DestroyWindow(app_state.main_window);
        platform_reset();
        app_state.main_window = nullptr;
    }

    void start_thread(const char *word) {
        ASSERT_EQ(reader_open(word, &reader), 0u);
        thread = CreateThread(nullptr, 0, reader_poll_thread, reader, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }

    DWORD stop_thread() {
        if (thread == nullptr)
            return 0;
        EnterCriticalSection(&app_state.running_lock);
        app_state.running = 0;
        LeaveCriticalSection(&app_state.running_lock);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        CloseHandle(thread);
        thread = nullptr;
        platform_run_until_idle();
        return code;
    }

    // Dispatches what the thread posts until done() holds or (real) time
    // runs out: a condition, never a measure of how long it took.
    bool pump_until(const std::function<bool()> &done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            platform_run_until_idle();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            platform_wait_for_message(20);
        }
    }

    bool wait_posted(const posted &p, size_t from = 0) {
        return pump_until([&] { return was_posted(p, from); });
    }

    reader_device *reader = nullptr;
    HANDLE thread = nullptr;
};
