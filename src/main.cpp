// The kiosk's program: its options, the signals an operator or a service
// manager sends, then the entry. Configuration comes from the file under the
// root, never from the command line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "platform/seam.h"
#include "platform/window.h"
#include "shell/app_state.h"
#include "shell/kiosk.h"
#include "shell/main_window.h"

namespace {

void usage(FILE *out) {
    fprintf(out,
            "usage: cuptally [--headless] [--help]\n"
            "\n"
            "The Cuptally coffee tally kiosk. Settings are read from\n"
            "\"$CUPTALLY_ROOT/My Documents/Cuptally/config.txt\".\n"
            "\n"
            "  --headless   draw into memory instead of a window (also CUPTALLY_HEADLESS=1)\n"
            "  --help       show this text\n"
            "\n"
            "Environment: CUPTALLY_ROOT (the kiosk's root, default %s),\n"
            "CUPTALLY_HEADLESS, CUPTALLY_FULLSCREEN, CUPTALLY_SCALE, CUPTALLY_SCREENSHOT.\n"
            "Signals: SIGUSR1 writes a screenshot; SIGTERM and SIGINT stop the kiosk.\n",
            platform_root().c_str());
}

// Signals are taken by one thread with sigwait, so that what they trigger
// runs in ordinary code: a stop is posted to the window like any other
// message, and the user-interface thread makes the quit request itself.
void *signal_thread(void *arg) {
    sigset_t *set = static_cast<sigset_t *>(arg);
    for (;;) {
        int sig = 0;
        if (sigwait(set, &sig) != 0)
            continue;
        if (sig == SIGUSR1) {
            platform_request_screenshot();
            continue;
        }
        // Written once by start-up; read here without a lock, as the
        // reader and bus threads do.
        HWND w = __atomic_load_n(&app_state.main_window, __ATOMIC_ACQUIRE);
        if (w != nullptr)
            PostMessageW(w, WM_KIOSK_STOP, 0, 0);
        else
            _exit(0); // nothing started yet that needs releasing
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    const char *headless = getenv("CUPTALLY_HEADLESS");
    if (headless != nullptr && strcmp(headless, "0") != 0 && headless[0] != 0)
        platform_set_backend(PLATFORM_BACKEND_HEADLESS);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--headless") == 0) {
            platform_set_backend(PLATFORM_BACKEND_HEADLESS);
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "cuptally: unknown option %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }

    static sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr); // inherited by every thread started later
    pthread_t tid;
    pthread_create(&tid, nullptr, signal_thread, &set);
    pthread_detach(tid);

    int status = kiosk_main(nullptr, SW_SHOW);
    // The reader and event-bus threads may still run: end the process
    // without running destructors under them.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}
