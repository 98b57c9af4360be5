// The game API as the display relies on it: geometry and key codes, the
// frame buffer handed out only while not suspended, the presented frame and
// its PNG, screenshots asked for from a signal handler, and the SDL window's
// events arriving as the main window's messages.
#include <gtest/gtest.h>
#include <png.h>

#include <SDL.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/gx.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/window.h"

namespace {

// Drives the platform layer through its public calls and checks the results in memory, in files
// and in the messages a window procedure receives. The window procedures append to process-wide
// lists while the loop dispatches; the fixtures clear those lists once set-up traffic has drained,
// so a test sees just what it caused. Pixels go in between GXBeginDraw and GXEndDraw on an opened
// display and come back through platform_last_frame. The base fixture runs without a window. The
// SDL fixture builds on it, switches the back end, and feeds events into SDL's own queue, which
// the message loop then turns into window messages.
struct seen {
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
};

// The list is allocated once and never deleted, so no static destructor can take it away from a
// window procedure that still runs at process exit.
std::vector<seen> &seen_messages() {
    static std::vector<seen> *v = new std::vector<seen>;
    return *v;
}

// Records what reaches the window, except creation and painting. Returning 0 for WM_CLOSE without
// calling DefWindowProcW keeps the window alive after a close request, so the fixture can go on
// using it.
LRESULT recording_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_PAINT) {
        // Without this the update area stays dirty, WM_PAINT is produced again and again, and the
        // loop never becomes idle.
        ValidateRect(hwnd, nullptr);
    } else if (msg != WM_CREATE) {
        seen_messages().push_back(seen{msg, wparam, lparam});
    }
    return 0;
}

// The process id in the name keeps test processes running side by side from touching each other's
// files.
std::string temp_path(const char *name) {
    return std::string(CUPTALLY_BINARY_DIR) + "/gx-test-" + std::to_string(getpid()) + "-" + name;
}

bool file_exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// Reads an RGB PNG into bytes, three per pixel, row after row.
bool read_rgb_png(const std::string &path, int *w, int *h, std::vector<png_byte> *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    // With null handlers libpng uses its default error function, which prints the message and then
    // jumps to the setjmp point below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // The direct call returns 0 and enters the block; a libpng error inside comes back here with a
    // nonzero value and falls through to the clean-up with ok still false.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        *w = static_cast<int>(png_get_image_width(png, info));
        *h = static_cast<int>(png_get_image_height(png, info));
        // The buffer below has three bytes per pixel. A row with an alpha channel or 16-bit
        // samples would be longer and overrun it, so other formats are refused.
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB &&
            png_get_bit_depth(png, info) == 8) {
            // Sized before the first row is read, because libpng writes straight into it. Row y
            // starts at byte y * w * 3, so at 240 pixels wide row 1 starts at 720.
            out->assign(size_t(*w) * size_t(*h) * 3, 0);
            for (int y = 0; y < *h; y++)
                png_read_row(png, out->data() + size_t(y) * size_t(*w) * 3, nullptr);
            ok = true;
        }
    }
    // Reached after success, refusal and error alike, so the libpng structures and the file are
    // released on each of these paths.
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return ok;
}

// Base fixture: a fresh platform on the headless back end with one 240 by 320 window whose
// messages are recorded. The display is left closed, so a test can look at the state before
// opening.
class gx_test : public ::testing::Test {
  protected:
    HWND window = nullptr;

