// The window system: classes and windows, the message queue and its loop,
// window timers and timers without a window, paint invalidation, and the
// test seam's ways of running the loop.
//
// Order of what GetMessageW hands out, as on the handheld: posted messages
// first (in the order they were posted), then the quit message, then a paint
// of a window with an update rectangle, then a due timer. An idle loop sleeps
// until a post, a wake-up of the display back end, or the next timer.
//
// Timers are kept twice: by window and identifier for SetTimer and
// KillTimer, and by due time for the loop, so that neither looks at every
// timer; timers due at the same moment fire in the order they were created.
//
// Messages of a bounded range (platform_bound_posts) count against their
// bound; what goes beyond it is refused and counted, never queued, so that a
// flood of one kind of message leaves room for every other.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fault.h"
#include "platform/window/instance.h"
#include "platform/internal.h"
#include "platform/kernel.h"
#include "platform/log.h"
#include "platform/seam.h"
#include "platform/trace.h"
#include "platform/window.h"

struct platform_window {
    uint32_t magic; // WINDOW_MAGIC while the record is a live window
    WNDPROC proc;
    std::u16string class_name;
    std::u16string title;
    int width;
    int height;
    bool visible;
    bool active;
    bool destroyed;
    bool has_update; // the update rectangle below is valid
    RECT update;
    int remote_fd; // a window of another kiosk (FindWindowW); -1 for ours
};

namespace {

constexpr uint32_t WINDOW_MAGIC = 0x57494E44;
constexpr UINT USER_TIMER_MINIMUM = 10;
// Identifiers of timers without a window stay clear of the small numbers
// that window timers use, and below 2^31 so that they fit the system's
// 32-bit fields.
constexpr UINT_PTR FIRST_FREE_TIMER_ID = 0x1000;

struct window_class {
    std::u16string name;
    WNDPROC proc;
};

struct timer_key {
    HWND hwnd;
    UINT_PTR id;
    bool operator==(const timer_key &) const = default;
};

struct timer_key_hash {
    size_t operator()(const timer_key &k) const {
        return std::hash<uintptr_t>()(reinterpret_cast<uintptr_t>(k.hwnd) ^ (k.id * 0x9E3779B9u));
    }
};

struct timer_rec {
    UINT period;
    int64_t due;
    uint64_t order; // creation order: breaks ties between timers due together
    TIMERPROC proc;
};

// A timer's place in the schedule: ordered by due time, then creation.
struct timer_slot {
    int64_t due;
    uint64_t order;
    timer_key key;
    bool operator<(const timer_slot &o) const {
        return due != o.due ? due < o.due : order < o.order;
    }
};

// A range of message numbers with a bound on how many of them may wait.
struct post_bound {
    UINT first; // the range, inclusive
    UINT last;
    size_t limit;    // how many of the range may wait in the queue
    UINT notice;     // posted in place of refused messages
    size_t queued;   // of the range, waiting now
    WPARAM refused;  // refused since the last notice was fetched
    bool notice_due; // a notice waits in the queue
};

// A posted message; bound is the index of the bound it counts against (-1
// for none), and a notice is filled in with its count when it is fetched.
struct queued_msg {
    MSG msg;
    int bound;
    bool notice;
};

// Heap-allocated and never freed: the reader and bus threads may still post
// while the process exits, so nothing here may be destroyed under them.
struct window_system {
    std::mutex lock;            // guards the queue and the wake flag
    std::condition_variable cv; // the default idle wait
    bool wake_pending = false;
    std::deque<queued_msg> posted;
    std::vector<post_bound> bounds;    // guarded by lock
    std::vector<window_class> classes; // user-interface thread only
    std::vector<HWND> windows;         // user-interface thread only
    // Records of windows that are gone (destroyed before a reset, or another
    // kiosk's): never freed, since other threads may still hold the handle.
    std::vector<HWND> retired;
    // User-interface thread only: the timers by window and identifier, and
    // the same timers in the order they fall due.
    std::unordered_map<timer_key, timer_rec, timer_key_hash> timers;
    std::set<timer_slot> schedule;
    uint64_t next_order = 0;
    UINT_PTR next_free_timer = FIRST_FREE_TIMER_ID;
    bool quit_pending = false; // guarded by lock
    bool quit_seen = false;
    int quit_code = 0;
    std::atomic<const platform_wait_hooks *> hooks{nullptr}; // read by posting threads
    std::thread::id ui_thread;
    int dispatching = 0; // DispatchMessageW calls under way (user-interface thread)
    int screen_width = 240;
    int screen_height = 320;
};

window_system &ws() {
    static window_system *s = new window_system;
    return *s;
}

bool live(HWND h) {
    return h != nullptr && h->magic == WINDOW_MAGIC && !h->destroyed;
}

bool is_remote(HWND h) {
    return h != nullptr && h->magic == WINDOW_MAGIC && h->remote_fd >= 0;
}

void wake_loop() {
    window_system &s = ws();
    const platform_wait_hooks *hooks = s.hooks;
    if (hooks != nullptr && hooks->wake != nullptr)
        hooks->wake();
    // Also for a test thread waiting in platform_wait_for_message.
    s.cv.notify_all();
}

void idle_wait(DWORD timeout_ms) {
    window_system &s = ws();
    const platform_wait_hooks *hooks = s.hooks;
    if (hooks != nullptr && hooks->wait != nullptr) {
        hooks->wait(timeout_ms);
        return;
    }
    std::unique_lock<std::mutex> g(s.lock);
    if (timeout_ms == INFINITE)
        s.cv.wait(g, [&s] { return s.wake_pending || !s.posted.empty(); });
    else
        s.cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                      [&s] { return s.wake_pending || !s.posted.empty(); });
    s.wake_pending = false;
}

