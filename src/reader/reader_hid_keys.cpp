// The keyboard reader's two rules, apart from any device: the keys it types
// make a tag number when Enter ends a line of digits, and a tag it read
// counts as present for a while, since such a reader says nothing when the
// tag leaves.
#include <linux/input-event-codes.h>

#include "platform/input.h"
#include "reader/reader_backend.h"

namespace {

// The digit a key types, or -1: the number row and the keypad alike.
int digit_of(uint16_t code) {
    if (code >= KEY_1 && code <= KEY_9)
        return code - KEY_1 + 1;
    switch (code) {
    case KEY_0:
    case KEY_KP0:
        return 0;
    case KEY_KP1:
        return 1;
    case KEY_KP2:
        return 2;
    case KEY_KP3:
        return 3;
    case KEY_KP4:
        return 4;
    case KEY_KP5:
        return 5;
    case KEY_KP6:
        return 6;
    case KEY_KP7:
        return 7;
    case KEY_KP8:
        return 8;
    case KEY_KP9:
        return 9;
    default:
        return -1;
    }
}

// Keys a reader may send around its digits without meaning anything by
// them: the shift for a digit on some layouts, the locks it sets first.
bool modifier(uint16_t code) {
    switch (code) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
    case KEY_NUMLOCK:
    case KEY_CAPSLOCK:
    case KEY_SCROLLLOCK:
        return true;
    default:
        return false;
    }
}

constexpr uint64_t MAX_TAG = ~uint64_t{0};

} // namespace

hid_line_result hid_line_key(hid_line *line, uint16_t code, int32_t value, uint64_t *tag) {
    // What was typed before lost events may miss digits anywhere.
    if (code == INPUT_KEYS_DROPPED) {
        line->bad = true;
        return HID_LINE_NONE;
    }
    // A key counts when it goes down; its release and the keyboard's own
    // repeats type nothing more.
    if (value != 1 || modifier(code))
        return HID_LINE_NONE;
    if (code == KEY_ENTER || code == KEY_KPENTER) {
        hid_line ended = *line;
        *line = {};
        if (ended.bad)
            return HID_LINE_BAD;
        if (ended.digits == 0)
            return HID_LINE_NONE; // an empty line reads nothing
        *tag = ended.value;
        return HID_LINE_TAG;
    }
    int d = digit_of(code);
    if (d < 0 || line->value > (MAX_TAG - static_cast<uint64_t>(d)) / 10) {
        line->bad = true;
        return HID_LINE_NONE;
    }
    line->value = line->value * 10 + static_cast<uint64_t>(d);
    line->digits++;
    return HID_LINE_NONE;
}

void hid_hold_read(hid_hold *hold, uint64_t tag, DWORD now, DWORD hold_ms) {
    hold->held = true;
    hold->tag = tag;
    hold->until = now + hold_ms;
}

bool hid_hold_expire(hid_hold *hold, DWORD now) {
    // The tick count wraps after 49 days: compared as a difference.
    if (!hold->held || static_cast<int32_t>(now - hold->until) < 0)
        return false;
    hold->held = false;
    return true;
}

void hid_hold_sale(hid_hold *hold, uint64_t tag) {
    if (hold->held && hold->tag == tag)
        hold->held = false;
}

DWORD hid_hold_left(const hid_hold *hold, DWORD now, DWORD limit_ms) {
    if (!hold->held)
        return limit_ms;
    int32_t left = static_cast<int32_t>(hold->until - now);
    if (left <= 0)
        return 0;
    return static_cast<DWORD>(left) < limit_ms ? static_cast<DWORD>(left) : limit_ms;
}
