// The end-to-end latencies of the real kiosk, each beside its anchor from
// the same run: a tag put on the reader until the greeting is on the
// screen, a finger lifted until the sale is recorded and its figures shown
// (headless and in an SDL window under Xvfb), and a greeting until the
// drinker is listed on other kiosks, 1 to 100 of them. Every kiosk is the
// installed release program with its own reader simulator, on one MariaDB
// server and one mosquitto broker, and traces its steps (CUPTALLY_TRACE=1);
// the harness reads the trace lines and its own clock, the same monotonic
// clock.
//
//   bench_e2e [--trials=N] [--pause-ms=N] [--kiosks=1,20,100] [--no-sdl] [--no-headless]
//             [--flush=N] [--server-option=OPTION]... [--report=FILE] [--smoke]
//
// --trials: samples per latency (200); --pause-ms: the quiet before each
// trial (200), as between drinkers; --kiosks: how many other kiosks the
// fan-out runs with, one run each (none: --kiosks=); --no-sdl leaves out the
// window under Xvfb, --no-headless the headless kiosk's tags and touches; --flush: the server's
// innodb_flush_log_at_trx_commit (1: each commit written, as a real server does); --server-option:
// one more option for mariadbd (--general-log=1, say); --report: the summary table also into FILE;
// --smoke: a few trials with two kiosks, to see that it all still runs. Exit status 0 when every
// trial completed, 1 otherwise.
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/e2e.h"
#include "fixtures/mariadb_fixture.h"
#include "platform/seam.h"

namespace {

struct options {
    int trials = 200;
    int pause_ms = 200;
    std::vector<int> others = {1, 20, 100};
    bool sdl = true;
    bool headless = true;
    int flush = 1;
    std::string report;
    std::vector<std::string> server; // more mariadbd options
};

// A latency of the kiosk split as its trace allows.
struct greeting_samples {
    e2e_series reader;  // the tag in the field until the kiosk has the reply: poll pause and bytes
    e2e_series total;   // the reply until the greeting is presented
    e2e_series db;      // the look-up and the figures, on the accounts thread
    e2e_series own;     // total less db: the kiosk's own share
    e2e_series frames;  // frames presented from the reply to the greeting
    e2e_series frame;   // the greeting's paint handed out until its frame is presented
    e2e_series bare_rt; // anchor: a bare round trip, between the trials
    e2e_series bare;    // anchor: the greeting's statements sent bare, between the trials
};

struct sale_samples {
    e2e_series finger; // the release (X server) until the figures are presented; SDL only
    e2e_series total;  // the touch handled until the figures are presented
    e2e_series db;     // the sale's transaction and the figures read after it
    e2e_series own;    // total less db
    e2e_series frames; // frames presented from the touch to the figures
    e2e_series frame;  // the figures' paint handed out until their frame is presented
    e2e_series bare;   // anchor: the sale's statements sent bare, between the trials
};

struct fanout_samples {
    int others = 0;
    e2e_series sender;   // the greeter: announcement made until handed to the broker
    e2e_series transit;  // handed to the broker until a receiving kiosk has it
    e2e_series handoff;  // the receiver's bus thread until its window has listed the drinker
    e2e_series shown;    // listed until painted and presented (a look-up, if made, inside)
    e2e_series db;       // the receiver's look-up of the names, where it made one
    e2e_series each;     // announcement made until shown, per receiving kiosk
    e2e_series own;      // each less transit and db: the kiosks' own share
    e2e_series all;      // until shown on every receiving kiosk
    e2e_series frames;   // frames a receiver presented from the announcement to the drinker shown
    e2e_series bare;     // anchor: the bare fan-out, per subscriber
    e2e_series bare_all; // anchor: to the last subscriber
    long receipts = 0;   // announcements received by a kiosk
    long lookups = 0;    // of them, those whose names a kiosk looked up
};

struct results {
    e2e_series bare_wake;
    e2e_series bare_chain; // four wake-ups in a row: the anchor of a greeting's own share
    greeting_samples greet_headless, greet_sdl;
    sale_samples sale_headless, sale_sdl;
    std::vector<fanout_samples> fanouts;
    std::vector<std::string> loads; // /proc/loadavg at each phase
    int failures = 0;
};

std::vector<int> parse_list(const char *text) {
    std::vector<int> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        if (!item.empty())
            out.push_back(std::atoi(item.c_str()));
    return out;
}

bool parse_options(int argc, char **argv, options *o) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strncmp(a, "--trials=", 9) == 0) {
            o->trials = std::atoi(a + 9);
        } else if (strncmp(a, "--pause-ms=", 11) == 0) {
            o->pause_ms = std::atoi(a + 11);
        } else if (strncmp(a, "--kiosks=", 9) == 0) {
            o->others = parse_list(a + 9);
        } else if (strcmp(a, "--no-sdl") == 0) {
            o->sdl = false;
        } else if (strcmp(a, "--no-headless") == 0) {
            o->headless = false;
        } else if (strncmp(a, "--flush=", 8) == 0) {
            o->flush = std::atoi(a + 8);
        } else if (strncmp(a, "--report=", 9) == 0) {
            o->report = a + 9;
        } else if (strncmp(a, "--server-option=", 16) == 0) {
            o->server.push_back(a + 16);
        } else if (strcmp(a, "--smoke") == 0) {
            o->trials = 3;
            o->pause_ms = 50;
            o->others = {2};
        } else {
            fprintf(stderr, "bench_e2e: unknown option %s\n", a);
            return false;
        }
    }
    return o->trials > 0 && o->pause_ms >= 0;
}

