// The broker's anchor: the bare fan-out. As many subscriber processes as
// there are receiving kiosks, each one libmosquitto client on one thread
// (as a kiosk's bus thread), on a topic of their own, and one publisher in
// the harness. Each subscriber asks for the same scheduling as a kiosk and
// appends its stamp of each announcement to a file of its own, which the
// harness reads once the fan-out is over, as it reads the kiosks' traces: on
// both sides nobody is woken but the receivers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <mosquitto.h>

#include "bench/e2e/e2e.h"
#include "platform/seam.h"

extern char **environ;

namespace {

// Apart from the kiosks' topic: no kiosk lists the anchor's announcements.
const char ANCHOR_TOPIC[] = "cuptally/anchor";

// --- A subscriber process ---------------------------------------------------------

int stamp_fd = -1;

void append(const std::string &line) {
    ssize_t n = write(stamp_fd, line.data(), line.size());
    (void)n;
}

void on_subscribed(mosquitto *, void *, int, int, const int *) {
    append("subscribed\n");
}

void on_message(mosquitto *, void *, const mosquitto_message *m) {
    int64_t now = e2e_now_us();
    int trial = -1;
    std::string payload(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
    if (sscanf(payload.c_str(), "{\"RodadoVere\":\"a%d\"", &trial) == 1)
        append(std::to_string(trial) + " " + std::to_string(now) + "\n");
}

// --- The harness's side -------------------------------------------------------------

// The stamp of the trial in a subscriber's file, or 0 while it is not there.
int64_t stamp_of(const std::string &file, int trial) {
    std::ifstream in(file);
    std::string line;
    std::string prefix = std::to_string(trial) + " ";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atoll(line.c_str() + prefix.size());
    return 0;
}

bool subscribed(const std::string &file) {
    std::ifstream in(file);
    std::string line;
    return std::getline(in, line) && line == "subscribed";
}

} // namespace

int e2e_bare_subscriber_main(const char *port_and_file) {
    // PORT:FILE
    int port = std::atoi(port_and_file);
    const char *colon = strchr(port_and_file, ':');
    if (port <= 0 || colon == nullptr)
        return 2;
    // Gone with the harness, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    platform_prefer_short_slices();
    stamp_fd = open(colon + 1, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    mosquitto_lib_init();
    mosquitto *m = mosquitto_new(nullptr, true, nullptr);
    if (stamp_fd < 0 || m == nullptr)
        return 1;
    // As the kiosk's client: small messages go out at once.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_subscribe_callback_set(m, on_subscribed);
    mosquitto_message_callback_set(m, on_message);
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(m, nullptr, ANCHOR_TOPIC, 1) != MOSQ_ERR_SUCCESS)
        return 1;
    return mosquitto_loop_forever(m, -1, 1) == MOSQ_ERR_SUCCESS ? 0 : 1;
}

struct e2e_bare_bus {
    std::string dir;
    std::vector<pid_t> pids;
    std::vector<std::string> files;
    mosquitto *publisher = nullptr;
    int trial = 0;
};

e2e_bare_bus *e2e_bare_bus_open(const e2e_world &w, int subscribers) {
    mosquitto_lib_init();
    auto *b = new e2e_bare_bus;
    char dir[] = "/tmp/cuptally-bare-bus-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        delete b;
        return nullptr;
    }
    b->dir = dir;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    bool ok = true;
    for (int i = 0; i < subscribers && ok; i++) {
        std::string file = b->dir + "/" + std::to_string(i);
        std::string arg = "--bare-subscriber=" + std::to_string(w.broker.port) + ":" + file;
        char *argv[] = {self.data(), arg.data(), nullptr};
        pid_t pid = -1;
        ok = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0;
        if (ok) {
            b->pids.push_back(pid);
            b->files.push_back(file);
        }
    }
    for (int wait = 0; ok && wait < 1000; wait++) {
        bool all = true;
        for (const std::string &f : b->files)
            all = all && subscribed(f);
        if (all)
            break;
        e2e_sleep_ms(10);
    }
    b->publisher = ok ? mosquitto_new(nullptr, true, nullptr) : nullptr;
    if (b->publisher != nullptr) {
        mosquitto_int_option(b->publisher, MOSQ_OPT_TCP_NODELAY, 1);
        ok = mosquitto_connect(b->publisher, "127.0.0.1", w.broker.port, 30) == MOSQ_ERR_SUCCESS;
        // The publisher's loop thread, which sends what the harness hands it
        // as the greeter's bus thread does, asks for the kiosk's scheduling:
        // it inherits it from the thread that starts it.
        std::thread starter([&] {
            platform_prefer_short_slices();
            ok = ok && mosquitto_loop_start(b->publisher) == MOSQ_ERR_SUCCESS;
        });
        starter.join();
    }
    if (!ok || b->publisher == nullptr) {
        fprintf(stderr, "bench_e2e: the bare fan-out to %d subscribers did not start\n",
                subscribers);
        e2e_bare_bus_close(b);
        return nullptr;
    }
    return b;
}

bool e2e_bare_bus_publish(e2e_bare_bus *b, e2e_series *each, e2e_series *last) {
    int t = b->trial++;
    // As long as a kiosk's announcement of a bench user.
    std::string payload = "{\"RodadoVere\":\"a" + std::to_string(t) +
                          "\",\"TIMEOUT\":10,\"FIRST\":\"Drinker" +
                          std::to_string(t % E2E_USERS + 1) + "\",\"LAST\":\"Bench\"}";
    int64_t sent = e2e_now_us();
    if (mosquitto_publish(b->publisher, nullptr, ANCHOR_TOPIC, static_cast<int>(payload.size()),
                          payload.data(), 1, false) != MOSQ_ERR_SUCCESS)
        return false;
    e2e_sleep_ms(E2E_QUIET_MS);
    int64_t latest = 0;
    for (const std::string &f : b->files) {
        int64_t at = 0;
        for (int wait = 0; at == 0 && wait < 1000; wait++) {
            at = stamp_of(f, t);
            if (at == 0)
                e2e_sleep_ms(10);
        }
        if (at == 0)
            return false;
        e2e_add(each, static_cast<double>(at - sent));
        latest = std::max(latest, at);
    }
    e2e_add(last, static_cast<double>(latest - sent));
    return true;
}

void e2e_bare_bus_close(e2e_bare_bus *b) {
    if (b == nullptr)
        return;
    if (b->publisher != nullptr) {
        mosquitto_disconnect(b->publisher);
        mosquitto_loop_stop(b->publisher, true);
        mosquitto_destroy(b->publisher);
    }
    for (pid_t pid : b->pids)
        kill(pid, SIGTERM);
    for (pid_t pid : b->pids)
        waitpid(pid, nullptr, 0);
    std::error_code err;
    std::filesystem::remove_all(b->dir, err);
    delete b;
}
