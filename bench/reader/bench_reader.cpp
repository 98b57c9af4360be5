// A card placed on a PC/SC reader until its owner's greeting is on the
// screen, beside a tag put on the serial reader until the same, from the
// same run: two installed release kiosks on one database and broker, one on
// the reader simulator's serial line, the other on a pcscd of its own with
// the virtual reader and the simulator's card. Their trials alternate, each
// after the same quiet, so that both meet the machine's load alike.
//
//   bench_reader [--trials=N] [--pause-ms=N] [--report=FILE] [--smoke]
//
// --trials: samples of each (200); --pause-ms: the quiet before each trial
// (200), as between drinkers; --report: the table also into FILE; --smoke: a
// few trials, to see that it all still runs. Exit status 0 when every trial
// completed, 1 otherwise, 77 when this machine cannot run pcscd privately.
//
// The serial reader is asked every half second, and pcscd asks the virtual
// reader every 400 ms: each card is put down at a random moment of that
// cycle, and that wait is the reader's. The kiosk's share is from pcscd
// reporting the card (trace "pcsc-card": the kiosk's wait for a change
// returned) until the first frame presented after the greeting's panel was
// painted: the card's UID asked for, the look-up, the paint.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "bench/e2e/e2e.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/pcscd_fixture.h"
#include "fixtures/reader_sim.h"

namespace {

constexpr int SKIPPED = 77;

struct options {
    int trials = 200;
    int pause_ms = 200;
    std::string report;
};

struct samples {
    e2e_series total;  // placed until the greeting is presented
    e2e_series reader; // placed until the kiosk has the tag (serial) or pcscd reports it (PC/SC)
    e2e_series own;    // the kiosk's share: the reader's report until presented
    e2e_series uid;    // PC/SC: pcscd's report until the UID is read and the tag posted
    e2e_series db;     // the look-up and the figures, on the accounts thread
    e2e_series rest;   // own less db: the kiosk's threads and its paint
};

bool parse_options(int argc, char **argv, options *o) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strncmp(a, "--trials=", 9) == 0) {
            o->trials = atoi(a + 9);
        } else if (strncmp(a, "--pause-ms=", 11) == 0) {
            o->pause_ms = atoi(a + 11);
        } else if (strncmp(a, "--report=", 9) == 0) {
            o->report = a + 9;
        } else if (strcmp(a, "--smoke") == 0) {
            o->trials = 4;
            o->pause_ms = 50;
        } else {
            fprintf(stderr, "bench_reader: unknown option %s\n", a);
            return false;
        }
    }
    return o->trials > 0 && o->pause_ms >= 0;
}

double us_between(int64_t from, int64_t to) {
    return static_cast<double>(to - from);
}

std::string p50_p99(const e2e_series &s) {
    if (s.us.empty())
        return "-";
    char text[48];
    snprintf(text, sizeof text, "%.2f / %.2f", e2e_percentile(s, 50) / 1000,
             e2e_percentile(s, 99) / 1000);
    return text;
}

// The kiosk on the PC/SC reader: the world's database and broker, pcscd's
// socket from the fixture's environment, tracing.
bool pcsc_kiosk_start(e2e_world *w, kiosk *k) {
    if (!kiosk_make_root(k))
        return false;
    std::ostringstream c;
    c << "mysql-host 127.0.0.1\nmysql-port " << mariadb_port() << "\nmysql-user root\n"
      << "mysql-database " << w->db << "\n"
      << "elvin-url " << mosquitto_fixture_url(&w->broker, "cuptally/coffee") << "\n"
      << "price 0.50\nreader pcsc\n";
    kiosk_write_config(k, c.str());
    k->env.push_back("CUPTALLY_TRACE=1");
    k->env.push_back("CUPTALLY_TRACE_FILE=" + e2e_trace_path(k));
    return kiosk_start(k) && kiosk_wait_line(k, "^status: Cuptally 1\\.0a2$", 0) >= 0 &&
           kiosk_wait_line(k, "^status: PC/SC reader: ", 0) >= 0;
}

// One tag until its greeting is presented, and its departure.
bool trial(kiosk *k, reader_sim *card, int n, samples *s) {
    std::string tag = std::to_string(e2e_tag(n));
    std::string uid = e2e_uid(n);
    e2e_cursor c = e2e_cursor_at_end(k);
    int64_t placed = e2e_now_us();
    bool placed_ok =
        card != nullptr ? reader_sim_send(card, "add " + tag) == "ok" : kiosk_sim(k, "add " + tag);
    int64_t t_card = 0, t_tag, t_lookup, t_looked, t_greet, t_paint, t_present;
    if (!placed_ok || (card != nullptr && !e2e_trace_next(&c, "pcsc-card", "", &t_card)) ||
        !e2e_trace_next(&c, "tag", tag, &t_tag) || !e2e_trace_next(&c, "lookup", tag, &t_lookup) ||
        !e2e_trace_next(&c, "looked-up", tag, &t_looked) ||
        !e2e_trace_next(&c, "greeting", uid, &t_greet) ||
        !e2e_trace_paint(&c, PANEL_RECT, &t_paint) ||
        !e2e_trace_next(&c, "present", "", &t_present))
        return false;
    int64_t reported = card != nullptr ? t_card : t_tag;
    e2e_add(&s->total, us_between(placed, t_present));
    e2e_add(&s->reader, us_between(placed, reported));
    e2e_add(&s->own, us_between(reported, t_present));
    if (card != nullptr)
        e2e_add(&s->uid, us_between(t_card, t_tag));
    e2e_add(&s->db, us_between(t_lookup, t_looked));
    e2e_add(&s->rest, us_between(reported, t_present) - us_between(t_lookup, t_looked));

    size_t mark = kiosk_mark(k);
    bool gone =
        card != nullptr ? reader_sim_send(card, "remove") == "ok" : kiosk_sim(k, "remove " + tag);
    return gone && kiosk_wait_line(k, "^status: removed: " + uid + " ", mark) >= 0;
}