std::string load_now(const char *phase) {
    std::ifstream in("/proc/loadavg");
    std::string load;
    std::getline(in, load);
    return std::string(phase) + ": " + load;
}

// What a failed trial saw, once per phase, for whoever reads the output.
void report_failure(results *r, kiosk *k, const char *what) {
    if (r->failures++ == 0)
        fprintf(stderr, "bench_e2e: %s did not complete; the kiosk's output:\n%s", what,
                kiosk_log(k).c_str());
    else
        fprintf(stderr, "bench_e2e: %s did not complete\n", what);
}

double us_between(int64_t from, int64_t to) {
    return static_cast<double>(to - from);
}

// The drinker leaves the reader and is withdrawn from the bus, so that the
// next trial greets and lists afresh.
bool take_away(e2e_world *w, kiosk *greeter, int n) {
    size_t mark = kiosk_mark(greeter);
    std::string uid = e2e_uid(n);
    std::string cancel = "{\"RodadoVere\":\"" + uid + "\",\"CANCEL\":1}";
    return kiosk_sim(greeter, "remove " + std::to_string(e2e_tag(n))) &&
           kiosk_wait_line(greeter, "^status: removed: " + uid + " ", mark) >= 0 &&
           mosquitto_fixture_publish(&w->broker, "cuptally/coffee", cancel.data(), cancel.size());
}

// One tag until its greeting is presented. The cursor is left after it.
bool greet_once(kiosk *g, int n, greeting_samples *s, e2e_cursor *c) {
    std::string tag = std::to_string(e2e_tag(n));
    std::string uid = e2e_uid(n);
    *c = e2e_cursor_at_end(g);
    size_t from = c->next;
    int64_t placed = e2e_now_us();
    int64_t t_tag, t_lookup, t_looked, t_greet, t_paint, t_present;
    if (!kiosk_sim(g, "add " + tag) || !e2e_trace_next(c, "tag", tag, &t_tag) ||
        !e2e_trace_next(c, "lookup", tag, &t_lookup) ||
        !e2e_trace_next(c, "looked-up", tag, &t_looked) ||
        !e2e_trace_next(c, "greeting", uid, &t_greet) ||
        !e2e_trace_paint(c, PANEL_RECT, &t_paint) || !e2e_trace_next(c, "present", "", &t_present))
        return false;
    e2e_add(&s->reader, us_between(placed, t_tag));
    e2e_add(&s->total, us_between(t_tag, t_present));
    e2e_add(&s->db, us_between(t_lookup, t_looked));
    e2e_add(&s->own, us_between(t_tag, t_present) - us_between(t_lookup, t_looked));
    e2e_add(&s->frames, e2e_trace_count(g, from, c->next, "present"));
    e2e_add(&s->frame, us_between(t_paint, t_present));
    return true;
}

