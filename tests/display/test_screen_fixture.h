// A kiosk's display as start-up builds it, on the headless game API and the
// virtual clock: the main window with a paint handler like the kiosk's, the
// display, both drawing contexts, the shipped images and the clock texts;
// plus helpers to fill the lists and to compare a frame with a reviewed PNG.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "display/font.h"
#include "display/layout.h"
#include "display/screen.h"
#include "display/status.h"
#include "display/tga.h"
#include "platform/seam.h"
#include "platform/window.h"
#include "state/app_state.h"
#include "shell/kiosk.h"

// Monday, 27 October 2003, 13:05:00 UTC.
constexpr int64_t SCREEN_TEST_TIME_MS = 1067259900000;

// What the window system asked the test window to paint, in order.
inline std::vector<RECT> &screen_paints() {
    static std::vector<RECT> *paints = new std::vector<RECT>;
    return *paints;
}

// Paints the way the kiosk's window procedure does: a bracket on the update
// rectangle around screen_paint.
inline LRESULT screen_test_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg != WM_PAINT)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    RECT r;
    // Until the display is open the area stays invalid, as on the kiosk.
    if (!GetUpdateRect(hwnd, &r, FALSE) || app_state.disp == nullptr)
        return 0;
    screen_paints().push_back(r);
    rect area = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    if (display_begin_draw(app_state.disp, &area) == 0) {
        screen_paint();
        display_end_draw(app_state.disp);
    }
    ValidateRect(hwnd, nullptr);
    return 0;
}

inline user_entry *screen_user(const char *uid, const char *first, const char *last) {
    user_entry *e = static_cast<user_entry *>(calloc(1, sizeof(user_entry)));
    snprintf(e->uid, sizeof e->uid, "%s", uid);
    snprintf(e->first, sizeof e->first, "%s", first);
    snprintf(e->last, sizeof e->last, "%s", last);
    return e;
}

inline void screen_free_list(user_entry *e) {
    while (e != nullptr) {
        user_entry *next = e->next;
        free(e);
        e = next;
    }
}

inline std::string screen_golden_path(const char *name) {
    return std::string(CUPTALLY_SOURCE_DIR) + "/tests/display/golden/" + name + ".png";
}

// Reads an 8-bit RGB PNG of 240 x 320 into RGB565 (the top bits of each
// channel); false when the file is missing or of another shape.
inline bool screen_read_png(const std::string &path, std::vector<uint16_t> *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(240 * 3);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        if (png_get_image_width(png, info) == 240 && png_get_image_height(png, info) == 320 &&
            png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB &&
            png_get_bit_depth(png, info) == 8) {
            out->assign(240 * 320, 0);
            for (int y = 0; y < 320; y++) {
                png_read_row(png, row.data(), nullptr);
                for (int x = 0; x < 240; x++) {
                    const png_byte *p = &row[3 * x];
                    (*out)[y * 240 + x] = static_cast<uint16_t>(((p[0] >> 3) << 11) |
                                                                ((p[1] >> 2) << 5) | (p[2] >> 3));
                }
            }
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return ok;
}

// Compares the last presented frame with the reviewed golden image. On a
// mismatch the actual frame goes to BUILD/golden-actual/NAME.png for review;
// CUPTALLY_UPDATE_GOLDEN=1 writes it over the golden image instead.
inline void screen_expect_golden(const char *name) {
    int w = 0, h = 0;
    const uint16_t *frame = platform_last_frame(&w, &h);
    ASSERT_NE(frame, nullptr);
    const char *update = getenv("CUPTALLY_UPDATE_GOLDEN");
    if (update != nullptr && strcmp(update, "1") == 0) {
        ASSERT_EQ(platform_write_png(screen_golden_path(name).c_str()), 0u);
        return;
    }
    std::vector<uint16_t> golden;
    bool have = screen_read_png(screen_golden_path(name), &golden);
    int differing = 0;
    if (have) {
        for (int i = 0; i < w * h; i++)
            differing += golden[i] != frame[i];
    }
    if (!have || differing != 0) {
        std::string dir = std::string(CUPTALLY_BINARY_DIR) + "/golden-actual";
        mkdir(dir.c_str(), 0755);
        std::string actual = dir + "/" + name + ".png";
        platform_write_png(actual.c_str());
        ADD_FAILURE() << (have ? std::to_string(differing) + " pixels differ from "
                               : std::string("no golden image "))
                      << screen_golden_path(name) << "; actual frame: " << actual;
    }
}

class screen_fixture : public ::testing::Test {
  protected:
    HWND window = nullptr;

    void SetUp() override {
        platform_reset();
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        vclock_enable(SCREEN_TEST_TIME_MS);
        platform_set_timezone("UTC");
        platform_set_root(std::string(CUPTALLY_SOURCE_DIR) + "/assets");
        kiosk_defaults();
        screen_paints().clear();

        ASSERT_EQ(kiosk_open_window(nullptr, screen_test_proc, SW_SHOW), 0u);
        window = app_state.main_window;
        ASSERT_EQ(screen_open(window), 0u);
        ASSERT_EQ(tga_load(u"\\Images\\background.tga", &app_state.background), 0u);
        ASSERT_EQ(tga_load(u"\\Images\\banner.tga", &app_state.banner), 0u);
        clock_update();
        // Whatever creating the window asked for is painted now, so each test
        // starts with nothing pending.
        platform_run_until_idle();
        screen_paints().clear();
    }

    void TearDown() override {
        screen_free_list(app_state.present_users);
        screen_free_list(app_state.drinkers);
        image_free(app_state.banner);
        image_free(app_state.background);
        screen_close();
        memset(&app_state, 0, sizeof app_state);
        platform_reset();
        vclock_disable();
    }

    // The whole screen painted through one bracket, as a full repaint does.
    void paint_all() {
        ASSERT_EQ(display_begin_draw(app_state.disp, nullptr), 0u);
        screen_paint();
        ASSERT_EQ(display_end_draw(app_state.disp), 0u);
    }

    std::vector<uint16_t> frame() {
        const uint16_t *f = platform_last_frame(nullptr, nullptr);
        return f == nullptr ? std::vector<uint16_t>() : std::vector<uint16_t>(f, f + 240 * 320);
    }

    void greet(const char *first, const char *last, double balance, int cups,
               const char *last_cup) {
        user_entry *e = screen_user("u", first, last);
        e->next = app_state.present_users;
        app_state.present_users = e;
        app_state.stats.balance = balance;
        app_state.stats.cups_today = cups;
        snprintf(app_state.last_cup, sizeof app_state.last_cup, "%s", last_cup);
    }

    void announce(const char *first, const char *last) {
        user_entry **tail = &app_state.drinkers;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = screen_user("d", first, last);
    }
};