    void SetUp() override {
        // Reset comes first so that windows, classes and messages of an earlier test do not leak
        // into this one; the back end is chosen before a display can be opened.
        platform_reset();
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        seen_messages().clear();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = recording_proc;
        wc.lpszClassName = u"gxtest";
        ASSERT_NE(RegisterClassW(&wc), 0);
        window = CreateWindowExW(0, u"gxtest", u"gxtest", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                 240, 320, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        platform_run_until_idle();
        // Cleared a second time because creating the window and running the loop may have recorded
        // messages that no test asked for.
        seen_messages().clear();
    }

    // Input and display are closed while the window still exists; the reset comes last.
    void TearDown() override {
        GXCloseInput();
        GXCloseDisplay();
        platform_reset();
    }

    // Returns with the drawing bracket open, so the caller owes a GXEndDraw. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value; callers test the pointer
    // instead.
    uint16_t *open_and_begin() {
        EXPECT_NE(GXOpenDisplay(window, GX_FULLSCREEN), 0);
        EXPECT_NE(GXOpenInput(), 0);
        return static_cast<uint16_t *>(GXBeginDraw());
    }
};

TEST_F(gx_test, geometry_is_portrait_rgb565_with_contiguous_rows) {
    GXDisplayProperties p = GXGetDisplayProperties();
    EXPECT_EQ(p.cxWidth, 240u);
    EXPECT_EQ(p.cyHeight, 320u);
    EXPECT_EQ(p.cbxPitch, 2);
    // One row is 240 pixels of 2 bytes, 480 bytes with no padding. That is why the tests can
    // address pixel (x, y) as x + y * 240.
    EXPECT_EQ(p.cbyPitch, 480);
    EXPECT_EQ(p.cBPP, 16);
    EXPECT_EQ(p.ffFormat, kfDirect565);
}

TEST_F(gx_test, keys_are_arrows_abc_and_escape) {
    GXKeyList k = GXGetDefaultKeys(GX_NORMALKEYS);
    EXPECT_EQ(k.vkUp, 0x26);
    EXPECT_EQ(k.vkDown, 0x28);
    EXPECT_EQ(k.vkLeft, 0x25);
    EXPECT_EQ(k.vkRight, 0x27);
    EXPECT_EQ(k.vkA, 0x41);
    EXPECT_EQ(k.vkB, 0x42);
    EXPECT_EQ(k.vkC, 0x43);
    EXPECT_EQ(k.vkStart, 0x1B);
}

TEST_F(gx_test, no_frame_buffer_before_the_display_is_open) {
    // Clears an error left by an earlier call, so the nonzero code checked below must come from
    // GXBeginDraw.
    SetLastError(0);
    EXPECT_EQ(GXBeginDraw(), nullptr);
    EXPECT_NE(GetLastError(), 0u);
}

TEST_F(gx_test, end_draw_presents_the_frame) {
    uint16_t *fb = open_and_begin();
    ASSERT_NE(fb, nullptr);
    // Pixel i holds i * 7 cut to 16 bits, so neighbours differ and a shifted or truncated copy
    // shows. Pixel 5 holds 35, the value looked for further down.
    for (int i = 0; i < 240 * 320; i++)
        fb[i] = static_cast<uint16_t>(i * 7);
    ASSERT_NE(GXEndDraw(), 0);
    int w = 0, h = 0;
    const uint16_t *last = platform_last_frame(&w, &h);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 320);
    EXPECT_EQ(last[0], 0);
    // The bottom right pixel has index 76799; times 7 is 537593, which wraps to 13305 in 16 bits.
    EXPECT_EQ(last[239 + 319 * 240], static_cast<uint16_t>((239 + 319 * 240) * 7));

    // Drawing without presenting leaves the presented frame as it was; the
    // frame buffer keeps its pixels from one bracket to the next.
    fb = static_cast<uint16_t *>(GXBeginDraw());
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb[5], 35);
    fb[5] = 0xFFFF;
    EXPECT_EQ(platform_last_frame(nullptr, nullptr)[5], 35);
    ASSERT_NE(GXEndDraw(), 0);
    EXPECT_EQ(platform_last_frame(nullptr, nullptr)[5], 0xFFFF);
}

// A window whose handlers each draw one pixel: what it draws while the loop
// dispatches reaches the screen when the loop next does something other
// than paint, and a paint that follows at once shares its frame.
constexpr UINT DRAW_THEN_INVALIDATE = WM_APP + 1;
constexpr UINT DRAW = WM_APP + 2;
constexpr UINT DRAW_THEN_SLEEP = WM_APP + 3;

// One handled message. Comparing the shown pixels of an entry with what the handler before it drew
// tells whether a frame was presented between the two.
struct present_seen {
    UINT msg;
    uint64_t presents; // frames presented when the handler ended
    uint16_t shown[4]; // the presented pixels 0..3 when the handler began
};

std::vector<present_seen> &present_log() {
    static std::vector<present_seen> *v = new std::vector<present_seen>;
    return *v;
}