void greeting_trials(e2e_world *w, kiosk *g, const options &o, e2e_bare_db *db, greeting_samples *s,
                     results *r) {
    // The reader is asked every half second: a tag put down at a random
    // moment of that cycle waits for the next question as a drinker's does.
    std::mt19937 random(7);
    for (int t = 0; t < o.trials; t++) {
        int n = t % w->users + 1;
        e2e_sleep_ms(o.pause_ms);
        if (!e2e_bare_round_trip(db, &s->bare_rt) || !e2e_bare_greeting(db, n, &s->bare)) {
            r->failures++;
            return;
        }
        e2e_sleep_ms(o.pause_ms + static_cast<int>(random() % 500));
        e2e_cursor c = {};
        if (!greet_once(g, n, s, &c) || !take_away(w, g, n)) {
            report_failure(r, g, "a greeting");
            return;
        }
    }
}

// Touches with one drinker at the reader; x is null for the headless kiosk,
// which is touched through its control socket.
void sale_trials(e2e_world *w, kiosk *g, const options &o, e2e_bare_db *db, e2e_x_touch *x,
                 sale_samples *s, results *r) {
    const int n = 1;
    std::string uid = e2e_uid(n);
    greeting_samples ignored;
    e2e_cursor c = {};
    if (!greet_once(g, n, &ignored, &c)) {
        report_failure(r, g, "the greeting before the sales");
        return;
    }
    std::string count_before =
        mariadb_query_value(w->db, "SELECT COUNT(*) FROM transaction WHERE uid = '" + uid +
                                       "' AND source = 'Cuptally'");
    int recorded = 0;
    for (int t = 0; t < o.trials; t++) {
        // The bare sale is another drinker's, so that the ledger's count of
        // the kiosk's own stays its own.
        e2e_sleep_ms(o.pause_ms);
        if (!e2e_bare_sale(db, n + 1, &s->bare)) {
            r->failures++;
            return;
        }
        e2e_sleep_ms(o.pause_ms);
        c = e2e_cursor_at_end(g);
        size_t from = c.next;
        int64_t released = 0;
        if (x != nullptr)
            released = e2e_x_touch_tap(x, 20);
        else if (kiosk_touch(g) != 0) {
            report_failure(r, g, "a touch");
            return;
        }
        int64_t t_touch, t_sale, t_done, t_answer, t_paint, t_present;
        if (!e2e_trace_next(&c, "touch", "", &t_touch) ||
            !e2e_trace_next(&c, "sale", uid, &t_sale) ||
            !e2e_trace_next(&c, "sale-committed", uid, &t_done) ||
            !e2e_trace_next(&c, "sale-done", uid, &t_done) ||
            !e2e_trace_next(&c, "sale-answer", uid, &t_answer) ||
            !e2e_trace_paint(&c, STATS_RECT, &t_paint) ||
            !e2e_trace_next(&c, "present", "", &t_present)) {
            report_failure(r, g, "a sale");
            return;
        }
        recorded++;
        if (x != nullptr)
            e2e_add(&s->finger, us_between(released, t_present));
        e2e_add(&s->total, us_between(t_touch, t_present));
        e2e_add(&s->db, us_between(t_sale, t_done));
        e2e_add(&s->own, us_between(t_touch, t_present) - us_between(t_sale, t_done));
        e2e_add(&s->frames, e2e_trace_count(g, from, c.next, "present"));
        e2e_add(&s->frame, us_between(t_paint, t_present));
    }
    // Every sale the kiosk showed as recorded is in the ledger, once.
    std::string count_after =
        mariadb_query_value(w->db, "SELECT COUNT(*) FROM transaction WHERE uid = '" + uid +
                                       "' AND source = 'Cuptally'");
    if (std::stoll(count_after) - std::stoll(count_before) != recorded) {
        fprintf(stderr, "bench_e2e: %d sales shown, the ledger gained %lld\n", recorded,
                std::stoll(count_after) - std::stoll(count_before));
        r->failures++;
    }
    take_away(w, g, n);
}

bool start_kiosks(e2e_world *w, std::vector<std::unique_ptr<kiosk>> *ks, size_t count,
                  const std::vector<std::string> &env) {
    for (size_t i = 0; i < count; i++) {
        ks->push_back(std::make_unique<kiosk>());
        if (!e2e_kiosk_start(w, ks->back().get(), env))
            return false;
    }
    for (auto &k : *ks)
        if (!e2e_kiosk_ready(k.get()))
            return false;
    return true;
}

