// The test kiosk: see kiosk_harness.h.
#include "display/layout.h"
#include "kiosk_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/window.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"

std::vector<std::string> *harness_sounds = nullptr;

namespace {

void record_sound(const char *path) {
    if (harness_sounds != nullptr)
        harness_sounds->push_back(path);
}

} // namespace

void harness_begin(kiosk_harness *h) {
    char dir[] = "/tmp/cuptally-shell-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    h->root = dir;
    std::filesystem::create_directories(h->root + "/My Documents/Cuptally");
    platform_reset();
    kiosk_forget_stop();
    platform_set_root(h->root);
    platform_set_backend(PLATFORM_BACKEND_HEADLESS);
    platform_set_timezone("UTC");
    vclock_enable(1067245507000LL);
    h->sounds.clear();
    h->owns_screen = false;
    harness_sounds = &h->sounds;
    platform_set_sound_hook(record_sound);
    memset(&app_state, 0, sizeof(app_state));
    app_state.verbosity = 3;
    app_state.price = 0.5;
    app_state.port_name = "COM1:";
    app_state.running = 1;
    InitializeCriticalSection(&app_state.running_lock);
}

void harness_open_screen(kiosk_harness *h) {
    h->owns_screen = true;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = main_window_proc;
    wc.lpszClassName = u"Cuptally";
    RegisterClassW(&wc);
    app_state.main_window =
        CreateWindowExW(0, u"Cuptally", u"Cuptally", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, 240,
                        320, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(app_state.main_window, SW_SHOW);
    display_open(app_state.main_window, &app_state.disp);
    gfx_create(app_state.disp, &app_state.status.context);
    gfx_set_font(app_state.status.context, &font_6x13);
    gfx_set_color(app_state.status.context, 0x000000);
    gfx_set_fill_color(app_state.status.context, 0xCCCCCC);
    gfx_set_clip(app_state.status.context, &STATUS_RECT);
    gfx_create(app_state.disp, &app_state.main_gfx);
    gfx_set_font(app_state.main_gfx, &font_helvR12);
    gfx_set_color(app_state.main_gfx, 0x000000);
    gfx_set_fill_color(app_state.main_gfx, 0xFFFFFF);
    gfx_set_clip(app_state.main_gfx, &SCREEN_RECT);
}

void harness_end(kiosk_harness *h) {
    // After kiosk_main the entry has released its own objects already.
    if (!h->owns_screen)
        memset(&app_state, 0, sizeof(app_state));
    if (app_state.main_gfx != nullptr)
        gfx_free(app_state.main_gfx);
    if (app_state.status.context != nullptr)
        gfx_free(app_state.status.context);
    if (app_state.disp != nullptr)
        display_close(app_state.disp);
    if (app_state.main_window != nullptr)
        DestroyWindow(app_state.main_window);
    for (char *text : {app_state.elvin_scope, app_state.elvin_url, app_state.mysql_host,
                       app_state.mysql_user, app_state.mysql_password, app_state.mysql_database})
        free(text);
    memset(&app_state, 0, sizeof(app_state));
    platform_set_sound_hook(nullptr);
    harness_sounds = nullptr;
    platform_reset();
    vclock_disable();
    std::filesystem::remove_all(h->root);
}

void harness_write_config(kiosk_harness *h, const std::string &text) {
    std::string path = h->root + "/My Documents/Cuptally/config.txt";
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
        abort();
    fputs(text.c_str(), f);
    fclose(f);
}
