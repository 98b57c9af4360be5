// cuptally-reader-sim: plays the RFID tag reader on a pseudo-terminal, for
// the kiosk and its tests. Prints "pty: /dev/pts/N" as its first line. It
// also plays a card on pcscd's virtual reader (--pcsc) and a reader that
// types like a keyboard (--hid).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "sim.h"

namespace {

const char USAGE[] =
    "Usage: cuptally-reader-sim [OPTION]...\n"
    "Plays the RFID tag reader on a pseudo-terminal. The first line on standard\n"
    "output is \"pty: /dev/pts/N\", the device to open as the reader's port.\n"
    "\n"
    "  --link PATH           make PATH a symlink to the device, e.g. $CUPTALLY_ROOT/dev/com1\n"
    "  --control PATH        also take commands on a Unix socket at PATH; each line\n"
    "                        is answered with \"ok\" or \"error: ...\"\n"
    "  --reader-version A.B.C  firmware version to report (default 1.0.0)\n"
    "  --engineering         report engineering firmware\n"
    "  --tag ID              start with this tag in the field (repeatable)\n"
    "  --verbose             print requests, replies and commands on standard error\n"
    "  --pcsc                play a contactless card on pcscd's virtual reader (vpcd)\n"
    "                        instead; the first line is then \"vpcd: PORT\"\n"
    "  --vpcd-port PORT      where vpcd listens on 127.0.0.1 (default 35963)\n"
    "  --hid                 play a reader that types like a keyboard instead: --link\n"
    "                        PATH is then a Unix socket, the kiosk's reader hid:PATH;\n"
    "                        the first line is \"hid: PATH\"\n"
    "  --help                show this text\n"
    "\n"
    "Commands, one per line on standard input or the control socket:\n"
    "  add ID | remove ID    put a tag in the field or take it out (decimal or 0x hex)\n"
    "  clear                 empty the field\n"
    "  list                  print the tags in the field\n"
    "  silent on|off         stop or resume answering\n"
    "  noise N               send N random bytes that form no frame\n"
    "  noisy N|off           send N random bytes (frame starts among them) before\n"
    "                        every reply, as a line with interference does\n"
    "  echo on|off           send back every byte the kiosk sends, before any reply\n"
    "  wrong                 answer the next request with the other command's reply\n"
    "  badcrc                corrupt the CRC of the next reply\n"
    "  status N              answer the next inventory with error flag and status N\n"
    "  version A.B.C [eng]   firmware version (and kind) for later version replies\n"
    "  quit                  end (the kiosk then sees its reader unplugged)\n"
    "\n"
    "With --pcsc (one card at a time):\n"
    "  add ID                place a card whose UID is ID (4 bytes, or 7 or 8 for a\n"
    "                        larger number; decimal or 0x hex)\n"
    "  uid HEX               place a card with exactly this UID (1 to 16 bytes)\n"
    "  remove [ID] | clear   take the card off\n"
    "  list                  print the card's ID (its UID in hex beyond 8 bytes)\n"
    "  sw HHHH               answer GET DATA with this status word (9000: the UID)\n"
    "\n"
    "With --hid:\n"
    "  add ID                type ID and Enter, as the reader does for a tag\n"
    "  remove ID | clear     nothing: such a reader says nothing when a tag leaves\n"
    "  type TEXT | enter     type digits and letters without Enter; Enter alone\n"
    "  drop                  tell of events lost, as an overflowing device does\n"
    "  unplug | plug         take the device away (its socket is gone) and back\n"
    "\n"
    "Without --control the simulator ends at the end of standard input.\n";

bool set_raw(int fd) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    // cfmakeraw leaves IXOFF and IXANY alone. With flow control on, the bytes 0x11 and 0x13 could
    // be taken for start and stop signals instead of reaching the other side as data.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool open_pty(sim_state *sim) {
    sim->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave cannot be opened until it has been granted and unlocked, so both calls must
    // precede the open below.
    if (sim->master < 0 || grantpt(sim->master) != 0 || unlockpt(sim->master) != 0) {
        perror("posix_openpt");
        return false;
    }
    const char *name = ptsname(sim->master);
    if (name == nullptr) {
        perror("ptsname");
        return false;
    }
    // Copied because ptsname returns a static buffer that a later call may overwrite.
    sim->slave_path = name;
    // Our own slave descriptor keeps the terminal alive between kiosks (the
    // master would read EIO while no slave is open) and lets us make it raw
    // before the first byte: a fresh terminal echoes and translates.
    sim->slave_keep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (sim->slave_keep < 0 || !set_raw(sim->slave_keep) || !set_raw(sim->master)) {
        perror(name);
        return false;
    }
    tcflush(sim->slave_keep, TCIOFLUSH);
    int flags = fcntl(sim->master, F_GETFL);
    // read_port in the loop reads until read fails. On a blocking master that last read would hang
    // the whole simulator once the kiosk's bytes were used up.
    fcntl(sim->master, F_SETFL, flags | O_NONBLOCK);
    return true;
}

