// Reading a kiosk's trace: "trace: SECONDS.MICROSECONDS EVENT [ARGUMENT]"
// lines in the file the kiosk appends them to (CUPTALLY_TRACE_FILE), stamped
// on the monotonic clock the harness reads too. The file is read when a
// line is looked for, never while nothing is asked: the stamps say when
// things happened, so the harness need not hear of them at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "bench/e2e/e2e.h"

namespace {

// How long a wait for a line not yet written sleeps between reads.
constexpr int POLL_MS = 2;

struct trace_file {
    std::string path; // the kiosk's, when it was first read
    int fd = -1;
    std::string pending;            // a line not yet ended
    std::vector<std::string> lines; // every whole line read so far
};

std::mutex files_lock;
std::map<const kiosk *, trace_file> files;

// The kiosk's trace with whatever was appended since the last read.
trace_file &refreshed(const kiosk *k) {
    std::lock_guard<std::mutex> hold(files_lock);
    trace_file &f = files[k];
    // Another kiosk in the same place (the last one's record reused).
    std::string path = e2e_trace_path(k);
    if (f.path != path) {
        if (f.fd >= 0)
            close(f.fd);
        f = trace_file{};
        f.path = path;
    }
    if (f.fd < 0)
        f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0)
        return f;
    char buf[65536];
    ssize_t n;
    while ((n = read(f.fd, buf, sizeof buf)) > 0) {
        f.pending.append(buf, static_cast<size_t>(n));
        size_t start = 0, nl;
        while ((nl = f.pending.find('\n', start)) != std::string::npos) {
            f.lines.push_back(f.pending.substr(start, nl - start));
            start = nl + 1;
        }
        f.pending.erase(0, start);
    }
    return f;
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

// Whether a trace line is of the event, with the argument given or, for "",
// with any argument or none.
bool line_is(const std::string &line, const std::string &event, const std::string &argument) {
    if (line.compare(0, 7, "trace: ") != 0)
        return false;
    size_t at = line.find(' ', 7);
    if (at == std::string::npos || line.compare(at + 1, event.size(), event) != 0)
        return false;
    size_t end = at + 1 + event.size();
    if (end == line.size())
        return argument.empty();
    if (line[end] != ' ')
        return false;
    return argument.empty() || line.compare(end + 1, std::string::npos, argument) == 0;
}

bool covers(const rect &outer, const rect &inner) {
    return outer.x <= inner.x && outer.y <= inner.y &&
           outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

// Waits for the first line from c->next that pred accepts; moves past it.
template <typename Pred>
bool next_line(e2e_cursor *c, int timeout_ms, Pred pred, std::string *found) {
    int64_t deadline = e2e_now_us() + int64_t{timeout_ms} * 1000;
    for (;;) {
        std::vector<std::string> fresh;
        {
            trace_file &f = refreshed(c->k);
            std::lock_guard<std::mutex> hold(files_lock);
            if (c->next < f.lines.size())
                fresh.assign(f.lines.begin() + static_cast<ptrdiff_t>(c->next), f.lines.end());
        }
        for (const std::string &line : fresh) {
            c->next++;
            if (pred(line)) {
                *found = line;
                return true;
            }
        }
        if (e2e_now_us() >= deadline)
            return false;
        e2e_sleep_ms(POLL_MS);
    }
}

} // namespace

std::string e2e_trace_path(const kiosk *k) {
    return k->root + "/trace.log";
}

e2e_cursor e2e_cursor_at_end(kiosk *k) {
    size_t end = refreshed(k).lines.size();
    return {k, end};
}

bool e2e_trace_next(e2e_cursor *c, const std::string &event, const std::string &argument,
                    int64_t *t_us, int timeout_ms) {
    std::string line;
    return next_line(
               c, timeout_ms, [&](const std::string &l) { return line_is(l, event, argument); },
               &line) &&
           line_time(line, t_us);
}

bool e2e_trace_paint(e2e_cursor *c, rect r, int64_t *t_us, int timeout_ms) {
    std::string line;
    auto paint_covers = [&](const std::string &l) {
        rect area = {};
        const char *p = strstr(l.c_str(), " paint ");
        return line_is(l, "paint", "") && p != nullptr &&
               sscanf(p, " paint %d,%d,%d,%d", &area.x, &area.y, &area.width, &area.height) == 4 &&
               covers(area, r);
    };
    return next_line(c, timeout_ms, paint_covers, &line) && line_time(line, t_us);
}

int e2e_trace_count(kiosk *k, size_t from, size_t to, const std::string &event) {
    trace_file &f = refreshed(k);
    std::lock_guard<std::mutex> hold(files_lock);
    int count = 0;
    for (size_t i = from; i < to && i < f.lines.size(); i++)
        count += line_is(f.lines[i], event, "") ? 1 : 0;
    return count;
}

bool e2e_trace_find(kiosk *k, size_t from, size_t to, const std::string &event,
                    const std::string &argument, int64_t *t_us) {
    trace_file &f = refreshed(k);
    std::lock_guard<std::mutex> hold(files_lock);
    for (size_t i = from; i < to && i < f.lines.size(); i++)
        if (line_is(f.lines[i], event, argument))
            return line_time(f.lines[i], t_us);
    return false;
}

void e2e_trace_forget(const kiosk *k) {
    std::lock_guard<std::mutex> hold(files_lock);
    auto it = files.find(k);
    if (it == files.end())
        return;
    if (it->second.fd >= 0)
        close(it->second.fd);
    files.erase(it);
}
