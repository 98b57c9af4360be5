// The test kiosk: see kiosk_harness.h.
#include "kiosk_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "display/screen.h"
#include "platform/window.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"
#include "state/language.h"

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
    kiosk_defaults();
}

void harness_open_screen(kiosk_harness *h) {
    h->owns_screen = true;
    kiosk_open_window(nullptr, main_window_proc, SW_SHOW);
    screen_open(app_state.main_window);
}

void harness_end(kiosk_harness *h) {
    // The configuration's texts are kept to the end by the kiosk too.
    for (char *text :
         {app_state.elvin_scope, app_state.elvin_url, app_state.mysql_host, app_state.mysql_user,
          app_state.mysql_password, app_state.mysql_database, app_state.reader, app_state.language})
        free(text);
    language_use(nullptr); // the next test starts in English
    // After kiosk_main the entry has released its own objects already.
    if (!h->owns_screen)
        memset(&app_state, 0, sizeof(app_state));
    screen_close();
    if (app_state.main_window != nullptr)
        DestroyWindow(app_state.main_window);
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