bool make_link(const std::string &link, const std::string &target) {
    struct stat info;
    // lstat looks at the link itself, so a dangling one left by an earlier run is found and
    // replaced too. With stat it would seem absent and symlink would then fail.
    if (lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            fprintf(stderr, "%s exists and is not a symlink\n", link.c_str());
            return false;
        }
        unlink(link.c_str());
    }
    size_t slash = link.rfind('/');
    // For "/run/sim/com1" this makes "/run/sim". A bare name has no slash, and in "/com1" the
    // slash is at 0, so neither needs a directory.
    if (slash != std::string::npos && slash > 0) {
        // The result is ignored because the directory usually exists already; a real failure shows
        // up in the symlink call.
        mkdir(link.substr(0, slash).c_str(), 0755); // one level, as dev/ under the root
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        fprintf(stderr, "symlink %s: %s\n", link.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// Removes the link only while it still points at our device.
void remove_link(const std::string &link, const std::string &target) {
    char buffer[4096];
    // readlink adds no terminating zero, so one byte is kept free for it.
    ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (n > 0) {
        buffer[n] = 0;
        // If another simulator has since pointed the same link at its own device, the names differ
        // and its link stays.
        if (target == buffer) {
            unlink(link.c_str());
        }
    }
}

int open_control(const std::string &path) {
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path must leave room for a final zero byte, which the memset above has already put
    // there. On Linux sun_path has 108 bytes, so 107 characters is the longest path taken.
    if (path.size() >= sizeof(address.sun_path)) {
        fprintf(stderr, "control socket path too long: %s\n", path.c_str());
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct stat info;
    // bind fails if the path exists, even when nobody listens there any more. Anything other than
    // a socket is left alone, and bind then reports it as in use.
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        unlink(path.c_str()); // left by an earlier run
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(fd, 8) != 0) {
        fprintf(stderr, "control socket %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// The card on the virtual reader, or the keyboard reader: no terminal,
// the same commands on standard input and the control socket.
int run_other_reader(sim_state *sim, const std::string &link, const std::string &control) {
    if (sim->mode == SIM_HID) {
        sim->hid_path = link;
        if (!sim_hid_plug(sim)) {
            return 1;
        }
    }
    int control_fd = -1;
    if (!control.empty()) {
        control_fd = open_control(control);
        if (control_fd < 0) {
            sim_hid_unplug(sim);
            return 1;
        }
    }
    if (sim->mode == SIM_HID) {
        printf("hid: %s\n", link.c_str());
    } else {
        printf("vpcd: %d\n", sim->vpcd_port);
    }
    fflush(stdout);
    int status =
        sim->mode == SIM_HID ? sim_hid_run(sim, control_fd) : sim_pcsc_run(sim, control_fd);
    if (control_fd >= 0) {
        close(control_fd);
        unlink(control.c_str());
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    sim_state sim = {};
    sim.master = -1;
    sim.slave_keep = -1;
    sim.status_next = -1;
    sim.version[0] = 1;
    sim.vpcd_port = 35963;
    sim.card_fd = -1;
    sim.status_word = 0x9000;
    sim.hid_listen = -1;
    std::string link;
    std::string control;

    enum {
        OPT_LINK = 1,
        OPT_CONTROL,
        OPT_VERSION,
        OPT_ENGINEERING,
        OPT_TAG,
        OPT_VERBOSE,
        OPT_PCSC,
        OPT_VPCD_PORT,
        OPT_HID,
        OPT_HELP
    };
    const option options[] = {
        {"link", required_argument, nullptr, OPT_LINK},
        {"control", required_argument, nullptr, OPT_CONTROL},
        {"reader-version", required_argument, nullptr, OPT_VERSION},
        {"engineering", no_argument, nullptr, OPT_ENGINEERING},
        {"tag", required_argument, nullptr, OPT_TAG},
        {"verbose", no_argument, nullptr, OPT_VERBOSE},
        {"pcsc", no_argument, nullptr, OPT_PCSC},
        {"vpcd-port", required_argument, nullptr, OPT_VPCD_PORT},
        {"hid", no_argument, nullptr, OPT_HID},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        uint32_t tag = 0;
        switch (opt) {
        case OPT_LINK:
            link = optarg;
            break;
        case OPT_CONTROL:
            control = optarg;
            break;
        case OPT_VERSION:
            if (!sim_parse_version(optarg, sim.version)) {
                fprintf(stderr, "bad version: %s\n", optarg);
                return 2;
            }
            break;
        case OPT_ENGINEERING:
            sim.firmware_kind = 1;
            break;
        case OPT_TAG:
            if (!sim_parse_tag(optarg, &tag) || sim.tags.size() >= SIM_MAX_TAGS) {
                fprintf(stderr, "bad tag id: %s\n", optarg);
                return 2;
            }
            sim.tags.push_back(tag);
            break;
        case OPT_VERBOSE:
            sim.verbose = true;
            break;
        case OPT_PCSC:
            sim.mode = SIM_PCSC;
            break;
        case OPT_VPCD_PORT: {
            char *end = nullptr;
            long port = strtol(optarg, &end, 10);
            if (end == optarg || *end != 0 || port < 1 || port > 65535) {
                fprintf(stderr, "bad port: %s\n", optarg);
                return 2;
            }
            sim.vpcd_port = static_cast<int>(port);
            break;
        }
        case OPT_HID:
            sim.mode = SIM_HID;
            break;
        case OPT_HELP:
            fputs(USAGE, stdout);
            return 0;
        default:
            fputs(USAGE, stderr);
            return 2;
        }
    }
    if (optind < argc || (sim.mode == SIM_HID && link.empty())) {
        fputs(USAGE, stderr);
        return 2;
    }
    if (sim.mode != SIM_S6000) {
        return run_other_reader(&sim, link, control);
    }

    if (!open_pty(&sim)) {
        return 1;
    }
    if (!link.empty() && !make_link(link, sim.slave_path)) {
        return 1;
    }
    int control_fd = -1;
    if (!control.empty()) {
        control_fd = open_control(control);
        if (control_fd < 0) {
            if (!link.empty()) {
                remove_link(link, sim.slave_path);
            }
            return 1;
        }
    }
    // Everything is in place before the first line: a kiosk may open the
    // port as soon as it has read it.
    int watch = sim_watch_port(&sim);
    printf("pty: %s\n", sim.slave_path.c_str());
    fflush(stdout);

    int status = sim_run(&sim, control_fd, watch);
    if (watch >= 0) {
        close(watch);
    }

    if (control_fd >= 0) {
        close(control_fd);
        unlink(control.c_str());
    }
    if (!link.empty()) {
        remove_link(link, sim.slave_path);
    }
    close(sim.slave_keep);
    close(sim.master);
    return status;
}
