// The simulator's side of the wire: frames, the CRC computed bit by bit, and
// the replies a reader gives to the version and inventory requests.
#include <cstdio>
#include <cstdlib>

#include "sim.h"

namespace {

// Cuts requests out of the received bytes and queues the simulated reader's framed replies.
// sim_take_request removes one verified payload from the receive buffer; sim_answer picks a reply
// by its code, wraps it with sim_frame and appends it to sim->tx. Both directions share sim_crc
// and one layout: start byte, two length bytes, payload, two CRC bytes, high bytes first. One-shot
// settings in sim_state alter a single reply and then disarm themselves.
constexpr uint8_t START = 0xD5;

const char *request_name(uint8_t code) {
    switch (code) {
    case 0x11:
        return "version";
    case 0xFE:
        return "inventory";
    default:
        return "unknown";
    }
}

std::vector<uint8_t> version_reply(const sim_state *sim) {
    return {
        0x04, 0x00, 0x11, sim->version[0], sim->version[1], sim->version[2], sim->firmware_kind};
}

std::vector<uint8_t> inventory_reply(sim_state *sim) {
    // A status_next of 0 or more goes out once in place of the tag list; -1 disarms it, so the
    // next inventory lists the tags again.
    if (sim->status_next >= 0) {
        uint8_t status = static_cast<uint8_t>(sim->status_next);
        sim->status_next = -1;
        return {0x03, 0x00, 0xFE, 0x01, 0x00, status};
    }
    if (sim->tags.empty()) {
        return {0x03, 0x00, 0xFE, 0x01, 0x00, 0x06}; // "no tag in the field"
    }
    std::vector<uint8_t> reply = {
        0x03, 0x00, 0xFE, 0x00, 0x00, 0x00, static_cast<uint8_t>(sim->tags.size())};
    for (uint32_t tag : sim->tags) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            reply.push_back(static_cast<uint8_t>(tag >> shift));
        }
    }
    return reply;
}

} // namespace

uint16_t sim_crc(const uint8_t *bytes, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; i++) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return static_cast<uint16_t>(~crc);
}

std::vector<uint8_t> sim_frame(const std::vector<uint8_t> &payload) {
    // The length counts the payload and the CRC but not the start byte or itself: 3 payload bytes
    // give 5, in a frame of 8 bytes.
    size_t length = payload.size() + 2;
    std::vector<uint8_t> frame;
    frame.reserve(length + 3);
    frame.push_back(START);
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.push_back(static_cast<uint8_t>(length));
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint16_t crc = sim_crc(frame.data() + 1, frame.size() - 1);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    return frame;
}

// Takes at most one frame per call. Bytes skipped before it are erased too, an incomplete frame
// stays in rx until more arrives, and payload is written only when the result is true.
bool sim_take_request(std::vector<uint8_t> &rx, std::vector<uint8_t> &payload) {
    size_t at = 0;
    bool found = false;
    while (at < rx.size()) {
        if (rx[at] != START) {
            at++;
            continue;
        }
        if (rx.size() - at < 3) {
            break;
        }
        size_t length = (static_cast<size_t>(rx[at + 1]) << 8) | rx[at + 2];
        if (length < 5 || length > 4093) {
            // Only one byte is skipped, here and after a CRC mismatch, because this 0xD5 may be
            // ordinary data with the real frame starting just behind it.
            at++;
            continue;
        }
        if (rx.size() - at < length + 3) {
            break;
        }
        uint16_t sent = static_cast<uint16_t>((rx[at + length + 1] << 8) | rx[at + length + 2]);
        if (sim_crc(rx.data() + at + 1, length) != sent) {
            at++;
            continue;
        }
        payload.assign(rx.begin() + static_cast<long>(at) + 3,
                       rx.begin() + static_cast<long>(at + length) + 1);
        at += length + 3;
        found = true;
        break;
    }
    rx.erase(rx.begin(), rx.begin() + static_cast<long>(at));
    return found;
}

void sim_answer(sim_state *sim, const std::vector<uint8_t> &request) {
    uint8_t code = request.size() >= 3 ? request[2] : 0;
    if (sim->verbose) {
        fprintf(stderr, "request: %s\n", request_name(code));
    }
    // Returning here leaves the one-shot flags armed for the next request that does get a reply.
    if (sim->silent || (code != 0x11 && code != 0xFE)) {
        return;
    }
    bool as_version = code == 0x11;
    if (sim->wrong_next) {
        as_version = !as_version;
        sim->wrong_next = false;
    }
    std::vector<uint8_t> frame = sim_frame(as_version ? version_reply(sim) : inventory_reply(sim));
    if (sim->badcrc_next) {
        frame.back() ^= 0xFF;
        sim->badcrc_next = false;
    }
    if (sim->verbose) {
        fprintf(stderr, "reply: %s, %zu bytes\n", as_version ? "version" : "inventory",
                frame.size());
    }
    sim_queue_noise(sim, sim->noisy, true);
    // The frame is queued whole or dropped whole; the one-shot flags it used stay spent either
    // way.
    if (sim->tx.size() + frame.size() <= SIM_MAX_PENDING) {
        sim->tx.insert(sim->tx.end(), frame.begin(), frame.end());
    }
}
