// The optional timing trace: with CUPTALLY_TRACE=1 in the environment, the
// moments that matter for latency go to standard error as
// "trace: SECONDS.MICROSECONDS EVENT", stamped on the monotonic clock that
// every process on the machine shares, so that a benchmark can set them
// beside its own stamps. CUPTALLY_TRACE_FILE=PATH appends them to that file
// instead, where no reader is woken by each line while the kiosk works; they
// gather in memory and are written when the user-interface thread or the
// event-bus thread next waits (platform_trace_flush), so that what is timed
// pays one write for all its lines. Without CUPTALLY_TRACE a trace point costs one test.
#pragma once

// printf rules for the event text.
void platform_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool platform_trace_enabled();
// Writes the lines gathered for the trace file; the message loop and the
// event-bus loop call it before they wait, the message loop also on the quit
// message.
void platform_trace_flush();
