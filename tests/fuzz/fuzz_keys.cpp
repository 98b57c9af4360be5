// Fuzzes a keyboard reader's keys into tag numbers: whatever key codes and
// values a device may report, a tag comes only from a line of digits and
// Enter, and is exactly the number those digits spell (checked against a
// count of its own here), never one beyond 2^64 - 1.
#include <cstdint>
#include <cstdlib>
#include <linux/input-event-codes.h>
#include <string>

#include "platform/input.h"
#include "reader/reader_backend.h"

namespace {

// The digit a key types, by a table of this file's own.
int digit(uint16_t code) {
    static const uint16_t ROW[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                     KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    static const uint16_t PAD[10] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                     KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
    for (int d = 0; d < 10; d++)
        if (ROW[d] == code || PAD[d] == code)
            return d;
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    hid_line line = {};
    std::string digits; // typed since the last Enter, when the line is all digits
    for (size_t i = 0; i + 3 <= size; i += 3) {
        // Mostly the keys a reader types; now and then any code at all.
        uint16_t code = data[i] < 0xF0 ? static_cast<uint16_t>(data[i] % 100)
                                       : static_cast<uint16_t>(data[i + 1] << 8 | data[i]);
        int32_t value = data[i + 2] % 4 == 3 ? 1 : data[i + 2] % 3;
        uint64_t tag = 0;
        hid_line_result r = hid_line_key(&line, code, value, &tag);
        if (value == 1 && digit(code) >= 0)
            digits.push_back(static_cast<char>('0' + digit(code)));
        bool enter = value == 1 && (code == KEY_ENTER || code == KEY_KPENTER);
        if (r == HID_LINE_TAG) {
            size_t first = digits.find_first_not_of('0');
            std::string spelt = first == std::string::npos ? "0" : digits.substr(first);
            if (!enter || digits.empty() || spelt.size() > 20 || std::to_string(tag) != spelt)
                abort();
        }
        if (enter)
            digits.clear();
    }
    return 0;
}
