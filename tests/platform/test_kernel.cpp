// Threads, exit codes, events and waits, time conversion and the
// single-instance look-up.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/window.h"

namespace {

std::atomic<bool> release_thread{false};

DWORD worker(LPVOID arg) {
    while (!release_thread)
        Sleep(1);
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg));
}

TEST(kernel, thread_exit_code_is_still_active_until_it_ends) {
    release_thread = false;
    HANDLE t = CreateThread(nullptr, 0, worker, reinterpret_cast<LPVOID>(uintptr_t{7}), 0, nullptr);
    ASSERT_NE(t, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    release_thread = true;
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

DWORD set_event_soon(LPVOID event) {
    Sleep(50);
    return SetEvent(static_cast<HANDLE>(event)) ? 0 : 1;
}

// One wait watches a thread and an event: whichever is signalled first ends
// it, with its index; a manual-reset event stays set, an auto-reset one is
// taken by the wait that sees it.
TEST(kernel, a_wait_for_a_thread_or_an_event_ends_with_the_first_signalled) {
    release_thread = false;
    HANDLE worker_thread =
        CreateThread(nullptr, 0, worker, reinterpret_cast<LPVOID>(uintptr_t{3}), 0, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(worker_thread, nullptr);
    ASSERT_NE(manual, nullptr);
    HANDLE both[2] = {worker_thread, manual};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);

    HANDLE setter = CreateThread(nullptr, 0, set_event_soon, manual, 0, nullptr);
    ASSERT_NE(setter, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    release_thread = true;
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0);

    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"named"), nullptr);
    EXPECT_EQ(WaitForSingleObject(setter, 10000), WAIT_OBJECT_0);
    for (HANDLE h : {worker_thread, setter, manual, automatic})
        EXPECT_TRUE(CloseHandle(h));
}

// Under the virtual clock a pause of the user-interface thread on an event
// is virtual time, as Sleep is; a set event ends it at once.
TEST(kernel, a_pause_on_an_event_runs_on_the_virtual_clock) {
    platform_reset(); // this thread is the user-interface thread
    vclock_enable(1067245507000LL);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int64_t before = vclock_now_ms();
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_TIMEOUT);
    EXPECT_EQ(vclock_now_ms() - before, 1000);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(vclock_now_ms() - before, 1000);
    CloseHandle(event);
    vclock_disable();
    platform_reset();
}

TEST(kernel, random_bytes_fill_the_whole_buffer_and_differ) {
    std::set<std::string> seen;
    for (DWORD length : {1u, 16u, 300u, 4096u}) {
        std::string buffer(length + 1, '\x5a');
        ASSERT_TRUE(CeGenRandom(length, reinterpret_cast<BYTE *>(buffer.data())));
        EXPECT_EQ(buffer.back(), '\x5a') << "nothing written past the end";
        buffer.pop_back();
        if (length >= 16) {
            EXPECT_TRUE(seen.insert(buffer.substr(0, 16)).second);
        }
    }
    EXPECT_TRUE(CeGenRandom(0, nullptr));
    EXPECT_FALSE(CeGenRandom(4, nullptr));
}

TEST(kernel, errno_values_map_to_the_handhelds_numbers) {
    struct {
        int err;
        DWORD win;
    } cases[] = {{ENOENT, 2}, {EACCES, 5},   {ENOMEM, 8}, {EBUSY, 170},
                 {EIO, 1117}, {ENOSPC, 112}, {0, 0}};
    for (auto c : cases)
        EXPECT_EQ(platform_error_from_errno(c.err), c.win) << c.err;
}

TEST(kernel, system_time_converts_to_filetime) {
    // 2003-10-27 09:05:07.250 UTC.
    SYSTEMTIME st = {2003, 10, 1, 27, 9, 5, 7, 250};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    EXPECT_EQ(v, (1067245507ULL + 11644473600ULL) * 10000000ULL + 2500000ULL);
    SYSTEMTIME bad = {2003, 2, 0, 30, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
}

TEST(kernel, virtual_clock_drives_system_and_local_time) {
    platform_set_timezone("UTC");
    vclock_enable(1067245507000LL); // Mon, 27 Oct 2003 09:05:07 UTC
    SYSTEMTIME st;
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, 2003);
    EXPECT_EQ(st.wMonth, 10);
    EXPECT_EQ(st.wDay, 27);
    EXPECT_EQ(st.wDayOfWeek, 1);
    EXPECT_EQ(st.wHour, 9);
    EXPECT_EQ(st.wSecond, 7);
    vclock_disable();
}