void stop_kiosks(std::vector<std::unique_ptr<kiosk>> *ks) {
    // All asked at once: each takes about a second to end.
    for (auto &k : *ks)
        if (k->pid > 0)
            kill(k->pid, SIGTERM);
    for (auto &k : *ks) {
        kiosk_stop(k.get());
        e2e_trace_forget(k.get());
        kiosk_release(k.get());
    }
    ks->clear();
}

void headless_phase(e2e_world *w, const options &o, results *r) {
    std::vector<std::unique_ptr<kiosk>> ks;
    e2e_bare_db db;
    r->loads.push_back(load_now("headless"));
    if (!e2e_bare_db_open(*w, &db) || !start_kiosks(w, &ks, 1, {})) {
        r->failures++;
    } else {
        greeting_trials(w, ks[0].get(), o, &db, &r->greet_headless, r);
        sale_trials(w, ks[0].get(), o, &db, nullptr, &r->sale_headless, r);
    }
    stop_kiosks(&ks);
    e2e_bare_db_close(&db);
}

void sdl_phase(e2e_world *w, const options &o, results *r) {
    kiosk_xserver x;
    r->loads.push_back(load_now("sdl"));
    if (!kiosk_xserver_start(&x)) {
        r->failures++;
        return;
    }
    std::vector<std::unique_ptr<kiosk>> ks;
    e2e_x_touch finger = {};
    e2e_bare_db db;
    // The window on the X server, at the kiosk's own size: the fixture's
    // headless defaults taken out.
    std::vector<std::string> env = {"DISPLAY=" + x.display,
                                    "CUPTALLY_HEADLESS=", "SDL_VIDEODRIVER=", "CUPTALLY_SCALE=1"};
    if (!e2e_bare_db_open(*w, &db) || !start_kiosks(w, &ks, 1, env) ||
        !e2e_x_touch_open(&finger, x.display, KIOSK_TIMEOUT_MS)) {
        r->failures++;
    } else {
        greeting_trials(w, ks[0].get(), o, &db, &r->greet_sdl, r);
        sale_trials(w, ks[0].get(), o, &db, &finger, &r->sale_sdl, r);
    }
    e2e_bare_db_close(&db);
    e2e_x_touch_close(&finger);
    stop_kiosks(&ks);
    kiosk_xserver_stop(&x);
}

// One receiving kiosk's trace of the trial's announcement, from its cursor.
bool fanout_receipt(kiosk *k, e2e_cursor *c, const std::string &uid, int64_t t_announce,
                    int64_t t_out, fanout_samples *s, int64_t *t_shown) {
    int64_t t_in, t_listed, t_named, t_paint, t_present;
    if (!e2e_trace_next(c, "bus-in", uid, &t_in))
        return false;
    size_t from = c->next;
    if (!e2e_trace_next(c, "listed", uid, &t_listed))
        return false;
    size_t listed_at = c->next;
    if (!e2e_trace_next(c, "named", uid, &t_named) || !e2e_trace_paint(c, PANEL_RECT, &t_paint) ||
        !e2e_trace_next(c, "present", "", &t_present))
        return false;
    // A look-up, where the kiosk made one, lies between the listing and the names.
    int64_t t_names = 0, t_names_done = 0;
    double db = 0;
    if (e2e_trace_find(k, listed_at, c->next, "names", uid, &t_names) &&
        e2e_trace_find(k, listed_at, c->next, "names-done", uid, &t_names_done)) {
        db = us_between(t_names, t_names_done);
        e2e_add(&s->db, db);
        s->lookups++;
    }
    s->receipts++;
    double each = us_between(t_announce, t_present);
    double transit = us_between(t_out, t_in);
    e2e_add(&s->transit, transit);
    e2e_add(&s->handoff, us_between(t_in, t_listed));
    e2e_add(&s->shown, us_between(t_listed, t_present));
    e2e_add(&s->each, each);
    e2e_add(&s->own, each - transit - db);
    e2e_add(&s->frames, e2e_trace_count(k, from, c->next, "present"));
    *t_shown = t_present;
    return true;
}

