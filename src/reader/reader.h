// The tag reader as the shell sees it: the configuration's word that names
// the kind (the serial s6000, a PC/SC reader through pcscd, a USB reader
// that types like a keyboard), the reader it opens, and the polling thread
// that posts every arrival and departure to the main window.
#pragma once

#include "platform/win_types.h"

struct reader_device; // the open reader: its back end and the back end's own record

// The configuration's word: "s6000", "pcsc", "pcsc:WORD" (the first reader
// whose name holds WORD) or "hid:DEVICE" (an input device's path).
bool reader_word_valid(const char *word);
// Opens the reader the word names (null is the s6000 on app_state's port);
// 0 and *out, or the error. A PC/SC or a keyboard reader that is not there
// yet is waited for by the thread, not refused here.
DWORD reader_open(const char *word, reader_device **out);
// The call that reader_open stands for, in the start-up's failure text
// ("s6000_driver_alloc failed: 2").
const char *reader_open_call(const char *word);
void reader_close(reader_device *reader);
// The polling thread over an open reader (the parameter).
DWORD reader_poll_thread(LPVOID reader);
