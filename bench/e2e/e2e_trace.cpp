// Reading a kiosk's trace: "trace: SECONDS.MICROSECONDS EVENT [ARGUMENT]"
// lines on its standard error, stamped on the monotonic clock the harness
// reads too.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/e2e/e2e.h"

namespace {

// Finds events in a kiosk's trace output and turns their stamps into microseconds. A cursor holds
// the index of the next unread line; the waiting functions move it just past the line they
// matched, so events must be asked for in the order they occur. Counting works on a fixed range of
// lines and neither waits nor moves a cursor.
const char PREFIX[] = "^trace: [0-9]+\\.[0-9]+ ";

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c) != nullptr)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// "trace: 12.000345 ..." gives 12000345. The fraction is read as a plain number, so it must be
// padded to six digits.
bool line_time(const std::string &line, int64_t *t_us) {
    long long seconds = 0;
    long micros = 0;
    if (sscanf(line.c_str(), "trace: %lld.%6ld", &seconds, &micros) != 2)
        return false;
    *t_us = seconds * 1000000 + micros;
    return true;
}

bool covers(const rect &outer, const rect &inner) {
    return outer.x <= inner.x && outer.y <= inner.y &&
           outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

} // namespace

e2e_cursor e2e_cursor_at_end(kiosk *k) {
    return {k, kiosk_mark(k)};
}

// Without an argument the event must end at a space or the line's end, so "paint" does not match
// "painted"; with one, the argument must be the whole rest of the line. A time-out leaves the
// cursor where it was.
bool e2e_trace_next(e2e_cursor *c, const std::string &event, const std::string &argument,
                    int64_t *t_us, int timeout_ms) {
    std::string pattern = PREFIX + escaped(event) +
                          (argument.empty() ? std::string("( |$)") : " " + escaped(argument) + "$");
    long at = kiosk_wait_line(c->k, pattern, c->next, timeout_ms);
    if (at < 0)
        return false;
    c->next = static_cast<size_t>(at) + 1;
    return line_time(kiosk_lines(c->k)[static_cast<size_t>(at)], t_us);
}

bool e2e_trace_paint(e2e_cursor *c, rect r, int64_t *t_us, int timeout_ms) {
    int64_t deadline = e2e_now_us() + int64_t{timeout_ms} * 1000;
    for (;;) {
        // One deadline spans all the paints looked at, so a stream of small ones can't prolong the
        // wait.
        int left = static_cast<int>((deadline - e2e_now_us()) / 1000);
        if (left <= 0)
            return false;
        long at = kiosk_wait_line(c->k, std::string(PREFIX) + "paint ", c->next, left);
        if (at < 0)
            return false;
        c->next = static_cast<size_t>(at) + 1;
        std::string line = kiosk_lines(c->k)[static_cast<size_t>(at)];
        rect area = {};
        const char *p = strstr(line.c_str(), " paint ");
        if (p == nullptr ||
            sscanf(p, " paint %d,%d,%d,%d", &area.x, &area.y, &area.width, &area.height) != 4)
            continue;
        // One paint must cover r alone; two that cover it together do not count, and both are
        // consumed.
        if (covers(area, r))
            return line_time(line, t_us);
    }
}

int e2e_trace_count(kiosk *k, size_t from, size_t to, const std::string &event) {
    std::vector<std::string> lines = kiosk_lines(k);
    std::string needle = " " + event;
    int count = 0;
    for (size_t i = from; i < to && i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (l.compare(0, 7, "trace: ") != 0)
            continue;
        // Index 7 is just after "trace: ", so this finds the space before the event: index 16 in
        // "trace: 12.000345 paint 0,0,240,320".
        size_t space = l.find(' ', 7);
        if (space != std::string::npos && l.compare(space, needle.size(), needle) == 0 &&
            (l.size() == space + needle.size() || l[space + needle.size()] == ' '))
            count++;
    }
    return count;
}
