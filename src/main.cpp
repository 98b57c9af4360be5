// The kiosk's program: options, signals, then the entry.
#include "shell/kiosk.h"

int main() {
    return kiosk_main(nullptr, 1);
}
