// The process-wide state and the repaint helper every subsystem uses.
#include "state/app_state.h"

app_state_rec app_state;

void invalidate_rect(const rect &r) {
    RECT area = {r.x, r.y, r.x + r.width, r.y + r.height};
    InvalidateRect(app_state.main_window, &area, FALSE);
}