// One complete bracket that changes a single pixel and leaves the others as they were. A failed
// ASSERT returns from this function but not from the handler that called it.
void draw_pixel(int index, uint16_t value) {
    uint16_t *fb = static_cast<uint16_t *>(GXBeginDraw());
    ASSERT_NE(fb, nullptr);
    fb[index] = value;
    ASSERT_NE(GXEndDraw(), 0);
}

// Each drawing message has its own pixel and colour, so a presented frame tells which handlers had
// run. Messages that take the default path are not logged, which keeps the log sizes in the tests
// exact.
LRESULT presenting_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    present_seen seen = {msg, 0, {}};
    // Taken before the switch, since drawing or sleeping in the handler may change what is
    // presented. With no frame yet the pointer is null and the pixels stay 0.
    const uint16_t *shown = platform_last_frame(nullptr, nullptr);
    for (int i = 0; i < 4 && shown != nullptr; i++)
        seen.shown[i] = shown[i];
    switch (msg) {
    case DRAW_THEN_INVALIDATE:
        draw_pixel(0, 0x1111);
        // Leaves a paint pending, which the loop delivers once no posted message is waiting.
        InvalidateRect(hwnd, nullptr, FALSE);
        break;
    case DRAW:
        draw_pixel(1, 0x2222);
        break;
    case DRAW_THEN_SLEEP:
        draw_pixel(2, 0x3333);
        Sleep(1);
        break;
    case WM_PAINT:
        draw_pixel(3, 0x4444);
        // Marks the window as painted; otherwise the loop would keep sending WM_PAINT and the log
        // would grow without end.
        ValidateRect(hwnd, nullptr);
        break;
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    // Read after the switch, so a frame presented by Sleep inside the handler is already counted.
    seen.presents = platform_present_count();
    present_log().push_back(seen);
    return 0;
}

// Adds a second window that draws from its handlers, on an open display with a first frame already
// presented.
class gx_present_test : public gx_test {
  protected:
    HWND drawing = nullptr;