LRESULT send_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (!live(hwnd) || hwnd->proc == nullptr)
        return 0;
    return hwnd->proc(hwnd, msg, wparam, lparam);
}

void rect_merge(RECT &into, const RECT &r) {
    into.left = std::min(into.left, r.left);
    into.top = std::min(into.top, r.top);
    into.right = std::max(into.right, r.right);
    into.bottom = std::max(into.bottom, r.bottom);
}

// Moves a timer to a new due time in the schedule.
void reschedule(const timer_key &key, timer_rec &t, int64_t due) {
    window_system &s = ws();
    s.schedule.erase(timer_slot{t.due, t.order, key});
    t.due = due;
    s.schedule.insert(timer_slot{t.due, t.order, key});
}

void remove_timer(const timer_key &key) {
    window_system &s = ws();
    auto it = s.timers.find(key);
    if (it == s.timers.end())
        return;
    s.schedule.erase(timer_slot{it->second.due, it->second.order, key});
    s.timers.erase(it);
}

// The bound that covers msg, or -1. Called with the lock held.
int bound_of(UINT msg) {
    const std::vector<post_bound> &bounds = ws().bounds;
    for (size_t i = 0; i < bounds.size(); i++) {
        if (msg >= bounds[i].first && msg <= bounds[i].last)
            return static_cast<int>(i);
    }
    return -1;
}

enum fetch_result { FETCH_NONE, FETCH_MESSAGE, FETCH_QUIT };

