// The kiosk's program: its options, the signals an operator or a service
// manager sends, then the entry. Configuration comes from the file under the
// root, never from the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/seam.h"
#include "platform/window.h"
#include "shell/kiosk.h"
#include "state/language.h"

// The leak checker's own call where the program runs under it (the
// sanitizers' public interface; GCC ships no header for it), else null.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

void usage(FILE *out) {
    fprintf(out,
            "usage: cuptally [--headless] [--touch] [--help]\n"
            "\n"
            "The Cuptally coffee tally kiosk. Settings are read from\n"
            "\"$CUPTALLY_ROOT/My Documents/Cuptally/config.txt\".\n"
            "\n"
            "  --headless   draw into memory instead of a window (also CUPTALLY_HEADLESS=1)\n"
            "  --touch      touch the screen of the kiosk running on the same root (a press\n"
            "               and a release, as a finger would); exit 0 when delivered, 1 when\n"
            "               no kiosk runs there or it runs as another user\n"
            "  --help       show this text\n"
            "\n"
            "Environment: CUPTALLY_ROOT (the kiosk's root, default %s),\n"
            "CUPTALLY_HEADLESS, CUPTALLY_FULLSCREEN, CUPTALLY_SCALE, CUPTALLY_SCREENSHOT,\n"
            "CUPTALLY_TRACE (1: timing trace on standard error, or in the file\n"
            "CUPTALLY_TRACE_FILE names), CUPTALLY_LOCALEDIR (the message catalogues,\n"
            "default %s).\n"
            "Signals: SIGUSR1 writes a screenshot; SIGTERM and SIGINT stop the kiosk.\n",
            platform_root().c_str(), language_directory().c_str());
}

// The operator's touch: no window, no signals, only the message to the
// kiosk that runs on this root.
int touch_running_kiosk() {
    DWORD err = kiosk_touch();
    switch (err) {
    case 0:
        return 0;
    case ERROR_NOT_FOUND:
        fprintf(stderr, "cuptally: no kiosk runs on the root %s\n", platform_root().c_str());
        break;
    case ERROR_ACCESS_DENIED:
        fprintf(stderr,
                "cuptally: the kiosk on the root %s runs as another user; only that user "
                "or root may touch it\n",
                platform_root().c_str());
        break;
    default:
        fprintf(stderr, "cuptally: the kiosk on the root %s did not take the touch: %u\n",
                platform_root().c_str(), static_cast<unsigned>(err));
        break;
    }
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    // CUPTALLY_HEADLESS is the platform's to read (platform_get_backend).
    bool touch = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--headless") == 0) {
            platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        } else if (strcmp(argv[i], "--touch") == 0) {
            touch = true;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "cuptally: unknown option %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    if (touch)
        return touch_running_kiosk();
    // English until the configuration says otherwise, set before the first
    // thread: start-up's own choice then only replaces the value.
    language_use(nullptr);

    // Before any thread starts: each inherits it.
    platform_prefer_short_slices();
    // A kiosk that could not be stopped by its service manager must not run.
    int status = kiosk_take_signals() == 0 ? kiosk_main(nullptr, SW_SHOW) : 1;
    // Built with the leak checker (the tests' sanitized builds), the kiosk's
    // memory is checked now: _exit skips the check that would run at exit.
    // Only headless: SDL's video drivers load libraries (X11, D-Bus, GL)
    // that keep memory of their own and are unloaded before the check.
    if (__lsan_do_leak_check != nullptr && platform_get_backend() == PLATFORM_BACKEND_HEADLESS)
        __lsan_do_leak_check();
    // The reader and event-bus threads may still run: end the process
    // without running destructors under them.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}