    void SetUp() override {
        gx_test::SetUp();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = presenting_proc;
        wc.lpszClassName = u"gxpresent";
        ASSERT_NE(RegisterClassW(&wc), 0);
        drawing = CreateWindowExW(0, u"gxpresent", u"gxpresent", WS_POPUP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 240, 320, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(drawing, nullptr);
        ShowWindow(drawing, SW_SHOW);
        // An empty bracket gives platform_last_frame something to return, so the tests can read it
        // without a null check.
        ASSERT_NE(open_and_begin(), nullptr);
        ASSERT_NE(GXEndDraw(), 0);
        // Lets the paint caused by showing the window run and be presented now, so it does not add
        // to the frame counts a test takes.
        platform_run_until_idle();
        present_log().clear();
    }
};

TEST_F(gx_present_test, a_drawing_and_the_paint_right_after_it_are_one_frame) {
    uint64_t before = platform_present_count();
    PostMessageW(drawing, DRAW_THEN_INVALIDATE, 0, 0);
    platform_run_until_idle();
    // Two brackets, one in the posted handler and one in the paint, add a single frame.
    EXPECT_EQ(platform_present_count(), before + 1);
    const uint16_t *last = platform_last_frame(nullptr, nullptr);
    EXPECT_EQ(last[0], 0x1111);
    EXPECT_EQ(last[3], 0x4444);
    // Nothing was shown between the two.
    ASSERT_EQ(present_log().size(), 2u);
    EXPECT_EQ(present_log()[1].msg, static_cast<UINT>(WM_PAINT));
    // When the paint began, pixel 0 of the presented frame was still 0 although 0x1111 had been
    // drawn: that drawing was held back for the paint.
    EXPECT_EQ(present_log()[1].shown[0], 0);
}

TEST_F(gx_present_test, what_is_drawn_shows_before_anything_else_is_handled) {
    uint64_t before = platform_present_count();
    PostMessageW(drawing, DRAW_THEN_INVALIDATE, 0, 0);
    // Posted messages go ahead of WM_PAINT, so the order is draw, draw, paint. The first drawing
    // must be shown before DRAW runs, giving before + 1; the second shares its frame with the
    // paint, giving before + 2.
    PostMessageW(drawing, DRAW, 0, 0); // handled before the paint
    platform_run_until_idle();
    ASSERT_EQ(present_log().size(), 3u);
    EXPECT_EQ(present_log()[1].msg, DRAW);
    EXPECT_EQ(present_log()[1].shown[0], 0x1111);
    // The second drawing waits for the paint that follows it.
    EXPECT_EQ(present_log()[2].msg, static_cast<UINT>(WM_PAINT));
    EXPECT_EQ(present_log()[2].shown[1], 0);
    EXPECT_EQ(platform_present_count(), before + 2);
    EXPECT_EQ(platform_last_frame(nullptr, nullptr)[1], 0x2222);
}

TEST_F(gx_present_test, a_pause_in_a_handler_shows_what_was_drawn_before_it) {
    uint64_t before = platform_present_count();
    PostMessageW(drawing, DRAW_THEN_SLEEP, 0, 0);
    platform_run_until_idle();
    ASSERT_EQ(present_log().size(), 1u);
    // The count has already gone up when the handler ends, so the frame came from inside Sleep.
    // The equal count after the loop shows that it was not presented a second time.
    EXPECT_EQ(present_log()[0].presents, before + 1);
    EXPECT_EQ(platform_present_count(), before + 1);
    EXPECT_EQ(platform_last_frame(nullptr, nullptr)[2], 0x3333);
}

// No message is being dispatched here, so there is no later point to wait for and GXEndDraw has to
// present before it returns.
TEST_F(gx_present_test, drawing_outside_the_loop_shows_at_once) {
    uint64_t before = platform_present_count();
    draw_pixel(1, 0x5555);
    EXPECT_EQ(platform_present_count(), before + 1);
    EXPECT_EQ(platform_last_frame(nullptr, nullptr)[1], 0x5555);
}

TEST_F(gx_test, suspended_display_hands_out_no_frame_buffer) {
    ASSERT_NE(open_and_begin(), nullptr);
    // Closes the bracket before suspending. The refused GXBeginDraw below opens none and therefore
    // gets no GXEndDraw.
    GXEndDraw();
    EXPECT_NE(GXSuspend(), 0);
    SetLastError(0);
    EXPECT_EQ(GXBeginDraw(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_NE(GXResume(), 0);
    EXPECT_NE(GXBeginDraw(), nullptr);
    GXEndDraw();
}

// Widening 5 bits to 8 is v << 3 | v >> 2, and 6 bits is v << 2 | v >> 4. For 0x8410 red and blue
// are 16, giving 128 + 4 = 132, and green is 32, giving 128 + 2 = 130. Full channels come out as
// 255, which plain shifting would miss.
TEST_F(gx_test, png_expands_each_channel_by_repeating_its_top_bits) {
    uint16_t *fb = open_and_begin();
    ASSERT_NE(fb, nullptr);
    const uint16_t colors[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410};
    for (int i = 0; i < 240 * 320; i++)
        fb[i] = colors[(i % 240) % 6];
    GXEndDraw();
    std::string path = temp_path("expand.png");
    ASSERT_EQ(platform_write_png(path.c_str()), 0u);
    // No file may remain under the temporary name once the write has succeeded.
    EXPECT_FALSE(file_exists(path + ".tmp"));
    int w = 0, h = 0;
    std::vector<png_byte> rgb;
    ASSERT_TRUE(read_rgb_png(path, &w, &h, &rgb));
    // Deleted before the remaining checks, since the pixels are in memory by now and a failed
    // ASSERT would leave the file behind.
    unlink(path.c_str());
    ASSERT_EQ(w, 240);
    ASSERT_EQ(h, 320);
    const png_byte expected[6][3] = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                     {255, 255, 255}, {0, 0, 0},   {132, 130, 132}};
    for (int x = 0; x < 6; x++) {
        // Looks at the bottom row, so an image that stops early fails too.
        const png_byte *p = &rgb[size_t(319 * 240 + x) * 3];
        EXPECT_EQ(p[0], expected[x][0]) << "x " << x;
        EXPECT_EQ(p[1], expected[x][1]) << "x " << x;
        EXPECT_EQ(p[2], expected[x][2]) << "x " << x;
    }
}

TEST_F(gx_test, png_into_a_missing_directory_fails_and_leaves_nothing) {
    ASSERT_NE(open_and_begin(), nullptr);
    GXEndDraw();
    std::string path = temp_path("no-such-dir") + "/screen.png";
    EXPECT_NE(platform_write_png(path.c_str()), 0u);
    EXPECT_FALSE(file_exists(path));
}

TEST_F(gx_test, screenshot_asked_for_from_another_thread_wakes_the_loop_and_is_written) {
    ASSERT_NE(open_and_begin(), nullptr);
    GXEndDraw();
    std::string path = temp_path("signal.png");
    setenv("CUPTALLY_SCREENSHOT", path.c_str(), 1);
    // As the entry's signal thread asks for it at SIGUSR1.
    std::thread asking(platform_request_screenshot);
    asking.join();
    // The request arrives as a message, so a sleeping loop gets to poll it.
    EXPECT_TRUE(platform_wait_for_message(5000));
    testing::internal::CaptureStderr();
    platform_poll_screenshot();
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("CUPTALLY_SCREENSHOT");
    EXPECT_EQ(err, "screenshot: " + path + "\n");
    EXPECT_TRUE(file_exists(path));
    unlink(path.c_str());

    // Without a new request, polling writes nothing.
    testing::internal::CaptureStderr();
    platform_poll_screenshot();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(file_exists(path));
}

// Without a display a kiosk runs in memory, as a developer's does, and says
// so; where a window was asked for (full screen, as the unit does, or a
// video driver by name) and none opens, the display fails with SDL's reason
// on standard error before it, so that a board with a black screen never
// passes for a healthy kiosk. CUPTALLY_HEADLESS wins over both.
TEST_F(gx_test, a_window_asked_for_and_not_had_fails_the_display_else_it_runs_headless) {
    struct {
        const char *headless;   // CUPTALLY_HEADLESS; null: unset
        const char *fullscreen; // CUPTALLY_FULLSCREEN; null: unset
        const char *driver;     // SDL_VIDEODRIVER; null: unset
        bool opens;
        const char *said; // a line on standard error; null: nothing
    } cases[] = {
        {nullptr, nullptr, nullptr, true, "display: no window, running headless\n"},
        {nullptr, "0", nullptr, true, "display: no window, running headless\n"},
        {nullptr, nullptr, "no-such-driver", false, "display: SDL_InitSubSystem failed: "},
        {nullptr, "1", nullptr, false, "display: "},
        {"1", "1", "kmsdrm", true, nullptr},
    };
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char *name : {"CUPTALLY_HEADLESS", "CUPTALLY_FULLSCREEN", "SDL_VIDEODRIVER",
                             "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *v = getenv(name);
        saved.emplace_back(name, v != nullptr ? v : std::string(1, '\0'));
    }
    // No display of the machine's may answer.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto put = [](const char *name, const char *value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fullscreen ? c.fullscreen : "-") + " " +
                     (c.driver ? c.driver : "-") + " " + (c.headless ? c.headless : "-"));
        put("CUPTALLY_HEADLESS", c.headless);
        put("CUPTALLY_FULLSCREEN", c.fullscreen);
        put("SDL_VIDEODRIVER", c.driver);
        platform_set_backend(PLATFORM_BACKEND_SDL);
        SetLastError(0);
        testing::internal::CaptureStderr();
        int opened = GXOpenDisplay(window, GX_FULLSCREEN);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened != 0, c.opens) << err;
        if (c.said == nullptr)
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
        if (!c.opens) {
            EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
            EXPECT_EQ(err.find("running headless"), std::string::npos) << err;
            EXPECT_EQ(GXBeginDraw(), nullptr);
            continue;
        }
        // The frame buffer works all the same.
        uint16_t *fb = static_cast<uint16_t *>(GXBeginDraw());
        ASSERT_NE(fb, nullptr);
        fb[1] = 0xBEEF;
        ASSERT_NE(GXEndDraw(), 0);
        EXPECT_EQ(platform_last_frame(nullptr, nullptr)[1], 0xBEEF);
        GXCloseDisplay();
    }
    for (const auto &[name, value] : saved)
        put(name.c_str(), value == std::string(1, '\0') ? nullptr : value.c_str());
    platform_set_backend(PLATFORM_BACKEND_HEADLESS);
}

