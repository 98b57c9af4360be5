// The end-to-end latency harness: the real kiosks with the real servers and
// reader simulators, what their traces say, and the bare client libraries
// measured beside them as anchors. Shared by the harness's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/kiosk_fixture.h"
#include "fixtures/mosquitto_fixture.h"
#include "display/layout.h"
#include "state/records.h"

// --- Samples ---------------------------------------------------------------

// One latency's samples in microseconds.
struct e2e_series {
    std::vector<double> us;
};

void e2e_add(e2e_series *s, double us);
// The p-th percentile (0 to 100) by nearest rank; 0 without samples.
double e2e_percentile(const e2e_series &s, double p);
// CLOCK_MONOTONIC in microseconds: the clock of the kiosks' traces.
int64_t e2e_now_us();
void e2e_sleep_ms(int ms);

// --- The servers and the kiosks ----------------------------------------------

struct e2e_world {
    std::string db;             // the schema, USERS users and their tags
    mosquitto_fixture broker{}; // shared by every kiosk
    int users = 0;
};

constexpr int E2E_USERS = 200;
// The tag and the user id of bench user n (1 to E2E_USERS).
uint64_t e2e_tag(int n);
std::string e2e_uid(int n);

bool e2e_world_start(e2e_world *w, const std::vector<std::string> &server_options);
void e2e_world_stop(e2e_world *w);

// A kiosk of the world on a root of its own with its own reader simulator,
// tracing; env adds to its environment (an X display, say). Not yet waited
// for: e2e_kiosk_ready.
bool e2e_kiosk_start(e2e_world *w, kiosk *k, const std::vector<std::string> &env);
bool e2e_kiosk_ready(kiosk *k);

// --- Traces ------------------------------------------------------------------

// The file a kiosk of the world appends its trace to.
std::string e2e_trace_path(const kiosk *k);
// Forgets what was read of a kiosk's trace (the kiosk is gone).
void e2e_trace_forget(const kiosk *k);

// Where the next search of a kiosk's trace starts.
struct e2e_cursor {
    kiosk *k;
    size_t next; // index of a line of its trace
};

e2e_cursor e2e_cursor_at_end(kiosk *k);
// Waits for the next trace line of the event (its name and, when given, its
// argument), moves past it and gives its time. False after timeout_ms.
bool e2e_trace_next(e2e_cursor *c, const std::string &event, const std::string &argument,
                    int64_t *t_us, int timeout_ms = KIOSK_TIMEOUT_MS);
// The same for the next paint whose area covers r.
bool e2e_trace_paint(e2e_cursor *c, rect r, int64_t *t_us, int timeout_ms = KIOSK_TIMEOUT_MS);
// Trace lines of the event between two line indexes.
int e2e_trace_count(kiosk *k, size_t from, size_t to, const std::string &event);
// The first trace line of the event and argument between two line indexes,
// without waiting: its time, or false when there is none.
bool e2e_trace_find(kiosk *k, size_t from, size_t to, const std::string &event,
                    const std::string &argument, int64_t *t_us);

// --- Anchors: the client libraries alone ------------------------------------

// Taken one at a time between the kiosk's own trials, so that both see the
// same machine (its load, its disk's flushes) at the same moments.
struct e2e_bare_db {
    void *mysql = nullptr; // MYSQL *, a connection of the client library alone
};

bool e2e_bare_db_open(const e2e_world &w, e2e_bare_db *b);
void e2e_bare_db_close(e2e_bare_db *b);
// A statement that reads nothing, answered by the server.
bool e2e_bare_round_trip(e2e_bare_db *b, e2e_series *out);
// The kiosk's statements for a greeting of bench user n (tag look-up,
// figures) and for a sale (its transaction of four round trips and the
// figures read after it), sent by the client library alone.
bool e2e_bare_greeting(e2e_bare_db *b, int n, e2e_series *out);
bool e2e_bare_sale(e2e_bare_db *b, int n, e2e_series *out);

// While an announcement fans out the harness stays out of the way of the
// receivers (it reads their stamps afterwards), for the kiosks and the
// anchor alike.
constexpr int E2E_QUIET_MS = 150;

// Subscriber processes on a topic of their own (no kiosk hears them), each
// a client of the broker on one thread, and one publisher: an announcement
// until each subscriber has it, and until the last one has. The
// announcement is as long as a kiosk's, with the drinker's names: like the
// kiosks, no subscriber looks anything up.
struct e2e_bare_bus;
e2e_bare_bus *e2e_bare_bus_open(const e2e_world &w, int subscribers);
bool e2e_bare_bus_publish(e2e_bare_bus *b, e2e_series *each, e2e_series *last);
void e2e_bare_bus_close(e2e_bare_bus *b);
// The program run as one subscriber (--bare-subscriber=PORT:FILE): stamps
// each announcement into FILE until it is ended.
int e2e_bare_subscriber_main(const char *port_and_file);

// One thread waking another (a condition variable), each after a pause: what
// each of the kiosk's hand-overs between its threads costs at the least.
void e2e_bare_wakes(int trials, int pause_ms, e2e_series *out);
// hops such wake-ups in a row, two threads handing a token back and forth,
// each chain after a pause: from the first hand-over until the last thread
// is awake.
void e2e_bare_wake_chain(int trials, int pause_ms, int hops, e2e_series *out);

// --- A finger on an SDL window under an X server -----------------------------

struct e2e_x_touch {
    void *display; // Display *
    int x, y;      // the middle of the kiosk's window, on the root window
};

// Finds the kiosk's window ("Cuptally") on the display.
bool e2e_x_touch_open(e2e_x_touch *t, const std::string &display, int timeout_ms);
// Presses, waits press_ms, releases; the time just before the release.
int64_t e2e_x_touch_tap(e2e_x_touch *t, int press_ms);
void e2e_x_touch_close(e2e_x_touch *t);
