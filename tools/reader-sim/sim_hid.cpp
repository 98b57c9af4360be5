// The simulator's keyboard reader: a Unix stream socket at the link's path,
// which the kiosk opens as its input device (reader hid:PATH), carrying the
// kernel's input event records as a USB reader's event device gives them.
// A tag read is typed as its digits and Enter, each key pressed and
// released with a report after each; a tag taken away says nothing, as
// with such a reader. Unplugged, the socket is gone; plugged, it is back.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/input-event-codes.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim.h"

namespace {

constexpr size_t MAX_READERS = 8;

int key_of(char c) {
    static const int LETTERS[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                    KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                    KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    if (c == '0') {
        return KEY_0;
    }
    if (c >= '1' && c <= '9') {
        return KEY_1 + (c - '1');
    }
    if (c >= 'a' && c <= 'z') {
        return LETTERS[c - 'a'];
    }
    return -1;
}

void add_event(std::vector<input_event> *events, uint16_t type, uint16_t code, int32_t value) {
    input_event ev = {};
    gettimeofday(&ev.time, nullptr);
    ev.type = type;
    ev.code = code;
    ev.value = value;
    events->push_back(ev);
}

void add_key(std::vector<input_event> *events, int code) {
    add_event(events, EV_KEY, static_cast<uint16_t>(code), 1);
    add_event(events, EV_SYN, SYN_REPORT, 0);
    add_event(events, EV_KEY, static_cast<uint16_t>(code), 0);
    add_event(events, EV_SYN, SYN_REPORT, 0);
}

void accept_reader(sim_state *sim);

// Hands the records to every kiosk that holds the device open; "" or why
// nobody got them. A kiosk whose open is still waiting to be taken (it
// connected just before the command) gets them too.
std::string send_events(sim_state *sim, const std::vector<input_event> &events) {
    if (sim->hid_listen >= 0) {
        accept_reader(sim);
    }
    if (sim->hid_clients.empty()) {
        return sim->hid_listen < 0 ? "the reader is unplugged" : "nobody has the reader open";
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(events.data());
    size_t length = events.size() * sizeof(input_event);
    for (size_t i = 0; i < sim->hid_clients.size();) {
        if (send(sim->hid_clients[i], bytes, length, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(length)) {
            close(sim->hid_clients[i]);
            sim->hid_clients.erase(sim->hid_clients.begin() + static_cast<long>(i));
            continue;
        }
        i++;
    }
    return "";
}

std::string type_text(sim_state *sim, const std::string &text, bool enter) {
    std::vector<input_event> events;
    for (char c : text) {
        int code = key_of(c);
        if (code < 0) {
            return std::string("no key types '") + c + "'";
        }
        add_key(&events, code);
    }
    if (enter) {
        add_key(&events, KEY_ENTER);
    }
    return send_events(sim, events);
}

void accept_reader(sim_state *sim) {
    for (;;) {
        int client = accept4(sim->hid_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        if (sim->hid_clients.size() >= MAX_READERS) {
            close(client);
            continue;
        }
        sim->hid_clients.push_back(client);
        if (sim->verbose) {
            fprintf(stderr, "hid: opened\n");
        }
    }
}

// A kiosk that closed the device: its end reads as readable with nothing.
void drop_closed(sim_state *sim, const std::vector<pollfd> &fds, size_t first) {
    for (size_t i = sim->hid_clients.size(); i-- > 0;) {
        if (first + i >= fds.size() ||
            (fds[first + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char byte;
        if (recv(sim->hid_clients[i], &byte, 1, MSG_DONTWAIT) <= 0) {
            close(sim->hid_clients[i]);
            sim->hid_clients.erase(sim->hid_clients.begin() + static_cast<long>(i));
        }
    }
}

} // namespace

bool sim_hid_plug(sim_state *sim) {
    if (sim->hid_listen >= 0) {
        return true;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (sim->hid_path.size() >= sizeof address.sun_path) {
        fprintf(stderr, "device path too long for a socket: %s\n", sim->hid_path.c_str());
        return false;
    }
    memcpy(address.sun_path, sim->hid_path.c_str(), sim->hid_path.size());
    struct stat info;
    if (lstat(sim->hid_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        unlink(sim->hid_path.c_str()); // left by an earlier run
    }
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(s, 8) != 0) {
        fprintf(stderr, "device socket %s: %s\n", sim->hid_path.c_str(), strerror(errno));
        if (s >= 0) {
            close(s);
        }
        return false;
    }
    sim->hid_listen = s;
    return true;
}

void sim_hid_unplug(sim_state *sim) {
    for (int client : sim->hid_clients) {
        close(client);
    }
    sim->hid_clients.clear();
    if (sim->hid_listen >= 0) {
        close(sim->hid_listen);
        unlink(sim->hid_path.c_str());
    }
    sim->hid_listen = -1;
}

std::optional<std::string> sim_hid_command(sim_state *sim, const std::vector<std::string> &words,
                                           std::string *output) {
    (void)output;
    const std::string &name = words[0];
    size_t args = words.size() - 1;
    uint64_t id = 0;
    if (name == "add" && args == 1) {
        if (!sim_parse_id(words[1], &id)) {
            return "bad tag id: " + words[1];
        }
        return type_text(sim, std::to_string(id), true);
    }
    // Such a reader tells nothing when a tag leaves it.
    if ((name == "remove" && args == 1) || (name == "clear" && args == 0)) {
        return "";
    }
    if (name == "type" && args == 1) {
        return type_text(sim, words[1], false);
    }
    if (name == "enter" && args == 0) {
        return type_text(sim, "", true);
    }
    if (name == "drop" && args == 0) {
        std::vector<input_event> events;
        add_event(&events, EV_SYN, SYN_DROPPED, 0);
        return send_events(sim, events);
    }
    if (name == "unplug" && args == 0) {
        sim_hid_unplug(sim);
        return "";
    }
    if (name == "plug" && args == 0) {
        return sim_hid_plug(sim) ? "" : "cannot listen on " + sim->hid_path;
    }
    return std::nullopt;
}

int sim_hid_run(sim_state *sim, int control_listen) {
    sim_catch_signals();
    bool input_open = true;
    std::vector<sim_line_source> clients;
    while (!sim->quit && !sim_stop_requested()) {
        std::vector<pollfd> fds;
        fds.push_back({sim->hid_listen, POLLIN, 0});
        size_t readers = fds.size();
        for (int client : sim->hid_clients) {
            fds.push_back({client, POLLIN, 0});
        }
        size_t commands = fds.size();
        sim_poll_commands(&fds, input_open, control_listen, clients);
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            perror("poll");
            return 1;
        }
        // A device unplugged by a command takes no new kiosk after it.
        drop_closed(sim, fds, readers);
        if (!sim_serve_commands(sim, fds, commands, &input_open, control_listen, &clients)) {
            break;
        }
        if (sim->hid_listen >= 0 && sim->hid_listen == fds[0].fd && (fds[0].revents & POLLIN)) {
            accept_reader(sim);
        }
    }
    sim_hid_unplug(sim);
    for (const sim_line_source &client : clients) {
        close(client.fd);
    }
    return 0;
}