// CUPTALLY_HEADLESS has one rule wherever the kiosk starts (the entry or a
// test): set to anything but nothing or "0" it wins over the window.
TEST(gx_backend, the_environment_asks_for_memory_by_one_rule) {
    const char *h = getenv("CUPTALLY_HEADLESS");
    std::string saved = h != nullptr ? h : "";
    // Each row gives the variable's value, the back end asked for and the one that must result.
    // The last two rows show that the variable can turn the window off but never turns it on.
    struct {
        const char *value; // null: unset
        platform_backend chosen;
        platform_backend got;
    } cases[] = {
        {nullptr, PLATFORM_BACKEND_SDL, PLATFORM_BACKEND_SDL},
        {"", PLATFORM_BACKEND_SDL, PLATFORM_BACKEND_SDL},
        {"0", PLATFORM_BACKEND_SDL, PLATFORM_BACKEND_SDL},
        {"1", PLATFORM_BACKEND_SDL, PLATFORM_BACKEND_HEADLESS},
        {"yes", PLATFORM_BACKEND_SDL, PLATFORM_BACKEND_HEADLESS},
        {"0", PLATFORM_BACKEND_HEADLESS, PLATFORM_BACKEND_HEADLESS}, // --headless stays
        {nullptr, PLATFORM_BACKEND_HEADLESS, PLATFORM_BACKEND_HEADLESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr)
            setenv("CUPTALLY_HEADLESS", c.value, 1);
        else
            unsetenv("CUPTALLY_HEADLESS");
        // Called after the variable is set, so the rule sees this row's value and not the one
        // before it.
        platform_set_backend(c.chosen);
        EXPECT_EQ(platform_get_backend(), c.got);
    }
    // After the loop h serves just to tell whether the variable existed; its text comes from the
    // saved copy.
    if (h != nullptr)
        setenv("CUPTALLY_HEADLESS", saved.c_str(), 1);
    else
        unsetenv("CUPTALLY_HEADLESS");
    platform_set_backend(PLATFORM_BACKEND_HEADLESS);
}

