// The simulator's loop: one poll() over the pseudo-terminal, standard input,
// the control socket and its clients, and the watch that sees a kiosk close
// the port. Nothing here spins: every wait is the poll.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim.h"

namespace {

constexpr size_t MAX_CLIENTS = 16;
constexpr size_t MAX_LINE = 4096;

using line_source = sim_line_source;

volatile sig_atomic_t stop_requested = 0;

void on_signal(int) {
    stop_requested = 1;
}

} // namespace

bool sim_read_lines(sim_state *sim, line_source *source, bool reply) {
    char buffer[1024];
    ssize_t n = read(source->fd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (n <= 0) {
        return false;
    }
    source->pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = source->pending.find('\n')) != std::string::npos) {
        std::string line = source->pending.substr(0, newline);
        source->pending.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string output;
        std::string error = sim_command(sim, line, &output);
        if (sim->verbose && !line.empty()) {
            fprintf(stderr, "command: %s%s%s\n", line.c_str(), error.empty() ? "" : " -> ",
                    error.c_str());
        }
        std::string answer;
        if (reply) {
            answer = error.empty() ? (output.empty() ? "ok\n" : "ok " + output + "\n")
                                   : "error: " + error + "\n";
            // A client that does not read its answers loses them, not us.
            if (send(source->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN) {
                return false;
            }
        } else if (!error.empty()) {
            fprintf(stderr, "error: %s\n", error.c_str());
        } else if (!output.empty()) {
            printf("%s\n", output.c_str());
            fflush(stdout);
        }
    }
    return source->pending.size() <= MAX_LINE;
}

namespace {

void read_port(sim_state *sim) {
    uint8_t buffer[4096];
    for (;;) {
        ssize_t n = read(sim->master, buffer, sizeof(buffer));
        if (n <= 0) {
            return;
        }
        sim->rx.insert(sim->rx.end(), buffer, buffer + n);
        // A looped line hands the kiosk its own request before any reply.
        if (sim->echo && sim->tx.size() + static_cast<size_t>(n) <= SIM_MAX_PENDING) {
            sim->tx.insert(sim->tx.end(), buffer, buffer + n);
        }
    }
}

void write_port(sim_state *sim) {
    while (!sim->tx.empty()) {
        ssize_t n = write(sim->master, sim->tx.data(), sim->tx.size());
        if (n <= 0) {
            return;
        }
        sim->tx.erase(sim->tx.begin(), sim->tx.begin() + n);
    }
}

// A kiosk that closed the port leaves its TIOCEXCL behind while we hold the
// slave open; the next kiosk could not open it.
void on_watch(sim_state *sim, int watch) {
    alignas(inotify_event) char buffer[4096];
    ssize_t n = read(watch, buffer, sizeof(buffer));
    for (ssize_t at = 0; at < n;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
            ioctl(sim->slave_keep, TIOCNXCL);
            if (sim->verbose) {
                fprintf(stderr, "port closed\n");
            }
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
}

} // namespace

int sim_watch_port(const sim_state *sim) {
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 &&
        inotify_add_watch(watch, sim->slave_path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close(watch);
        watch = -1;
    }
    return watch;
}

bool sim_stop_requested() {
    return stop_requested != 0;
}

void sim_catch_signals() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void sim_poll_commands(std::vector<pollfd> *fds, bool input_open, int control_listen,
                       const std::vector<line_source> &clients) {
    fds->push_back({input_open ? STDIN_FILENO : -1, POLLIN, 0});
    fds->push_back({control_listen, POLLIN, 0});
    for (const line_source &client : clients) {
        fds->push_back({client.fd, POLLIN, 0});
    }
}

bool sim_serve_commands(sim_state *sim, const std::vector<pollfd> &fds, size_t first,
                        bool *input_open, int control_listen, std::vector<line_source> *clients) {
    static line_source input = {STDIN_FILENO, ""};
    if (fds[first].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!sim_read_lines(sim, &input, false)) {
            *input_open = false;
            if (control_listen < 0) {
                return false; // nobody else can steer us
            }
        }
    }
    // Only the clients that were polled: fds has no entry for one accepted
    // below.
    for (size_t i = 0, slot = first + 2; i < clients->size() && slot < fds.size(); slot++) {
        short revents = fds[slot].revents;
        if ((revents & (POLLIN | POLLHUP | POLLERR)) &&
            !sim_read_lines(sim, &(*clients)[i], true)) {
            close((*clients)[i].fd);
            clients->erase(clients->begin() + static_cast<long>(i));
            continue;
        }
        i++;
    }
    if (fds[first + 1].revents & POLLIN) {
        int client = accept4(control_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0 && clients->size() < MAX_CLIENTS) {
            clients->push_back({client, ""});
        } else if (client >= 0) {
            close(client);
        }
    }
    return true;
}

int sim_run(sim_state *sim, int control_listen, int watch) {
    sim_catch_signals();

    line_source input = {STDIN_FILENO, ""};
    bool input_open = true;
    std::vector<line_source> clients;

    while (!sim->quit && !stop_requested) {
        std::vector<pollfd> fds;
        fds.push_back(
            {sim->master, static_cast<short>(POLLIN | (sim->tx.empty() ? 0 : POLLOUT)), 0});
        fds.push_back({input_open ? STDIN_FILENO : -1, POLLIN, 0});
        fds.push_back({control_listen, POLLIN, 0});
        fds.push_back({watch, POLLIN, 0});
        for (const line_source &client : clients) {
            fds.push_back({client.fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            perror("poll");
            return 1;
        }

        if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
            usleep(100 * 1000); // cannot happen while we hold the slave; never spin
        }
        if (fds[0].revents & POLLIN) {
            read_port(sim);
            std::vector<uint8_t> request;
            while (sim_take_request(sim->rx, request)) {
                sim_answer(sim, request);
            }
            if (sim->rx.size() > 2 * 4096) {
                sim->rx.erase(sim->rx.begin(), sim->rx.end() - 4096);
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!sim_read_lines(sim, &input, false)) {
                input_open = false;
                if (control_listen < 0) {
                    break; // nobody else can steer us
                }
            }
        }
        if (fds[3].revents & POLLIN) {
            on_watch(sim, watch);
        }
        // Only the clients that were polled: fds has no entry for one
        // accepted below.
        for (size_t i = 0, slot = 4; i < clients.size(); slot++) {
            short revents = fds[slot].revents;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) &&
                !sim_read_lines(sim, &clients[i], true)) {
                close(clients[i].fd);
                clients.erase(clients.begin() + static_cast<long>(i));
                continue;
            }
            i++;
        }
        if (fds[2].revents & POLLIN) {
            int client = accept4(control_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0 && clients.size() < MAX_CLIENTS) {
                clients.push_back({client, ""});
            } else if (client >= 0) {
                close(client);
            }
        }
        // Written after the commands so that noise and replies go out now.
        write_port(sim);
    }

    for (const line_source &client : clients) {
        close(client.fd);
    }
    return 0;
}