void report(std::ostream &out, const options &o, const samples &serial, const samples &pcsc) {
    out << "Milliseconds, median / 99th percentile, " << o.trials << " trials each after "
        << o.pause_ms << " ms of quiet and a random part of the reader's cycle.\n\n";
    out << "| Measure | Serial reader (s6000) | PC/SC reader (pcscd, virtual reader) |\n"
        << "|---|---|---|\n";
    out << "| Placed → greeting shown | " << p50_p99(serial.total) << " | " << p50_p99(pcsc.total)
        << " |\n";
    out << "| the reader's share: placed → the kiosk has the tag (serial), pcscd reports the card "
           "(PC/SC) | "
        << p50_p99(serial.reader) << " | " << p50_p99(pcsc.reader) << " |\n";
    out << "| the kiosk's share: from then → greeting shown | " << p50_p99(serial.own) << " | "
        << p50_p99(pcsc.own) << " |\n";
    out << "| within it: the card's UID read (GET DATA through pcscd) | - | " << p50_p99(pcsc.uid)
        << " |\n";
    out << "| within it: the look-up and figures (accounts thread) | " << p50_p99(serial.db)
        << " | " << p50_p99(pcsc.db) << " |\n";
    out << "| within it: the rest (threads, paint, frame) | " << p50_p99(serial.rest) << " | "
        << p50_p99(pcsc.rest) << " |\n";
    bool met = !pcsc.own.us.empty() && e2e_percentile(pcsc.own, 99) < 5000;
    out << "\nThe kiosk's share with PC/SC under 5 ms at the 99th percentile: "
        << (met ? "met" : "not met") << ".\n";
}

} // namespace

int main(int argc, char **argv) {
    options o;
    if (!parse_options(argc, argv, &o))
        return 2;
    if (std::string why = pcscd_fixture_unavailable(); !why.empty()) {
        fprintf(stderr, "bench_reader: %s\n", why.c_str());
        return SKIPPED;
    }
    e2e_world w;
    pcscd_fixture pcscd;
    if (!e2e_world_start(&w, {"--innodb-flush-log-at-trx-commit=1"}) || kiosk_stage_bin().empty() ||
        !pcscd_fixture_start(&pcscd)) {
        fprintf(stderr, "bench_reader: the servers, pcscd or the staged kiosk are not there\n");
        return 1;
    }
    kiosk serial_kiosk;
    kiosk pcsc_kiosk;
    reader_sim card;
    bool ready = e2e_kiosk_start(&w, &serial_kiosk, {}) && e2e_kiosk_ready(&serial_kiosk) &&
                 pcsc_kiosk_start(&w, &pcsc_kiosk) &&
                 reader_card_start(&card, pcsc_kiosk.root, pcscd.port);
    samples serial, pcsc;
    int failures = ready ? 0 : 1;
    std::mt19937 random(7);
    for (int t = 0; ready && t < o.trials && failures == 0; t++) {
        int n = t % w.users + 1;
        e2e_sleep_ms(o.pause_ms + static_cast<int>(random() % 500));
        if (!trial(&serial_kiosk, nullptr, n, &serial))
            failures++;
        e2e_sleep_ms(o.pause_ms + static_cast<int>(random() % 400));
        if (failures == 0 && !trial(&pcsc_kiosk, &card, n, &pcsc))
            failures++;
    }
    if (failures > 0)
        fprintf(stderr, "bench_reader: a trial did not complete; the kiosks' output:\n%s\n%s",
                kiosk_log(&serial_kiosk).c_str(), kiosk_log(&pcsc_kiosk).c_str());
    reader_sim_stop(&card);
    kiosk_release(&pcsc_kiosk);
    kiosk_release(&serial_kiosk);
    pcscd_fixture_release(&pcscd);
    e2e_world_stop(&w);

    std::ostringstream table;
    report(table, o, serial, pcsc);
    fputs(table.str().c_str(), stdout);
    if (!o.report.empty())
        std::ofstream(o.report) << table.str();
    return failures == 0 ? 0 : 1;
}