// Takes the next message without waiting. next_due receives the time of the
// earliest timer when nothing is ready (or -1 when no timer runs).
fetch_result fetch(MSG *msg, int64_t *next_due) {
    window_system &s = ws();
    *next_due = -1;
    fetch_result taken = FETCH_NONE;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.posted.empty()) {
            queued_msg &q = s.posted.front();
            *msg = q.msg;
            if (q.bound >= 0) {
                post_bound &b = s.bounds[static_cast<size_t>(q.bound)];
                if (q.notice) {
                    // The count reaches up to this moment, not to the refusal
                    // that queued the notice.
                    msg->wParam = b.refused;
                    b.refused = 0;
                    b.notice_due = false;
                } else {
                    b.queued--;
                }
            }
            s.posted.pop_front();
            taken = FETCH_MESSAGE;
        } else if (s.quit_pending) {
            s.quit_pending = false;
            s.quit_seen = true;
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quit_code), 0, 0, {0, 0}};
            taken = FETCH_QUIT;
        }
    }
    // Presented outside the lock: other threads keep posting meanwhile.
    if (taken != FETCH_NONE) {
        platform_present_drawn();
        return taken;
    }
    // A paint keeps what was drawn before it waiting: it presents both.
    for (HWND w : s.windows) {
        if (live(w) && w->visible && w->has_update) {
            *msg = MSG{w, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
            if (platform_trace_enabled())
                platform_trace("paint %d,%d,%d,%d", w->update.left, w->update.top,
                               w->update.right - w->update.left, w->update.bottom - w->update.top);
            return FETCH_MESSAGE;
        }
    }
    platform_present_drawn();
    if (s.schedule.empty())
        return FETCH_NONE;
    int64_t now = platform_timer_now_ms();
    timer_slot first = *s.schedule.begin();
    if (first.due > now) {
        *next_due = first.due;
        return FETCH_NONE;
    }
    timer_rec &t = s.timers.find(first.key)->second;
    // One WM_TIMER per period, however late the loop is: the next one is
    // due a whole period from now.
    reschedule(first.key, t, now + t.period);
    *msg = MSG{first.key.hwnd,          WM_TIMER, first.key.id, reinterpret_cast<LPARAM>(t.proc),
               static_cast<DWORD>(now), {0, 0}};
    return FETCH_MESSAGE;
}

timer_rec *find_timer(HWND hwnd, UINT_PTR id) {
    auto it = ws().timers.find(timer_key{hwnd, id});
    return it != ws().timers.end() ? &it->second : nullptr;
}

bool timer_id_in_use(UINT_PTR id) {
    return find_timer(nullptr, id) != nullptr;
}

} // namespace

bool platform_on_ui_thread() {
    return ws().ui_thread == std::this_thread::get_id();
}

void platform_mark_ui_thread() {
    ws().ui_thread = std::this_thread::get_id();
}

void platform_set_wait_hooks(const platform_wait_hooks *hooks) {
    ws().hooks = hooks;
}

void platform_set_screen_size(int width, int height) {
    ws().screen_width = width;
    ws().screen_height = height;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return ws().screen_width;
    case SM_CYSCREEN:
        return ws().screen_height;
    default:
        return 0;
    }
}