// The SDL back end on SDL's dummy video driver: a real window and renderer,
// no display needed.
class gx_sdl_test : public gx_test {
  protected:
    std::string saved_headless;
    // Kept apart from the text so that a variable set to nothing is restored as set, not removed.
    bool had_headless = false;
    // Looked up in SetUp and used to address events; the fixture never destroys it.
    SDL_Window *sdl_window = nullptr;

    // The base fixture selects the headless back end, so the switch to SDL has to follow it, and
    // the environment must be ready before the display opens.
    void SetUp() override {
        gx_test::SetUp();
        const char *h = getenv("CUPTALLY_HEADLESS");
        had_headless = h != nullptr;
        if (had_headless)
            saved_headless = h;
        unsetenv("CUPTALLY_HEADLESS");
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        platform_set_backend(PLATFORM_BACKEND_SDL);
        testing::internal::CaptureStderr();
        ASSERT_NE(GXOpenDisplay(window, GX_FULLSCREEN), 0);
        std::string err = testing::internal::GetCapturedStderr();
        // Opening also succeeds when it falls back to memory, so the return value alone does not
        // prove there is a window; the message on stderr does.
        ASSERT_EQ(err.find("running headless"), std::string::npos) << err;
        // The game API does not hand out the SDL window, so it is found by trying ids upwards from
        // 1, as 0 is never a valid SDL window id.
        for (Uint32 id = 1; id < 10000 && sdl_window == nullptr; id++)
            sdl_window = SDL_GetWindowFromID(id);
        ASSERT_NE(sdl_window, nullptr);
    }

    // Closes the display while the SDL back end is still selected, then restores the environment,
    // and leaves the rest to the base fixture.
    void TearDown() override {
        GXCloseDisplay();
        if (had_headless)
            setenv("CUPTALLY_HEADLESS", saved_headless.c_str(), 1);
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        gx_test::TearDown();
    }

    // Runs the loop until a message of that kind has been handled; a real
    // 5-second timer keeps a broken wake from hanging the test.
    bool pump_until(UINT wanted) {
        SetTimer(window, 99, 5000, nullptr);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0)) {
            DispatchMessageW(&m);
            // Searches the whole list after each dispatch, not just the newest entry, because one
            // dispatch may record several messages or none that match.
            for (const seen &s : seen_messages())
                if (s.msg == wanted) {
                    KillTimer(window, 99);
                    return true;
                }
            // The guard timer fired and the wanted message is still not there, so the wait has
            // failed.
            if (m.message == WM_TIMER && m.wParam == 99)
                return false;
        }
        return false;
    }

    // Returns the first match in order of arrival, or null. The pointer goes into the vector and
    // is valid just until another message is recorded or the list is cleared.
    const seen *find(UINT msg) {
        for (const seen &s : seen_messages())
            if (s.msg == msg)
                return &s;
        return nullptr;
    }

    // The event carries the window's id so it can be matched to the display. SDL copies it into
    // its queue, so a local variable is enough.
    void push_window_event(Uint8 what) {
        SDL_Event ev = {};
        ev.type = SDL_WINDOWEVENT;
        ev.window.windowID = SDL_GetWindowID(sdl_window);
        ev.window.event = what;
        SDL_PushEvent(&ev);
    }
};

