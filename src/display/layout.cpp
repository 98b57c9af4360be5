// The screen's parts as the other subsystems ask for them by name.
#include "display/layout.h"

rect screen_area(screen_part part) {
    switch (part) {
    case SCREEN_PANEL:
        return PANEL_RECT;
    case SCREEN_STATS:
        return STATS_RECT;
    case SCREEN_STATUS:
        return STATUS_RECT;
    case SCREEN_WHOLE:
        break;
    }
    return SCREEN_RECT;
}

rect screen_last_cup_area(int32_t width) {
    return layout_last_cup_area(width);
}
