// The kiosk's own state on the bus, for the office's page: retained on the
// kiosks' topic + "/kiosk/NAME", told at every connect, whenever what it
// holds changes and once a minute; the broker's will tells "offline" when
// the kiosk dies without a goodbye.
#pragma once

// Before the bus connects: the will. 0, or non-zero with its text shown.
int kiosk_status_start();
// Tells the state when it differs from the one told last (or when asked
// to tell it afresh, after a connect): the shell calls it after each reader
// report, sale answer and journal report.
void kiosk_status_changed(bool afresh);
// The reader's state as its thread reported it: 0 answering, else its error.
void kiosk_status_reader(unsigned error);
