// The simulator's line commands, the same on standard input and on the
// control socket: the tags in the field and the faults to play.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "sim.h"

namespace {

// Turns a line of text into a change of the simulator's state, and holds the parsers for numbers,
// tag ids and versions that the command line options share. sim_command splits a line into words,
// matches the name together with its argument count, checks the values and then sets fields of
// sim_state. The reply faults are merely armed here and take effect when a later request is
// answered, while noise goes straight into tx. Errors come back as text, so the caller decides
// where they are shown.
bool parse_number(const std::string &text, unsigned long max, unsigned long *value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    // strtoul reports overflow through errno alone and does not clear it on success, so an old
    // value would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 0); // decimal, or 0x hex
    // The end pointer catches trailing text: "12x" stops at the x and is refused, where strtoul by
    // itself would give 12.
    if (errno != 0 || end == text.c_str() || *end != 0 || v > max) {
        return false;
    }
    *value = v;
    return true;
}

} // namespace

void sim_queue_noise(sim_state *sim, size_t count, bool frame_starts) {
    static std::mt19937 random(std::random_device{}());
    // The cap counts what is already queued, so with a full tx this adds nothing and the rest of
    // count is dropped.
    for (size_t i = 0; i < count && sim->tx.size() < SIM_MAX_PENDING; i++) {
        uint8_t b = static_cast<uint8_t>(random());
        // 0xD5 starts a frame. Replacing it keeps plain noise from being taken for the beginning
        // of one.
        sim->tx.push_back(b == 0xD5 && !frame_starts ? 0x55 : b);
    }
}

bool sim_parse_id(const std::string &text, uint64_t *id) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 0); // decimal, or 0x hex
    if (errno != 0 || end == text.c_str() || *end != 0) {
        return false;
    }
    *id = v;
    return true;
}

bool sim_parse_tag(const std::string &text, uint32_t *tag) {
    unsigned long value = 0;
    if (!parse_number(text, 0xFFFFFFFFul, &value)) {
        return false;
    }
    *tag = static_cast<uint32_t>(value);
    return true;
}

bool sim_parse_version(const std::string &text, uint8_t version[3]) {
    std::istringstream in(text);
    std::string part;
    int n = 0;
    while (std::getline(in, part, '.')) {
        unsigned long value = 0;
        if (n == 3 || !parse_number(part, 255, &value)) {
            return false;
        }
        version[n++] = static_cast<uint8_t>(value);
    }
    return n == 3;
}

std::string sim_command(sim_state *sim, const std::string &line, std::string *output) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    if (words.empty()) {
        return "";
    }
    if (words.size() == 1 && words[0] == "quit") {
        sim->quit = true;
        return "";
    }
    if (sim->mode != SIM_S6000) {
        std::optional<std::string> result = sim->mode == SIM_PCSC
                                                ? sim_pcsc_command(sim, words, output)
                                                : sim_hid_command(sim, words, output);
        return result ? *result : "unknown command: " + line;
    }
    const std::string &name = words[0];
    size_t args = words.size() - 1;
    uint32_t tag = 0;
    unsigned long number = 0;

    if (name == "add" && args == 1) {
        if (!sim_parse_tag(words[1], &tag)) {
            return "bad tag id: " + words[1];
        }
        if (std::find(sim->tags.begin(), sim->tags.end(), tag) != sim->tags.end()) {
            return "already in the field: " + words[1];
        }
        if (sim->tags.size() >= SIM_MAX_TAGS) {
            return "field is full";
        }
        sim->tags.push_back(tag);
    } else if (name == "remove" && args == 1) {
        if (!sim_parse_tag(words[1], &tag)) {
            return "bad tag id: " + words[1];
        }
        auto it = std::find(sim->tags.begin(), sim->tags.end(), tag);
        if (it == sim->tags.end()) {
            return "not in the field: " + words[1];
        }
        sim->tags.erase(it);
    } else if (name == "clear" && args == 0) {
        sim->tags.clear();
    } else if (name == "list" && args == 0) {
        char text[16];
        for (uint32_t t : sim->tags) {
            snprintf(text, sizeof(text), "%s0x%08X", output->empty() ? "" : " ", t);
            *output += text;
        }
    } else if (name == "silent" && args == 1 && (words[1] == "on" || words[1] == "off")) {
        sim->silent = words[1] == "on";
    } else if (name == "noise" && args == 1) {
        if (!parse_number(words[1], SIM_MAX_PENDING, &number)) {
            return "bad count: " + words[1];
        }
        sim_queue_noise(sim, number, false);
    } else if (name == "echo" && args == 1 && (words[1] == "on" || words[1] == "off")) {
        sim->echo = words[1] == "on";
    } else if (name == "noisy" && args == 1) {
        if (words[1] == "off") {
            sim->noisy = 0;
        } else if (parse_number(words[1], 4096, &number)) {
            sim->noisy = number;
        } else {
            return "bad count: " + words[1];
        }
    } else if (name == "wrong" && args == 0) {
        sim->wrong_next = true;
    } else if (name == "badcrc" && args == 0) {
        sim->badcrc_next = true;
    } else if (name == "status" && args == 1) {
        if (!parse_number(words[1], 255, &number)) {
            return "bad status: " + words[1];
        }
        sim->status_next = static_cast<int>(number);
    } else if (name == "version" && (args == 1 || (args == 2 && words[2] == "eng"))) {
        if (!sim_parse_version(words[1], sim->version)) {
            return "bad version: " + words[1];
        }
        sim->firmware_kind = args == 2 ? 1 : 0;
    } else {
        return "unknown command: " + line;
    }
    return "";
}