void fanout_phase(e2e_world *w, const options &o, int others, results *r) {
    fanout_samples s;
    s.others = others;
    r->loads.push_back(load_now(("fan-out to " + std::to_string(others)).c_str()));
    std::vector<std::unique_ptr<kiosk>> ks;
    e2e_bare_bus *bare = e2e_bare_bus_open(*w, others);
    // Without a sound device, as the anchor's subscribers: each kiosk of an
    // office plays its arrival sound on a machine of its own, where here a
    // hundred would play theirs on the processors the fan-out shares.
    if (bare == nullptr ||
        !start_kiosks(w, &ks, static_cast<size_t>(others) + 1, {"SDL_AUDIODRIVER="})) {
        r->failures++;
        stop_kiosks(&ks);
        e2e_bare_bus_close(bare);
        r->fanouts.push_back(s);
        return;
    }
    // The simulated readers stand for hardware with a processor of its own:
    // a hundred of them wait behind the kiosks on the processors shared here.
    for (auto &k : ks)
        setpriority(PRIO_PROCESS, k->sim_pid, 19);
    kiosk *g = ks[0].get();
    int64_t last_announce = 0;
    for (int t = 0; t < o.trials; t++) {
        e2e_sleep_ms(o.pause_ms);
        if (!e2e_bare_bus_publish(bare, &s.bare, &s.bare_all)) {
            report_failure(r, g, "the bare fan-out");
            break;
        }
        e2e_sleep_ms(o.pause_ms);
        // A new drinker is listed at most twice a second on each kiosk.
        int64_t wait = last_announce + 550000 - e2e_now_us();
        if (wait > 0)
            e2e_sleep_ms(static_cast<int>(wait / 1000) + 1);
        int n = t % w->users + 1;
        std::string uid = e2e_uid(n);
        std::vector<e2e_cursor> cs;
        for (size_t i = 1; i < ks.size(); i++)
            cs.push_back(e2e_cursor_at_end(ks[i].get()));
        e2e_cursor gc = e2e_cursor_at_end(g);
        int64_t t_announce, t_out;
        bool ok = kiosk_sim(g, "add " + std::to_string(e2e_tag(n))) &&
                  e2e_trace_next(&gc, "announce", uid, &t_announce);
        if (ok)
            e2e_sleep_ms(E2E_QUIET_MS);
        ok = ok && e2e_trace_next(&gc, "bus-out", "", &t_out);
        last_announce = e2e_now_us();
        int64_t latest = 0;
        for (size_t i = 0; ok && i < cs.size(); i++) {
            int64_t shown = 0;
            ok = fanout_receipt(ks[i + 1].get(), &cs[i], uid, t_announce, t_out, &s, &shown);
            if (!ok) {
                report_failure(r, ks[i + 1].get(), "a fan-out");
                break;
            }
            latest = std::max(latest, shown);
        }
        if (!ok) {
            if (r->failures == 0)
                report_failure(r, g, "a fan-out");
            break;
        }
        e2e_add(&s.sender, us_between(t_announce, t_out));
        e2e_add(&s.all, us_between(t_announce, latest));
        // Every receiver has let the drinker go before the next trial.
        std::vector<e2e_cursor> gone;
        for (size_t i = 1; i < ks.size(); i++)
            gone.push_back(e2e_cursor_at_end(ks[i].get()));
        ok = take_away(w, g, n);
        for (size_t i = 0; ok && i < gone.size(); i++) {
            int64_t t_gone;
            ok = e2e_trace_next(&gone[i], "unlisted", uid, &t_gone);
        }
        if (!ok) {
            report_failure(r, g, "a withdrawal");
            break;
        }
    }
    stop_kiosks(&ks);
    e2e_bare_bus_close(bare);
    r->fanouts.push_back(s);
}

// --- The report ---------------------------------------------------------------

std::string ms(double us) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", us / 1000.0);
    return text;
}

std::string p50_p99(const e2e_series &s) {
    if (s.us.empty())
        return "-";
    return ms(e2e_percentile(s, 50)) + " / " + ms(e2e_percentile(s, 99));
}

std::string count_p50_p99(const e2e_series &s) {
    if (s.us.empty())
        return "-";
    char text[48];
    snprintf(text, sizeof text, "%.0f / %.0f", e2e_percentile(s, 50), e2e_percentile(s, 99));
    return text;
}

std::string ratio(const e2e_series &ours, const e2e_series &anchor) {
    double a = e2e_percentile(anchor, 99);
    if (ours.us.empty() || a <= 0)
        return "-";
    char text[32];
    snprintf(text, sizeof text, "%.2f×", e2e_percentile(ours, 99) / a);
    return text;
}

