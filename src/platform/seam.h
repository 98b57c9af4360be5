// What the platform offers beyond the handheld's calls: the kiosk's root and
// path mapping, errno translation, bounds on the message queue, the choice of
// display back end, and the test seam (virtual clock, running the loop until
// idle, the headless frame buffer, a record of sounds). The system's own code
// uses only the groups up to the queue's bounds; tests and the process entry
// use the rest.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

// --- Root and paths -------------------------------------------------------
// The root comes from CUPTALLY_ROOT, else the installation's data directory.
const std::string &platform_root();
void platform_set_root(const std::string &root); // tests and the entry
// "\My Documents\Cuptally\config.txt" -> ROOT/My Documents/Cuptally/config.txt
std::string platform_map_path(LPCWSTR handheld_path);
std::string platform_map_path_narrow(const char *handheld_path);
// Where the kiosk keeps what it writes itself (the sales journal):
// CUPTALLY_STATE_DIR, else ROOT/state.
std::string platform_state_dir();
// "COMn:" -> ROOT/dev/comn when it exists (also as a link that leads
// nowhere), else /dev/ttyS<n-1>; empty if not a COM name.
std::string platform_serial_device(LPCWSTR name);

// Reads a whole regular file under the root (a handheld path) of at most
// limit bytes, with its permission bits. ERROR_BAD_FILE_TYPE for anything
// but a regular file (a directory, a device, a FIFO: none of them blocks the
// open), ERROR_FILE_TOO_LARGE beyond the limit, else 0 or the open's error.
DWORD platform_read_small_file(LPCWSTR handheld_path, size_t limit, std::string *content,
                               uint32_t *mode);
// The same for a path of this machine (the office tools' --config FILE).
DWORD platform_read_small_file_at(const char *path, size_t limit, std::string *content,
                                  uint32_t *mode);

// Files the kiosk writes itself (the sales journal), each a path of this
// machine, through the fault seam (FAULT_WRITE_FILE). A folder of the
// user's alone (0700), made when missing: 0 also when it is there. A file of
// the user's alone (0600), made when missing and never opened when it is
// there (closing a descriptor of a file drops every lock the process holds
// on it): 0 in both cases.
DWORD platform_make_private_folder(const char *path);
DWORD platform_make_private_file(const char *path);
// Whether a write of a file the kiosk writes itself is to fail, and with
// what (112 a full disk, ...), for the writer's own file layer (the
// journal's SQLite files).
bool platform_write_fails(DWORD *error);

// --- Errors ----------------------------------------------------------------
DWORD platform_error_from_errno(int err);
// Sets the thread's last error from errno and returns it.
DWORD platform_set_error_from_errno(int err);

// --- Wide text -----------------------------------------------------------------
std::u16string platform_widen(const char *narrow);
std::string platform_narrow(LPCWSTR wide);

// --- Bounds on the message queue -----------------------------------------------
// At most `limit` messages numbered first..last may wait in the queue at once;
// PostMessageW refuses more of them (FALSE, ERROR_NOT_ENOUGH_QUOTA) and the
// poster keeps whatever the message would have carried. Every refusal is
// counted: one message `notice` waits in the queue in place of the first
// refused, and arrives with wParam = the posts refused until it was fetched.
// Messages outside every bound are never refused, so a flood of one range
// leaves room for all others. The same range again changes its limit and
// notice. FALSE for an empty range, a notice inside it, or an overlap.
BOOL platform_bound_posts(UINT first, UINT last, size_t limit, UINT notice);

// --- Display back end -------------------------------------------------------
enum platform_backend { PLATFORM_BACKEND_SDL = 0, PLATFORM_BACKEND_HEADLESS = 1 };
// The entry's choice (--headless) or a test's.
void platform_set_backend(platform_backend backend);
// The back end the display opens with: memory when CUPTALLY_HEADLESS is set
// to anything but nothing or "0", else the one chosen.
platform_backend platform_get_backend();
// Window size the system metrics report; 240 x 320 unless set.
void platform_set_screen_size(int width, int height);
// Turns the picture on the panel clockwise by 0, 90, 180 or 270 degrees,
// and the presses with it, so that a panel mounted on its side shows the
// kiosk upright: what the kiosk draws, its screenshots and the points it is
// given stay those of its 240 x 320 screen. At once for an open window and
// for every window opened later; nothing for memory. FALSE with the last
// error for any other angle, or when the window cannot show it.
BOOL platform_set_rotation(int degrees);