ATOM RegisterClassW(const WNDCLASSW *wc) {
    window_system &s = ws();
    if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (fault_fails_with_last_error(FAULT_REGISTER_CLASS))
        return 0;
    for (const window_class &c : s.classes) {
        if (c.name == wc->lpszClassName) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    s.classes.push_back(window_class{wc->lpszClassName, wc->lpfnWndProc});
    return static_cast<ATOM>(0xC000 + s.classes.size());
}

HWND CreateWindowExW(DWORD, LPCWSTR class_name, LPCWSTR title, DWORD style, int, int, int width,
                     int height, HWND, void *, HINSTANCE, LPVOID) {
    if (fault_fails_with_last_error(FAULT_CREATE_WINDOW))
        return nullptr;
    window_system &s = ws();
    const window_class *cls = nullptr;
    for (const window_class &c : s.classes) {
        if (class_name != nullptr && c.name == class_name)
            cls = &c;
    }
    if (cls == nullptr) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    platform_mark_ui_thread();
    HWND w = new platform_window{};
    w->magic = WINDOW_MAGIC;
    w->proc = cls->proc;
    w->class_name = cls->name;
    w->title = title != nullptr ? title : u"";
    w->width = width == CW_USEDEFAULT ? s.screen_width : width;
    w->height = height == CW_USEDEFAULT ? s.screen_height : height;
    w->remote_fd = -1;
    s.windows.push_back(w);
    // Another kiosk on the same root finds this window by its class and
    // title; without the thread that hears it, a second kiosk would run
    // beside this one and no operator's touch would arrive.
    DWORD err = platform_instance_publish(w, w->class_name, w->title);
    if (err != 0) {
        platform_log(PLATFORM_ERR, "window: CreateThread failed: %u", static_cast<unsigned>(err));
        w->destroyed = true;
        SetLastError(err);
        return nullptr;
    }
    if (send_message(w, WM_CREATE, 0, 0) == -1) {
        platform_instance_withdraw(w);
        w->destroyed = true;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (style & WS_VISIBLE)
        ShowWindow(w, SW_SHOW);
    return w;
}

BOOL ShowWindow(HWND hwnd, int show) {
    if (is_remote(hwnd)) {
        // The connection carries one command: the handle is spent after it.
        int fd = hwnd->remote_fd;
        hwnd->remote_fd = -1;
        hwnd->destroyed = true;
        return platform_instance_show(fd, show);
    }
    if (!live(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    BOOL was_visible = hwnd->visible ? TRUE : FALSE;
    if (show == SW_HIDE) {
        hwnd->visible = false;
        if (hwnd->active) {
            hwnd->active = false;
            send_message(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
        }
        return was_visible;
    }
    if (!hwnd->visible) {
        hwnd->visible = true;
        InvalidateRect(hwnd, nullptr, FALSE);
    }
    if (!hwnd->active) {
        hwnd->active = true;
        send_message(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    }
    platform_gx_raise();
    return was_visible;
}

DWORD platform_window_touch(HWND hwnd) {
    if (!is_remote(hwnd))
        return ERROR_INVALID_WINDOW_HANDLE;
    int fd = hwnd->remote_fd;
    hwnd->remote_fd = -1;
    hwnd->destroyed = true;
    return platform_instance_touch(fd);
}

BOOL UpdateWindow(HWND hwnd) {
    if (!live(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (hwnd->visible && hwnd->has_update)
        send_message(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL DestroyWindow(HWND hwnd) {
    if (!live(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    window_system &s = ws();
    if (hwnd->active) {
        hwnd->active = false;
        send_message(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    }
    send_message(hwnd, WM_DESTROY, 0, 0);
    hwnd->destroyed = true;
    hwnd->has_update = false;
    std::erase_if(s.timers, [hwnd](const auto &t) { return t.first.hwnd == hwnd; });
    std::erase_if(s.schedule, [hwnd](const timer_slot &t) { return t.key.hwnd == hwnd; });
    platform_instance_withdraw(hwnd);
    // The record stays allocated: other threads may still hold the handle and
    // post to it; such posts are dropped at dispatch.
    return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_PAINT:
        ValidateRect(hwnd, nullptr);
        return 0;
    case WM_SHOWWINDOW:
        // Asked by a second kiosk: come to the front.
        ShowWindow(hwnd, SW_SHOW);
        return 0;
    default:
        return 0;
    }
}

BOOL platform_bound_posts(UINT first, UINT last, size_t limit, UINT notice) {
    if (first > last || (notice >= first && notice <= last)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (fault_fails_with_last_error(FAULT_BOUND_POSTS))
        return FALSE;
    window_system &s = ws();
    std::lock_guard<std::mutex> g(s.lock);
    for (post_bound &b : s.bounds) {
        if (b.first == first && b.last == last) {
            b.limit = limit;
            b.notice = notice;
            return TRUE;
        }
        if (first <= b.last && b.first <= last) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    s.bounds.push_back(post_bound{first, last, limit, notice, 0, 0, false});
    return TRUE;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    window_system &s = ws();
    if (hwnd != nullptr && (hwnd->magic != WINDOW_MAGIC || hwnd->remote_fd >= 0)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool refused = false;
    bool noticed = false; // a notice was queued for this refusal
    {
        std::lock_guard<std::mutex> g(s.lock);
        int bound = bound_of(msg);
        post_bound *b = bound >= 0 ? &s.bounds[static_cast<size_t>(bound)] : nullptr;
        if (b != nullptr && b->queued >= b->limit) {
            refused = true;
            b->refused++;
            if (!b->notice_due) {
                b->notice_due = true;
                noticed = true;
                s.posted.push_back(queued_msg{MSG{hwnd, b->notice, 0, 0, 0, {0, 0}}, bound, true});
                s.wake_pending = true;
            }
        } else {
            if (b != nullptr)
                b->queued++;
            s.posted.push_back(queued_msg{MSG{hwnd, msg, wparam, lparam, 0, {0, 0}}, bound, false});
            s.wake_pending = true;
        }
    }
    if ((!refused || noticed) && !platform_on_ui_thread())
        wake_loop();
    if (refused) {
        // The poster keeps what the message would have carried.
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return TRUE;
}

void PostQuitMessage(int exit_code) {
    window_system &s = ws();
    std::lock_guard<std::mutex> g(s.lock);
    s.quit_pending = true;
    s.quit_code = exit_code;
}

BOOL GetMessageW(MSG *msg, HWND, UINT, UINT) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (fault_fails_with_last_error(FAULT_GET_MESSAGE))
        return -1;
    for (;;) {
        int64_t next_due;
        fetch_result r = fetch(msg, &next_due);
        if (r == FETCH_MESSAGE)
            return TRUE;
        if (r == FETCH_QUIT) {
            platform_trace_flush();
            return FALSE;
        }
        DWORD timeout = INFINITE;
        if (next_due >= 0) {
            int64_t wait = next_due - platform_timer_now_ms();
            timeout = static_cast<DWORD>(std::clamp<int64_t>(wait, 0, 0x7FFFFFFF));
        }
        // Under the virtual clock time moves only by the test's hand, so the
        // loop waits for posts alone.
        if (vclock_enabled())
            timeout = INFINITE;
        // What was traced since the last wait goes out now, after the paint
        // and the frame it timed, in one write.
        platform_trace_flush();
        idle_wait(timeout);
        platform_poll_screenshot();
    }
}

BOOL TranslateMessage(const MSG *) {
    return FALSE;
}

LRESULT DispatchMessageW(const MSG *msg) {
    if (msg == nullptr)
        return 0;
    window_system &s = ws();
    s.dispatching++;
    LRESULT result = 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    } else {
        result = send_message(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    }
    s.dispatching--;
    return result;
}

bool platform_present_deferred() {
    return ws().dispatching > 0 && platform_on_ui_thread();
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
    window_system &s = ws();
    if (hwnd != nullptr && !live(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (fault_fails_with_last_error(FAULT_SET_TIMER))
        return 0;
    UINT period = std::max(elapse_ms, USER_TIMER_MINIMUM);
    if (period > 0x7FFFFFFFu)
        period = 0x7FFFFFFFu;
    int64_t due = platform_timer_now_ms() + period;
    timer_rec *t = find_timer(hwnd, id);
    if (hwnd == nullptr && t == nullptr) {
        // A new timer without a window gets an identifier of its own.
        do {
            id = s.next_free_timer++;
            if (s.next_free_timer >= 0x7FFFFFFF)
                s.next_free_timer = FIRST_FREE_TIMER_ID;
        } while (timer_id_in_use(id));
    }
    if (t != nullptr) {
        // The same window and identifier: the running timer is replaced.
        t->period = period;
        t->proc = proc;
        reschedule(timer_key{hwnd, id}, *t, due);
        return hwnd != nullptr ? (id != 0 ? id : 1) : id;
    }
    timer_key key{hwnd, id};
    timer_rec rec{period, due, s.next_order++, proc};
    s.timers.emplace(key, rec);
    s.schedule.insert(timer_slot{rec.due, rec.order, key});
    return hwnd != nullptr ? (id != 0 ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (fault_fails_with_last_error(FAULT_KILL_TIMER))
        return FALSE;
    if (find_timer(hwnd, id) == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    remove_timer(timer_key{hwnd, id});
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL) {
    if (!live(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT client = {0, 0, hwnd->width, hwnd->height};
    RECT r = rect != nullptr ? *rect : client;
    r.left = std::max(r.left, client.left);
    r.top = std::max(r.top, client.top);
    r.right = std::min(r.right, client.right);
    r.bottom = std::min(r.bottom, client.bottom);
    if (r.left >= r.right || r.top >= r.bottom)
        return TRUE;
    if (hwnd->has_update) {
        rect_merge(hwnd->update, r);
    } else {
        hwnd->update = r;
        hwnd->has_update = true;
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT *rect, BOOL) {
    if (!live(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (fault_fails_with_last_error(FAULT_GET_UPDATE_RECT))
        return FALSE;
    if (!hwnd->has_update) {
        if (rect != nullptr)
            *rect = RECT{0, 0, 0, 0};
        return FALSE;
    }
    if (rect != nullptr)
        *rect = hwnd->update;
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT *rect) {
    if (!live(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (fault_fails_with_last_error(FAULT_VALIDATE_RECT))
        return FALSE;
    if (!hwnd->has_update)
        return TRUE;
    const RECT &u = hwnd->update;
    // One update rectangle: validating part of it keeps the whole, so that a
    // region invalidated while painting is painted again.
    if (rect == nullptr || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right &&
                            rect->bottom >= u.bottom))
        hwnd->has_update = false;
    return TRUE;
}

// --- Test seam -------------------------------------------------------------------

int platform_run_until_idle() {
    int count = 0;
    // A paint handler that never validates would keep the loop busy forever;
    // a test is better served by returning.
    constexpr int LIMIT = 1000000;
    while (count < LIMIT) {
        MSG msg;
        int64_t next_due;
        fetch_result r = fetch(&msg, &next_due);
        if (r == FETCH_NONE || r == FETCH_QUIT)
            return count;
        DispatchMessageW(&msg);
        count++;
    }
    return count;
}

int vclock_advance(int64_t ms) {
    window_system &s = ws();
    int64_t target = platform_timer_now_ms() + ms;
    int count = platform_run_until_idle();
    for (;;) {
        if (platform_quit_requested(nullptr))
            return count;
        int64_t next = s.schedule.empty() ? -1 : s.schedule.begin()->due;
        int64_t now = platform_timer_now_ms();
        if (next < 0 || next > target) {
            platform_vclock_step(target - now);
            return count + platform_run_until_idle();
        }
        platform_vclock_step(next - now);
        count += platform_run_until_idle();
    }
}

size_t platform_timer_count() {
    return ws().timers.size();
}

size_t platform_queue_length() {
    window_system &s = ws();
    std::lock_guard<std::mutex> g(s.lock);
    return s.posted.size();
}

bool platform_wait_for_message(DWORD real_timeout_ms) {
    window_system &s = ws();
    std::unique_lock<std::mutex> g(s.lock);
    return s.cv.wait_for(g, std::chrono::milliseconds(real_timeout_ms),
                         [&s] { return !s.posted.empty(); });
}

bool platform_quit_requested(int *exit_code) {
    window_system &s = ws();
    std::lock_guard<std::mutex> g(s.lock);
    if (exit_code != nullptr)
        *exit_code = s.quit_code;
    return s.quit_pending || s.quit_seen;
}

void platform_reset() {
    window_system &s = ws();
    for (HWND w : s.windows) {
        if (w->magic == WINDOW_MAGIC && !w->destroyed) {
            w->destroyed = true;
            platform_instance_withdraw(w);
        }
    }
    s.retired.insert(s.retired.end(), s.windows.begin(), s.windows.end());
    s.windows.clear();
    s.classes.clear();
    s.timers.clear();
    s.schedule.clear();
    s.next_order = 0;
    s.dispatching = 0;
    s.next_free_timer = FIRST_FREE_TIMER_ID;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.posted.clear();
        s.bounds.clear();
        s.quit_pending = false;
        s.quit_seen = false;
        s.quit_code = 0;
        s.wake_pending = false;
    }
    platform_mark_ui_thread();
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR title) {
    for (HWND w : ws().windows) {
        if (live(w) && (class_name == nullptr || w->class_name == class_name) &&
            (title == nullptr || w->title == title))
            return w;
    }
    int fd = platform_instance_find(class_name != nullptr ? class_name : u"",
                                    title != nullptr ? title : u"");
    if (fd < 0)
        return nullptr;
    HWND remote = new platform_window{};
    remote->magic = WINDOW_MAGIC;
    remote->remote_fd = fd;
    ws().retired.push_back(remote);
    return remote;
}
