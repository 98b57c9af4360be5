// The reader simulator's state and the parts that share it: the serial
// reader's wire format, the line commands, the loop that serves the
// pseudo-terminal; and the other readers it plays, a contactless card on
// pcscd's virtual reader and a reader that types like a keyboard.
#pragma once

#include <cstdint>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

constexpr size_t SIM_MAX_TAGS = 255;        // what the count byte can carry
constexpr size_t SIM_MAX_PENDING = 1 << 20; // output held while nobody reads

enum sim_mode {
    SIM_S6000 = 0, // the serial reader on a pseudo-terminal
    SIM_PCSC = 1,  // a card on pcscd's virtual reader (vpcd)
    SIM_HID = 2,   // a keyboard reader on a Unix socket
};

struct sim_state {
    sim_mode mode;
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

    // A card on the virtual reader (sim_pcsc.cpp).
    int vpcd_port;                // where vpcd listens on 127.0.0.1
    bool card_on;                 // a card is placed on the reader
    std::vector<uint8_t> uid;     // its UID, as GET DATA answers it
    uint16_t status_word;         // the status GET DATA answers with; 0x9000 unless told
    int card_fd;                  // the connection to vpcd; -1 while there is none
    std::vector<uint8_t> card_rx; // vpcd's bytes not yet taken

    // A keyboard reader (sim_hid.cpp).
    std::string hid_path;         // its Unix socket, the kiosk's hid:PATH
    int hid_listen;               // -1 while unplugged
    std::vector<int> hid_clients; // the kiosks that opened it
};

// A source of command lines: standard input or a control socket's client.
struct sim_line_source {
    int fd;
    std::string pending; // bytes after the last newline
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
// Runs the complete lines of a source (answering each when reply); false
// when the source has ended. Shared by every mode's loop.
bool sim_read_lines(sim_state *sim, sim_line_source *source, bool reply);
// Set by SIGINT and SIGTERM, which every mode's loop installs.
bool sim_stop_requested();
void sim_catch_signals();
// What every mode's loop polls besides its device: standard input, the
// control socket and its clients, from this index of fds on; and what it
// does with their readiness. False when the loop is to end.
void sim_poll_commands(std::vector<pollfd> *fds, bool input_open, int control_listen,
                       const std::vector<sim_line_source> &clients);
bool sim_serve_commands(sim_state *sim, const std::vector<pollfd> &fds, size_t first,
                        bool *input_open, int control_listen,
                        std::vector<sim_line_source> *clients);

// sim_pcsc.cpp, sim_hid.cpp: each mode's commands ("" on success, else the
// error; nothing for a command that is not the mode's) and loop.
std::optional<std::string> sim_pcsc_command(sim_state *sim, const std::vector<std::string> &words,
                                            std::string *output);
int sim_pcsc_run(sim_state *sim, int control_listen);
std::optional<std::string> sim_hid_command(sim_state *sim, const std::vector<std::string> &words,
                                           std::string *output);
bool sim_hid_plug(sim_state *sim);
void sim_hid_unplug(sim_state *sim);
int sim_hid_run(sim_state *sim, int control_listen);
bool sim_parse_id(const std::string &text, uint64_t *id);
