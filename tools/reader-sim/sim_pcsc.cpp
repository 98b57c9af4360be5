// The simulator's contactless card on pcscd's virtual reader (Debian's
// vsmartcard-vpcd): placed on the reader, the card connects to the socket
// vpcd listens on and answers what vpcd asks, each message a two-byte
// length (big-endian) and its bytes: power off, on and reset (no answer),
// its ATR, and APDUs, of which GET DATA (FF CA 00 00) gives the UID it was
// given. Taken off, it closes the connection. Placed while nothing listens
// (pcscd stopped, or restarting), it tries again every 200 ms, as a card
// held to a reader whose daemon comes back.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim.h"

namespace {

constexpr int RECONNECT_MS = 200;
constexpr size_t UID_MAX = 16;

// A contactless storage card's ATR as PC/SC readers make one up for it.
constexpr uint8_t ATR[] = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                           0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};

void disconnect(sim_state *sim) {
    if (sim->card_fd >= 0) {
        close(sim->card_fd);
    }
    sim->card_fd = -1;
    sim->card_rx.clear();
}

void try_connect(sim_state *sim) {
    if (!sim->card_on || sim->card_fd >= 0) {
        return;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(sim->vpcd_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (s >= 0) {
            close(s);
        }
        return; // nobody listens yet: again after a while
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sim->card_fd = s;
    if (sim->verbose) {
        fprintf(stderr, "card: on the reader\n");
    }
}

bool send_message(sim_state *sim, const uint8_t *bytes, size_t length) {
    uint8_t out[2 + 258];
    if (length > sizeof out - 2) {
        return false;
    }
    out[0] = static_cast<uint8_t>(length >> 8);
    out[1] = static_cast<uint8_t>(length);
    memcpy(out + 2, bytes, length);
    return send(sim->card_fd, out, length + 2, MSG_NOSIGNAL) == static_cast<ssize_t>(length + 2);
}

// Answers one message of vpcd; false when the connection is to end.
bool answer(sim_state *sim, const std::vector<uint8_t> &message) {
    if (message.size() == 1) {
        // 0 power off, 1 power on, 2 reset: nothing to say. 4: the ATR.
        return message[0] != 4 || send_message(sim, ATR, sizeof ATR);
    }
    std::vector<uint8_t> reply;
    bool get_data = message.size() >= 4 && message[0] == 0xFF && message[1] == 0xCA &&
                    message[2] == 0x00 && message[3] == 0x00;
    if (get_data && sim->status_word == 0x9000) {
        reply = sim->uid;
    }
    uint16_t sw = get_data ? sim->status_word : 0x6D00; // no other instruction is known
    reply.push_back(static_cast<uint8_t>(sw >> 8));
    reply.push_back(static_cast<uint8_t>(sw));
    if (sim->verbose) {
        fprintf(stderr, "apdu: %zu bytes, answered %04X\n", message.size(), sw);
    }
    return send_message(sim, reply.data(), reply.size());
}

void serve_card(sim_state *sim) {
    uint8_t buffer[1024];
    ssize_t n = recv(sim->card_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        // vpcd went (pcscd stopped): a card still placed connects again.
        if (sim->verbose) {
            fprintf(stderr, "card: the reader went away\n");
        }
        disconnect(sim);
        return;
    }
    // vpcd writes a message's length and its bytes apart: acknowledged at
    // once, the bytes need not wait out a delayed acknowledgement (40 ms),
    // which no card on a real reader costs. Linux forgets the setting after
    // each read.
    int one = 1;
    setsockopt(sim->card_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    sim->card_rx.insert(sim->card_rx.end(), buffer, buffer + n);
    while (sim->card_rx.size() >= 2) {
        size_t length = (static_cast<size_t>(sim->card_rx[0]) << 8) | sim->card_rx[1];
        if (sim->card_rx.size() < length + 2) {
            return;
        }
        std::vector<uint8_t> message(sim->card_rx.begin() + 2,
                                     sim->card_rx.begin() + 2 + static_cast<long>(length));
        sim->card_rx.erase(sim->card_rx.begin(),
                           sim->card_rx.begin() + 2 + static_cast<long>(length));
        if (length == 0 || !answer(sim, message)) {
            disconnect(sim);
            return;
        }
    }
}

// The UID of a number, big-endian as readers print it: 4 bytes when it
// fits, else 7 (a double-size UID), else 8.
std::vector<uint8_t> uid_of(uint64_t id) {
    size_t length = id <= 0xFFFFFFFFull ? 4 : id <= 0xFFFFFFFFFFFFFFull ? 7 : 8;
    std::vector<uint8_t> uid(length);
    for (size_t i = 0; i < length; i++) {
        uid[length - 1 - i] = static_cast<uint8_t>(id >> (8 * i));
    }
    return uid;
}

bool parse_hex(const std::string &text, std::vector<uint8_t> *bytes) {
    std::string digits;
    for (char c : text) {
        if (c == ':') {
            continue;
        }
        if (!isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        digits.push_back(c);
    }
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() / 2 > UID_MAX) {
        return false;
    }
    bytes->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes->push_back(static_cast<uint8_t>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

std::string place(sim_state *sim, const std::vector<uint8_t> &uid) {
    if (sim->card_on) {
        return "a card is on the reader: remove it first";
    }
    sim->uid = uid;
    sim->card_on = true;
    try_connect(sim);
    return "";
}

std::string uid_text(const std::vector<uint8_t> &uid) {
    if (uid.size() <= 8) {
        uint64_t id = 0;
        for (uint8_t b : uid) {
            id = (id << 8) | b;
        }
        return std::to_string(id);
    }
    std::string text;
    char hex[3];
    for (uint8_t b : uid) {
        snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text;
}

} // namespace

std::optional<std::string> sim_pcsc_command(sim_state *sim, const std::vector<std::string> &words,
                                            std::string *output) {
    const std::string &name = words[0];
    size_t args = words.size() - 1;
    uint64_t id = 0;
    if (name == "add" && args == 1) {
        if (!sim_parse_id(words[1], &id)) {
            return "bad tag id: " + words[1];
        }
        return place(sim, uid_of(id));
    }
    if (name == "uid" && args == 1) {
        std::vector<uint8_t> uid;
        if (!parse_hex(words[1], &uid)) {
            return "bad UID (1 to 16 bytes in hex): " + words[1];
        }
        return place(sim, uid);
    }
    if ((name == "remove" && args <= 1) || (name == "clear" && args == 0)) {
        if (!sim->card_on) {
            return name == "clear" ? "" : "no card on the reader";
        }
        if (args == 1 && (!sim_parse_id(words[1], &id) || uid_of(id) != sim->uid)) {
            return "not on the reader: " + words[1];
        }
        sim->card_on = false;
        disconnect(sim);
        return "";
    }
    if (name == "list" && args == 0) {
        if (sim->card_on) {
            *output = uid_text(sim->uid);
        }
        return "";
    }
    if (name == "sw" && args == 1) {
        std::vector<uint8_t> sw;
        if (!parse_hex(words[1], &sw) || sw.size() != 2) {
            return "bad status word (four hex digits): " + words[1];
        }
        sim->status_word = static_cast<uint16_t>((sw[0] << 8) | sw[1]);
        return "";
    }
    return std::nullopt;
}

int sim_pcsc_run(sim_state *sim, int control_listen) {
    sim_catch_signals();
    bool input_open = true;
    std::vector<sim_line_source> clients;
    try_connect(sim);
    while (!sim->quit && !sim_stop_requested()) {
        std::vector<pollfd> fds;
        fds.push_back({sim->card_fd, POLLIN, 0});
        sim_poll_commands(&fds, input_open, control_listen, clients);
        int timeout = sim->card_on && sim->card_fd < 0 ? RECONNECT_MS : -1;
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            perror("poll");
            return 1;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            serve_card(sim);
        }
        if (!sim_serve_commands(sim, fds, 1, &input_open, control_listen, &clients)) {
            break;
        }
        try_connect(sim);
    }
    disconnect(sim);
    for (const sim_line_source &client : clients) {
        close(client.fd);
    }
    return 0;
}
