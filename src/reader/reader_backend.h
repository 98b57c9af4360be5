// Inside the reader only: what the polling thread asks of a back end, and
// what it offers them. The thread asks a back end, one step at a time, for
// the tags in the field now; it posts every change as arrivals and
// departures, and forgets the field when no good reading came for a while.
// Each back end is a file of its own (the serial s6000, PC/SC, a keyboard
// reader) behind one table of functions, chosen by the configuration.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "platform/win_types.h"
#include "state/records.h"

// As many tags as the serial reader reports in one inventory.
constexpr uint32_t READER_FIELD_MAX = 50;

struct reader_field {
    uint32_t count;
    uint64_t tags[READER_FIELD_MAX];
};

struct reader_backend {
    const char *open_call; // named in the start-up's failure text
    // Opens the reader from what follows the kind in the configuration's
    // word ("" for none); 0 and *link, or the error.
    DWORD (*open)(const char *argument, void **link);
    void (*close)(void *link);
    // One step of the back end's conversation with its reader, of about a
    // second at most, so that the thread sees a stop. *fresh: the reader
    // gave a good reading, and *field holds the tags in its field now.
    // Returns 0 or the error the back end is dealing with (what the thread
    // ends with if it is stopped now); *fatal: it cannot go on, and the
    // thread ends with that error.
    DWORD (*step)(void *link, reader_field *field, bool *fresh, bool *fatal);
};

extern const reader_backend READER_S6000;
extern const reader_backend READER_PCSC;
extern const reader_backend READER_HID;

struct reader_device {
    const reader_backend *backend;
    void *link;
};

// The runs of the polling loop over any back end.
DWORD reader_poll(reader_device *reader);
// Posts the arrival of every tag of now that was not in previous and the
// departure of every one of previous no longer in now, then makes previous
// now. 0, or why a post failed.
DWORD reader_post_changes(uint64_t *previous, uint32_t *previous_count, const uint64_t *now,
                          uint32_t now_count);
// Tells the window what the back end has to say beyond its tags; the text
// (may be null) is cut to fit. A post that fails is dropped.
void reader_post_news(reader_news_kind kind, uint32_t number, const char *text);
// The platform's failure as a number, never 0, so that a failed call can
// never be passed up as a success.
inline DWORD reader_last_error() {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_INVALID_FUNCTION;
}
bool reader_still_running();

// --- The keyboard reader's parts, apart from any device (reader_hid_keys.cpp) ---

// A tag typed as digits and Enter.
enum hid_line_result {
    HID_LINE_NONE = 0, // nothing complete yet
    HID_LINE_TAG = 1,  // *tag holds the number typed
    HID_LINE_BAD = 2,  // a line that is no tag number: too long, other keys
};
struct hid_line {
    uint64_t value;
    uint32_t digits;
    bool bad; // a key other than a digit, or more than 2^64 - 1, since the last Enter
};
// One key event (input_key's code and value) into the line.
hid_line_result hid_line_key(hid_line *line, uint16_t code, int32_t value, uint64_t *tag);

// The tag a keyboard reader read last: it says nothing when the tag leaves,
// so the tag counts as present for hold_ms after each read of it.
struct hid_hold {
    bool held;
    uint64_t tag;
    DWORD until; // GetTickCount() when the hold runs out
};
void hid_hold_read(hid_hold *hold, uint64_t tag, DWORD now, DWORD hold_ms);
// Ends a hold that has run out by now; true if it ended.
bool hid_hold_expire(hid_hold *hold, DWORD now);
// A sale for tag was told: its hold ends (another tag's stays).
void hid_hold_sale(hid_hold *hold, uint64_t tag);
// How long until the hold runs out, at most limit_ms (limit_ms when none).
DWORD hid_hold_left(const hid_hold *hold, DWORD now, DWORD limit_ms);