TEST_F(gx_sdl_test, keys_arrive_as_virtual_key_messages) {
    SDL_Event ev = {};
    ev.type = SDL_KEYDOWN;
    ev.key.windowID = SDL_GetWindowID(sdl_window);
    ev.key.keysym.sym = SDLK_a;
    SDL_PushEvent(&ev);
    ev.type = SDL_KEYUP;
    // The release is of a different key, so a mix-up of the two messages would show. SDLK_a is the
    // lower-case code 0x61, while the message must carry 0x41.
    ev.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&ev);
    // Waits for the event pushed last; the press came before it in the queue and has been recorded
    // by then.
    ASSERT_TRUE(pump_until(WM_KEYUP));
    const seen *down = find(WM_KEYDOWN);
    const seen *up = find(WM_KEYUP);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->wparam, 0x41u);
    EXPECT_EQ(up->wparam, 0x1Bu);
}

TEST_F(gx_sdl_test, presses_arrive_in_screen_coordinates) {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(sdl_window, &ww, &wh);
    // The scale is a whole number just when the width divides by 240; the arithmetic below depends
    // on it.
    ASSERT_EQ(ww % 240, 0);
    int scale = ww / 240;
    SDL_Event ev = {};
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.windowID = SDL_GetWindowID(sdl_window);
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.state = SDL_PRESSED;
    // Aims at the middle of the enlarged pixel. At scale 3, x is 301 and y is 451, which divide
    // back to 100 and 150.
    ev.button.x = 100 * scale + scale / 2;
    ev.button.y = 150 * scale + scale / 2;
    SDL_PushEvent(&ev);
    ev.type = SDL_MOUSEBUTTONUP;
    ev.button.state = SDL_RELEASED;
    SDL_PushEvent(&ev);
    ASSERT_TRUE(pump_until(WM_LBUTTONUP));
    const seen *down = find(WM_LBUTTONDOWN);
    ASSERT_NE(down, nullptr);
    // The low word of lparam is x and the high word is y.
    EXPECT_EQ(down->lparam & 0xFFFF, 100);
    EXPECT_EQ((down->lparam >> 16) & 0xFFFF, 150);
}

TEST_F(gx_sdl_test, focus_and_close_become_activation_and_close) {
    push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    push_window_event(SDL_WINDOWEVENT_CLOSE);
    // Close was pushed last, so both focus changes have been handled once it arrives.
    ASSERT_TRUE(pump_until(WM_CLOSE));
    std::vector<WPARAM> activations;
    for (const seen &s : seen_messages())
        if (s.msg == WM_ACTIVATE)
            activations.push_back(s.wparam & 0xFFFF);
    EXPECT_EQ(activations, (std::vector<WPARAM>{WA_INACTIVE, WA_ACTIVE}));
}

