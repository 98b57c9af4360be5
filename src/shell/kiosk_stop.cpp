// Stop requests during start-up: the pauses that start-up makes.
#include "platform/kernel.h"
#include "shell/kiosk.h"

bool kiosk_pause(DWORD ms) {
    Sleep(ms);
    return false;
}
