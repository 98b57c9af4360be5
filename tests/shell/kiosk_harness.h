// A kiosk's user-interface side for tests: a fresh app_state with its
// defaults, the main window on main_window_proc, the headless display and
// both drawing contexts, as start-up leaves them before the images load.
#pragma once

#include <string>
#include <vector>

#include "display/display.h"
#include "display/font.h"
#include "display/gfx.h"
#include "platform/seam.h"
#include "state/app_state.h"

struct kiosk_harness {
    std::string root;
    std::vector<std::string> sounds;
    bool owns_screen; // harness_open_screen made the window, display and contexts
};

// A temporary root (with "My Documents/Cuptally" made) and the platform reset.
void harness_begin(kiosk_harness *h);
// Steps 1 to 13 of start-up, without the clock timer, images or database.
void harness_open_screen(kiosk_harness *h);
void harness_end(kiosk_harness *h);
// Writes ROOT/My Documents/Cuptally/config.txt.
void harness_write_config(kiosk_harness *h, const std::string &text);
// The sounds played since harness_begin (or the last clear).
extern std::vector<std::string> *harness_sounds;