std::string goal(const e2e_series &ours, double limit_us) {
    if (ours.us.empty())
        return "-";
    return e2e_percentile(ours, 99) < limit_us ? "met" : "not met";
}

std::string within(const e2e_series &ours, const e2e_series &anchor, double times) {
    double a = e2e_percentile(anchor, 99);
    if (ours.us.empty() || a <= 0)
        return "-";
    return e2e_percentile(ours, 99) <= times * a ? "met" : "not met";
}

void row(std::ostream &out, const std::string &measure, const std::string &anchor,
         const std::string &ours, const std::string &r, const std::string &g) {
    out << "| " << measure << " | " << anchor << " | " << ours << " | " << r << " | " << g
        << " |\n";
}

void report(std::ostream &out, const options &o, const results &r) {
    out << "Milliseconds, median / 99th percentile, " << o.trials << " trials each after "
        << o.pause_ms << " ms of quiet; ratios are of the 99th percentiles.\n\n";
    out << "| Measure | Anchor (same run) | Cuptally | Ratio | Goal |\n|---|---|---|---|---|\n";
    for (const auto *g : {&r.greet_headless, &r.greet_sdl}) {
        if (g->total.us.empty())
            continue;
        std::string where = g == &r.greet_headless ? " (headless)" : " (SDL)";
        row(out, "Tag → greeting painted, kiosk's own share" + where,
            "four bare thread wake-ups in a row " + p50_p99(r.bare_chain), p50_p99(g->own),
            ratio(g->own, r.bare_chain), "< 1 ms: " + goal(g->own, 1000));
    }
    if (!r.sale_sdl.finger.us.empty())
        row(out, "Touch released → sale committed and shown (SDL, from the X server's release)",
            "bare sale statements " + p50_p99(r.sale_sdl.bare), p50_p99(r.sale_sdl.finger),
            ratio(r.sale_sdl.finger, r.sale_sdl.bare), "< 2 ms: " + goal(r.sale_sdl.finger, 2000));
    for (const auto *s : {&r.sale_headless, &r.sale_sdl}) {
        if (s->total.us.empty())
            continue;
        std::string where = s == &r.sale_headless ? " (headless)" : " (SDL)";
        row(out, "Touch handled → sale committed and shown" + where,
            "bare sale statements " + p50_p99(s->bare), p50_p99(s->total), ratio(s->total, s->bare),
            "< 2 ms: " + goal(s->total, 2000));
    }
    for (const fanout_samples &f : r.fanouts) {
        std::string n = std::to_string(f.others);
        double limit = f.others <= 20 ? 3000 : 10000;
        // The anchor's subscribers look nothing up; the kiosks did not either
        // when every announcement carried the names.
        std::string lookups = f.lookups == 0 ? "no names look-up on either side"
                                             : std::to_string(f.lookups) + " of " +
                                                   std::to_string(f.receipts) +
                                                   " receipts looked the names up, the anchor none";
        row(out, "Greeting → drinker shown on " + n + " other kiosk" + (f.others == 1 ? "" : "s"),
            "bare fan-out to " + n + ", last " + p50_p99(f.bare_all) + " (" + lookups + ")",
            p50_p99(f.all), ratio(f.all, f.bare_all),
            std::string(f.others <= 20 ? "< 3 ms; ≤ 1.5× the anchor: "
                                       : "< 10 ms; ≤ 1.5× the anchor: ") +
                goal(f.all, limit) + ", " + within(f.all, f.bare_all, 1.5));
    }

    out << "\nParts (milliseconds, median / 99th percentile):\n\n| Part | Measured |\n|---|---|\n";
    out << "| bare wake-up of one thread by another | " << p50_p99(r.bare_wake) << " |\n";
    out << "| four bare wake-ups in a row | " << p50_p99(r.bare_chain) << " |\n";
    for (const auto *g : {&r.greet_headless, &r.greet_sdl}) {
        if (g->total.us.empty())
            continue;
        std::string w = g == &r.greet_headless ? "headless" : "SDL";
        out << "| greeting, " << w << ": bare round trip (DO 0) | " << p50_p99(g->bare_rt)
            << " |\n";
        out << "| greeting, " << w << ": bare greeting statements (look-up, figures) | "
            << p50_p99(g->bare) << " |\n";
        out << "| greeting, " << w << ": the reader's share (poll pause, serial bytes) | "
            << p50_p99(g->reader) << " |\n";
        out << "| greeting, " << w << ": reply → presented | " << p50_p99(g->total) << " |\n";
        out << "| greeting, " << w << ": database (accounts thread) | " << p50_p99(g->db) << " |\n";
        out << "| greeting, " << w << ": frames presented | " << count_p50_p99(g->frames) << " |\n";
        out << "| greeting, " << w << ": its frame, painted and presented | " << p50_p99(g->frame)
            << " |\n";
    }
    for (const auto *s : {&r.sale_headless, &r.sale_sdl}) {
        if (s->total.us.empty())
            continue;
        std::string w = s == &r.sale_headless ? "headless" : "SDL";
        out << "| sale, " << w << ": bare sale statements (transaction of 4, figures) | "
            << p50_p99(s->bare) << " |\n";
        out << "| sale, " << w << ": database (accounts thread) | " << p50_p99(s->db) << " |\n";
        out << "| sale, " << w << ": kiosk's own share | " << p50_p99(s->own) << " |\n";
        out << "| sale, " << w << ": frames presented | " << count_p50_p99(s->frames) << " |\n";
        out << "| sale, " << w << ": its frame, painted and presented | " << p50_p99(s->frame)
            << " |\n";
    }
    for (const fanout_samples &f : r.fanouts) {
        std::string n = std::to_string(f.others);
        out << "| fan-out to " << n << ": bare, per subscriber | " << p50_p99(f.bare) << " |\n";
        out << "| fan-out to " << n << ": greeter, announced → to the broker | "
            << p50_p99(f.sender) << " |\n";
        out << "| fan-out to " << n << ": broker → receiving kiosk | " << p50_p99(f.transit)
            << " |\n";
        out << "| fan-out to " << n << ": receiver's bus thread → drinker listed | "
            << p50_p99(f.handoff) << " |\n";
        out << "| fan-out to " << n << ": listed → painted and presented | " << p50_p99(f.shown)
            << " |\n";
        out << "| fan-out to " << n << ": names looked up (" << f.lookups << " of " << f.receipts
            << ") | " << p50_p99(f.db) << " |\n";
        out << "| fan-out to " << n << ": frames presented per receipt | "
            << count_p50_p99(f.frames) << " |\n";
        out << "| fan-out to " << n << ": announced → shown, per kiosk | " << p50_p99(f.each)
            << " |\n";
        out << "| fan-out to " << n << ": kiosks' own share, per kiosk | " << p50_p99(f.own)
            << " |\n";
    }
    out << "\nLoad average at the start of each phase:\n\n";
    for (const std::string &l : r.loads)
        out << "- " << l << "\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strncmp(argv[1], "--bare-subscriber=", 18) == 0)
        return e2e_bare_subscriber_main(argv[1] + 18);
    options o;
    if (!parse_options(argc, argv, &o))
        return 2;
    signal(SIGPIPE, SIG_IGN);
    e2e_world w;
    std::vector<std::string> server = {
        "--innodb-flush-log-at-trx-commit=" + std::to_string(o.flush), "--max-connections=400"};
    server.insert(server.end(), o.server.begin(), o.server.end());
    if (!e2e_world_start(&w, server) || kiosk_stage_bin().empty()) {
        fprintf(stderr, "bench_e2e: the servers or the staged kiosk are not there\n");
        return 1;
    }
    results r;
    r.loads.push_back(load_now("anchors"));
    // On threads scheduled as the kiosk's are (they inherit it).
    std::thread wakes([&] {
        platform_prefer_short_slices();
        e2e_bare_wakes(o.trials, o.pause_ms, &r.bare_wake);
        e2e_bare_wake_chain(o.trials, o.pause_ms, 4, &r.bare_chain);
    });
    wakes.join();
    if (o.headless)
        headless_phase(&w, o, &r);
    if (o.sdl)
        sdl_phase(&w, o, &r);
    for (int others : o.others)
        fanout_phase(&w, o, others, &r);
    e2e_world_stop(&w);

    std::ostringstream table;
    report(table, o, r);
    fputs(table.str().c_str(), stdout);
    if (!o.report.empty())
        std::ofstream(o.report) << table.str();
    if (r.failures > 0)
        fprintf(stderr, "bench_e2e: %d trial runs did not complete\n", r.failures);
    return r.failures == 0 ? 0 : 1;
}
