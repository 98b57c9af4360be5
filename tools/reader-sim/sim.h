// The reader simulator's state and the parts that share it: the wire
// format, the line commands, and the loop that serves the pseudo-terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t SIM_MAX_TAGS = 255;        // what the count byte can carry
constexpr size_t SIM_MAX_PENDING = 1 << 20; // output held while nobody reads

struct sim_state {
    int master;                 // our end of the pseudo-terminal, non-blocking
    int slave_keep;             // held open so the pty outlives each kiosk
    std::string slave_path;     // /dev/pts/N
    std::vector<uint32_t> tags; // in the field, in the order they came
    bool silent;                // answer nothing
    bool echo;                  // send back every byte the kiosk sends, as a looped line does
    size_t noisy;               // random bytes (any value) before every reply; 0 for none
    bool wrong_next;            // answer the next request with the other reply
    bool badcrc_next;           // corrupt the CRC of the next reply
    int status_next;            // -1, else the status of the next inventory reply
    uint8_t version[3];         // major, minor, patch
    uint8_t firmware_kind;      // 0 standard, 1 engineering
    bool verbose;               // requests and replies on stderr
    bool quit;                  // leave the loop
    std::vector<uint8_t> rx;    // bytes from the kiosk not yet parsed
    std::vector<uint8_t> tx;    // bytes for the kiosk not yet written
};

// sim_wire.cpp
uint16_t sim_crc(const uint8_t *bytes, size_t count);
std::vector<uint8_t> sim_frame(const std::vector<uint8_t> &payload);
// Takes the next request with a good CRC out of rx; false when none is complete.
bool sim_take_request(std::vector<uint8_t> &rx, std::vector<uint8_t> &payload);
// Answers one request as the state says (queues the reply in tx).
void sim_answer(sim_state *sim, const std::vector<uint8_t> &request);

// sim_commands.cpp: runs one command line; "" on success, else the error
// text. What the command prints (list) goes to output.
std::string sim_command(sim_state *sim, const std::string &line, std::string *output);
bool sim_parse_version(const std::string &text, uint8_t version[3]);
bool sim_parse_tag(const std::string &text, uint32_t *tag);
// Queues count random bytes for the kiosk; frame_starts lets the start byte
// of a frame be among them, as on a line that picks up interference.
void sim_queue_noise(sim_state *sim, size_t count, bool frame_starts);

// sim_loop.cpp: the watch that sees a kiosk close the port (-1 if the
// system offers none), and the loop that serves the pty, stdin and the
// control socket until quit.
int sim_watch_port(const sim_state *sim);
int sim_run(sim_state *sim, int control_listen, int watch);