// --- Event-loop hooks (for the display back end) -------------------------------
// The SDL back end must wait on its own event queue, so the message loop's
// idle wait is replaceable: wait blocks at most timeout_ms (or forever for
// INFINITE) until wake is called or input arrives.
struct platform_wait_hooks {
    void (*wait)(DWORD timeout_ms);
    void (*wake)();
};
void platform_set_wait_hooks(const platform_wait_hooks *hooks); // null restores the default

// --- Test seam: the virtual clock -----------------------------------------------
// Once enabled, timers, Sleep, GetTickCount and the system and local time run
// on a clock that only the test moves. unix_ms is the wall-clock start.
void vclock_enable(int64_t unix_ms);
void vclock_disable();
bool vclock_enabled();
int64_t vclock_now_ms(); // virtual Unix time in ms
// Sets the time zone used by GetLocalTime (for example "UTC" or "Europe/London").
void platform_set_timezone(const char *tz);

// Dispatches every queued message, pending paint and due timer without
// waiting and without moving the clock; returns how many were dispatched.
// Returns early (with the count so far) when the quit message is fetched.
int platform_run_until_idle();
// Moves the virtual clock forward by ms in steps, dispatching each timer at its
// due time and everything that becomes ready; returns the messages dispatched.
int vclock_advance(int64_t ms);
// Messages waiting in the queue now (posted ones, notices included).
size_t platform_queue_length();
// Timers running now, with a window or without.
size_t platform_timer_count();
// Threads that CreateThread started and that have not returned yet.
int platform_threads_running();
// Waits up to real_timeout_ms (real time) for a message posted from another
// thread; returns true if the queue is no longer empty.
bool platform_wait_for_message(DWORD real_timeout_ms);
// True once PostQuitMessage has been called and its quit message fetched or
// still pending; with the quit code.
bool platform_quit_requested(int *exit_code);
// Forgets every window, class, timer, queued message and quit request, so a
// test can start a fresh kiosk in the same process.
void platform_reset();

// --- Test seam: sounds -------------------------------------------------------------
using platform_sound_hook = void (*)(const char *handheld_path);
void platform_set_sound_hook(platform_sound_hook hook);
// Audio devices the player has opened so far.
int platform_sound_devices_opened();
// Waits up to real_timeout_ms (real time) until the player has nothing left
// to do: no sound waiting, no device open. True when that came.
bool platform_sound_wait_quiet(DWORD real_timeout_ms);

// --- Test seam: the headless frame buffer ----------------------------------------------
// The last frame presented by GXEndDraw, 240 x 320 RGB565, row after row;
// null before the first.
const uint16_t *platform_last_frame(int *width, int *height);
// Frames presented since the process started: drawings coalesced into one
// frame count once.
uint64_t platform_present_count();
// Writes the last presented frame as PNG; 0 or an error number.
DWORD platform_write_png(const char *path);

// --- Window system <-> display back end ---------------------------------------------
// ShowWindow on the main window (also when asked by a second kiosk) brings the
// display back end's window to the front; the headless back end does nothing.
void platform_gx_raise();

// --- Screenshots on request (SIGUSR1) ------------------------------------------------
// From any thread (the entry's signal thread, which takes SIGUSR1): marks a
// screenshot as wanted and wakes the message loop. Not for a signal handler.
void platform_request_screenshot();
// Called by the message loop on the user-interface thread: when a screenshot
// is wanted, writes the last frame to $CUPTALLY_SCREENSHOT (default
// "cuptally-screen.png") and reports "screenshot: PATH" on standard error.
void platform_poll_screenshot();

// --- Scheduling -------------------------------------------------------------------
// Asks the scheduler to treat the calling thread, and every thread it starts
// afterwards, as one that waits much and runs briefly: on Linux a short
// slice, so that a thread woken by a tag, a touch or an announcement runs at
// once rather than behind a longer-running task of the machine; its share of
// the processor stays what it was. The entry calls it before any thread
// starts; where the kernel knows no such slices nothing changes.
void platform_prefer_short_slices();
