// Input devices that type: a USB tag reader that presents itself as a
// keyboard, read from its event device and held for the kiosk alone (no
// console and no other program sees what it types), or a Unix stream
// socket that carries the same event records, as the reader simulator and
// the tests feed them.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

struct input_key {
    uint16_t code; // the kernel's key code (KEY_1, KEY_KP1, KEY_ENTER, ...)
    int32_t value; // 1 pressed, 0 released, 2 repeated by the keyboard
};
// In place of a key: the device dropped events, so whatever was typed
// before it is not to be trusted.
constexpr uint16_t INPUT_KEYS_DROPPED = 0xFFFF;

// Opens the device at path and grabs it: a character device must be an
// event device with keys (else ERROR_BAD_FORMAT) that no other program has
// grabbed (else ERROR_BUSY); a Unix socket is connected to. 0 and the
// handle, or ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_DEVICE_NOT_CONNECTED (a socket nobody listens on), ... Closed with
// CloseHandle, which lets go of the grab.
DWORD input_open(const char *path, HANDLE *device);
// Waits until the device has something to read or has failed
// (WAIT_OBJECT_0), the event is set (WAIT_OBJECT_0 + 1; the wait takes the
// signal of an auto-reset event) or timeout_ms pass on the platform's
// clock (WAIT_TIMEOUT); WAIT_FAILED with the last error. Either handle may
// be null. Under the virtual clock it waits a short real while at most and
// may end with WAIT_TIMEOUT early: the caller reads the clock again.
DWORD input_wait(HANDLE device, HANDLE event, DWORD timeout_ms);
// Reads what the device holds now without waiting: at most max keys into
// keys, *count of them (perhaps none: other events, or a record not yet
// whole). 0, or ERROR_DEVICE_NOT_CONNECTED once the device has gone.
DWORD input_read_keys(HANDLE device, input_key *keys, uint32_t max, uint32_t *count);
