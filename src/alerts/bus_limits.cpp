// What anyone on the bus may cost the kiosk. Anybody can publish on the
// topic, so announcements are held to a sane period, new drinkers to a rate
// the user-interface thread can afford while it answers touches, and what
// is dropped for that is counted where the operator looks, without a status
// text per notification.
#include "alerts/bus_limits.h"

#include <algorithm>
#include <cstdint>

#include "platform/kernel.h"
#include "state/app_state.h"

namespace {

void report_drops() {
    bus_limit_state &l = app_state.bus_limits;
    status_warning(1, "Elvin: notifications dropped: %u", static_cast<unsigned>(l.dropped));
    l.dropped = 0;
}

} // namespace

bool bus_hold_minutes(int32_t announced, int32_t *minutes) {
    if (announced < TIMEOUT_MIN_MINUTES)
        return false;
    *minutes = std::min(announced, TIMEOUT_MAX_MINUTES);
    return true;
}

bool bus_take_from(token_bucket *b, uint32_t burst, uint32_t refill_ms) {
    uint32_t now = GetTickCount();
    if (!b->started) {
        b->started = 1;
        b->tokens = burst;
        b->refilled = now;
    }
    uint32_t earned = (now - b->refilled) / refill_ms;
    if (earned > 0) {
        b->tokens = std::min(burst, b->tokens + std::min(earned, burst));
        b->refilled += earned * refill_ms;
    }
    // A full bucket earns nothing more; counting from now keeps the tick
    // count's wrap after 49 days from ever mattering.
    if (b->tokens == burst)
        b->refilled = now;
    if (b->tokens == 0)
        return false;
    b->tokens--;
    return true;
}

bool bus_take_token() {
    return bus_take_from(&app_state.bus_limits.announce, ANNOUNCE_BURST, ANNOUNCE_REFILL_MS);
}

void bus_count_dropped(uint32_t count) {
    bus_limit_state &l = app_state.bus_limits;
    l.dropped = count > UINT32_MAX - l.dropped ? UINT32_MAX : l.dropped + count;
    // While the report's timer runs, its next turn takes these along.
    if (l.report_timer != 0)
        return;
    report_drops();
    l.report_timer = static_cast<uint32_t>(SetTimer(app_state.main_window, DROP_REPORT_TIMER_ID,
                                                    DROP_REPORT_PERIOD_MS, bus_drop_report));
}

void bus_drop_report(HWND, UINT, UINT_PTR, DWORD) {
    bus_limit_state &l = app_state.bus_limits;
    if (l.dropped > 0) {
        report_drops();
        return;
    }
    // A quiet period: the next drop is reported at once again.
    KillTimer(app_state.main_window, DROP_REPORT_TIMER_ID);
    l.report_timer = 0;
}

LRESULT on_bus_dropped(WPARAM count) {
    bus_count_dropped(static_cast<uint32_t>(std::min<WPARAM>(count, UINT32_MAX)));
    return 0;
}