TEST_F(gx_sdl_test, post_from_another_thread_wakes_the_sdl_wait) {
    constexpr UINT WM_TEST_PING = WM_APP + 0x7F;
    auto start = std::chrono::steady_clock::now();
    std::thread poster([this] {
        // The delay gives the main thread time to go to sleep in GetMessageW, so the post has to
        // wake it and is not merely found waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PostMessageW(window, WM_TEST_PING, 7, 0);
    });
    bool got = pump_until(WM_TEST_PING);
    // Joined before the ASSERT, because returning with a joinable std::thread would end the
    // process.
    poster.join();
    ASSERT_TRUE(got);
    // Well before the 5-second guard: the post woke the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// Where kiosk pixel (x, y) shows on a panel whose picture is turned
// clockwise by that angle, in the turned picture's coordinates.
POINT shown_at(int turn, int x, int y) {
    switch (turn) {
    case 90:
        return POINT{319 - y, x};
    case 180:
        return POINT{239 - x, 319 - y};
    case 270:
        return POINT{y, 239 - x};
    default:
        return POINT{x, y};
    }
}

// display-rotate: the window shows the kiosk's screen turned, every pixel
// where the turn puts it (read back from SDL's renderer), while the kiosk
// and its screenshots keep the upright frame; a press where a pixel shows
// arrives as that pixel's point of the 240 x 320 screen.
TEST_F(gx_sdl_test, a_turned_picture_shows_every_pixel_in_its_place_and_presses_land_on_it) {
    SDL_Renderer *renderer = SDL_GetRenderer(sdl_window);
    ASSERT_NE(renderer, nullptr);
    for (int turn : {90, 180, 270, 0}) {
        SCOPED_TRACE(turn);
        ASSERT_TRUE(platform_set_rotation(turn));
        uint16_t *fb = static_cast<uint16_t *>(GXBeginDraw());
        ASSERT_NE(fb, nullptr);
        for (int i = 0; i < 240 * 320; i++)
            fb[i] = static_cast<uint16_t>(i * 40503u + turn);
        std::vector<uint16_t> drawn(fb, fb + 240 * 320);
        ASSERT_NE(GXEndDraw(), 0);
        EXPECT_EQ(std::vector<uint16_t>(platform_last_frame(nullptr, nullptr),
                                        platform_last_frame(nullptr, nullptr) + 240 * 320),
                  drawn);

        int ww = 0, wh = 0;
        SDL_GetWindowSize(sdl_window, &ww, &wh);
        int across = turn == 90 || turn == 270 ? 320 : 240;
        int down = turn == 90 || turn == 270 ? 240 : 320;
        ASSERT_EQ(ww % across, 0) << ww;
        int scale = ww / across;
        ASSERT_GE(scale, 1);
        ASSERT_EQ(wh, down * scale);
        std::vector<uint16_t> panel(static_cast<size_t>(ww) * wh);
        ASSERT_EQ(
            SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB565, panel.data(), ww * 2),
            0)
            << SDL_GetError();
        int wrong = 0;
        for (int y = 0; y < 320; y++) {
            for (int x = 0; x < 240; x++) {
                POINT at = shown_at(turn, x, y);
                uint16_t got = panel[static_cast<size_t>(at.y * scale + scale - 1) * ww +
                                     at.x * scale + scale - 1];
                if (got != drawn[y * 240 + x] && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " at " << at.x << "," << at.y
                                  << ": " << got << " not " << drawn[y * 240 + x];
            }
        }
        EXPECT_EQ(wrong, 0);

        for (POINT p :
             {POINT{0, 0}, POINT{239, 0}, POINT{0, 319}, POINT{239, 319}, POINT{100, 150}}) {
            seen_messages().clear();
            POINT at = shown_at(turn, p.x, p.y);
            SDL_Event ev = {};
            ev.type = SDL_MOUSEBUTTONDOWN;
            ev.button.windowID = SDL_GetWindowID(sdl_window);
            ev.button.button = SDL_BUTTON_LEFT;
            ev.button.state = SDL_PRESSED;
            ev.button.x = at.x * scale + scale / 2;
            ev.button.y = at.y * scale + scale / 2;
            SDL_PushEvent(&ev);
            ASSERT_TRUE(pump_until(WM_LBUTTONDOWN));
            const seen *down_at = find(WM_LBUTTONDOWN);
            ASSERT_NE(down_at, nullptr);
            EXPECT_EQ(down_at->lparam & 0xFFFF, p.x) << p.x << "," << p.y;
            EXPECT_EQ((down_at->lparam >> 16) & 0xFFFF, p.y) << p.x << "," << p.y;
        }
    }
    EXPECT_FALSE(platform_set_rotation(45));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(gx_sdl_test, frame_reaches_the_window_and_the_last_frame) {
    // SetUp has already opened the display, so the bracket can start without open_and_begin.
    uint16_t *fb = static_cast<uint16_t *>(GXBeginDraw());
    ASSERT_NE(fb, nullptr);
    fb[0] = 0x1234;
    ASSERT_NE(GXEndDraw(), 0);
    EXPECT_EQ(platform_last_frame(nullptr, nullptr)[0], 0x1234);
}

} // namespace