TEST(paths, handheld_paths_map_under_the_root_and_never_above_it) {
    platform_set_root("/srv/kiosk");
    EXPECT_EQ(platform_map_path(u"\\My Documents\\Cuptally\\config.txt"),
              "/srv/kiosk/My Documents/Cuptally/config.txt");
    EXPECT_EQ(platform_map_path(u"\\..\\..\\etc\\passwd"), "/srv/kiosk/etc/passwd");
    EXPECT_EQ(platform_serial_device(u"COM1:"), "/dev/ttyS0");
    EXPECT_EQ(platform_serial_device(u"LPT1:"), "");
}

LRESULT quiet(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

// A fresh window system on that root with one window "Inst", which other
// processes on the root can find.
HWND published_window(const char *root) {
    platform_reset();
    platform_set_root(root);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = quiet;
    wc.lpszClassName = u"Inst";
    if (RegisterClassW(&wc) == 0)
        return nullptr;
    return CreateWindowExW(0, u"Inst", u"Inst", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                           nullptr);
}

TEST(instance, a_second_process_on_the_same_root_finds_the_window_another_root_does_not) {
    char dir_a[] = "/tmp/cuptally-inst-XXXXXX";
    char dir_b[] = "/tmp/cuptally-inst-XXXXXX";
    ASSERT_NE(mkdtemp(dir_a), nullptr);
    ASSERT_NE(mkdtemp(dir_b), nullptr);
    HWND w = published_window(dir_a);
    ASSERT_NE(w, nullptr);
    auto child = [](const char *root) {
        pid_t pid = fork();
        if (pid == 0) {
            platform_reset();
            platform_set_root(root);
            HWND found = FindWindowW(u"Inst", u"Inst");
            int rc = found == nullptr ? 1 : (ShowWindow(found, SW_SHOW) ? 0 : 2);
            _exit(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(child(dir_a), 0);
    EXPECT_EQ(child(dir_b), 1);
    // The show request arrives as a message to the running window.
    ASSERT_TRUE(platform_wait_for_message(5000));
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_SHOWWINDOW));
    DestroyWindow(w);
    EXPECT_EQ(child(dir_a), 1);
    platform_reset();
    rmdir(dir_a);
    rmdir(dir_b);
}

// A touch from another process: the kiosk's own user gets a press and a
// release at the middle of the screen; another user is told no and nothing
// reaches the window (abstract sockets are open to every local user).
TEST(instance, a_touch_is_posted_for_the_windows_user_and_refused_for_another) {
    char dir[] = "/tmp/cuptally-inst-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    HWND w = published_window(dir);
    ASSERT_NE(w, nullptr);
    platform_run_until_idle();
    // The child's exit status is the touch's error number (small enough).
    auto touch_as = [&dir](uid_t uid) {
        pid_t pid = fork();
        if (pid == 0) {
            if (uid != geteuid() &&
                (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
                _exit(99);
            platform_reset();
            platform_set_root(dir);
            HWND found = FindWindowW(u"Inst", u"Inst");
            if (found == nullptr)
                _exit(98);
            DWORD err = platform_window_touch(found);
            // The handle is spent: a second command cannot go anywhere.
            if (platform_window_touch(found) != ERROR_INVALID_WINDOW_HANDLE)
                _exit(97);
            _exit(err == ERROR_ACCESS_DENIED ? 5 : static_cast<int>(err & 0x7F));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    EXPECT_EQ(touch_as(geteuid()), 0);
    ASSERT_TRUE(platform_wait_for_message(5000));
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(msg.hwnd, w);
    EXPECT_EQ(msg.lParam, static_cast<LPARAM>((160 << 16) | 120));
    ASSERT_TRUE(platform_wait_for_message(5000));
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_LBUTTONUP));
    EXPECT_EQ(msg.lParam, static_cast<LPARAM>((160 << 16) | 120));

    if (geteuid() == 0) {
        EXPECT_EQ(touch_as(65534), static_cast<int>(ERROR_ACCESS_DENIED));
        // The refusal comes after the decision: had anything been posted, it
        // would be queued by now.
        EXPECT_EQ(platform_run_until_idle(), 0);
    }
    DestroyWindow(w);
    platform_reset();
    rmdir(dir);
}

} // namespace
