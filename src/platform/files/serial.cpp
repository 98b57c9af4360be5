// Serial ports on termios: exclusive open, the device control block, the
// read time-outs, purging, and reads and writes that see an unplugged
// device as a failure rather than as endless empty reads.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/files/serial_private.h"

namespace {

struct platform_serial {
    platform_handle_kind kind; // PLATFORM_HANDLE_SERIAL
    int fd;                    // non-blocking; every wait is a poll()
    DCB dcb;                   // what termios cannot hold (limits, special characters)
    COMMTIMEOUTS timeouts;     // as last set; all zero waits until the buffer is full
};

struct baud_entry {
    DWORD rate;
    speed_t speed;
};

constexpr baud_entry BAUD_RATES[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

platform_serial *as_serial(HANDLE port) {
    if (port == nullptr || port == INVALID_HANDLE_VALUE ||
        static_cast<platform_handle *>(port)->kind != PLATFORM_HANDLE_SERIAL) {
        return nullptr;
    }
    return static_cast<platform_serial *>(port);
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL fail_errno(int err) {
    platform_set_error_from_errno(err);
    return FALSE;
}

// A reader that is pulled out (or a simulator that has gone) makes the tty
// hang up: reads then return EIO once and 0 bytes for ever after. Both are
// the device being gone, never a silent port.
BOOL fail_unplugged() {
    return fail(ERROR_DEVICE_NOT_CONNECTED);
}

// A pseudo-terminal has no modem lines; that is no failure of the port.
bool modem_line(int fd, unsigned long request, int bits) {
    if (ioctl(fd, request, &bits) == 0) {
        return true;
    }
    return errno == ENOTTY || errno == EINVAL;
}

DWORD rate_of(speed_t speed) {
    for (const baud_entry &entry : BAUD_RATES) {
        if (entry.speed == speed) {
            return entry.rate;
        }
    }
    return 0;
}

bool speed_of(DWORD rate, speed_t *speed) {
    for (const baud_entry &entry : BAUD_RATES) {
        if (entry.rate == rate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Fills the fields of the control block that termios holds.
void dcb_from_termios(const termios &tio, DCB *dcb) {
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = rate_of(cfgetospeed(&tio));
    dcb->fBinary = 1; // there is no other mode on Linux
    dcb->fParity = (tio.c_iflag & INPCK) ? 1 : 0;
    dcb->fOutxCtsFlow = (tio.c_cflag & CRTSCTS) ? 1 : 0;
    dcb->fOutX = (tio.c_iflag & IXON) ? 1 : 0;
    dcb->fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
    if (dcb->fOutxCtsFlow) {
        dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
    }
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        dcb->ByteSize = 5;
        break;
    case CS6:
        dcb->ByteSize = 6;
        break;
    case CS7:
        dcb->ByteSize = 7;
        break;
    default:
        dcb->ByteSize = 8;
        break;
    }
    dcb->Parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? 1 : 2) : NOPARITY;
    dcb->StopBits = (tio.c_cflag & CSTOPB) ? 2 : ONESTOPBIT;
    dcb->XonChar = static_cast<char>(tio.c_cc[VSTART]);
    dcb->XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
}

// Raw binary from the first moment: a fresh tty is cooked (echo, CR/LF
// translation, XON/XOFF taking 0x11 and 0x13 out of the data), and the bytes
// that arrived cooked before this are dropped.
bool make_raw(int fd) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    return true;
}

void close_fd(int fd) {
    int saved = errno;
    ioctl(fd, TIOCNXCL);
    close(fd);
    errno = saved;
}

} // namespace

HANDLE platform_serial_open(const std::string &device, DWORD access, DWORD share) {
    int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC | platform_open_access(access);
    int fd = open(device.c_str(), flags);
    if (fd < 0) {
        // EBUSY is another process's TIOCEXCL: the port is in use.
        if (errno == EBUSY) {
            SetLastError(ERROR_SHARING_VIOLATION);
        } else {
            platform_set_error_from_errno(errno);
        }
        return INVALID_HANDLE_VALUE;
    }
    if (!isatty(fd)) {
        close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    // TIOCEXCL does not stop root, so the lock is what makes the open
    // exclusive; TIOCEXCL keeps out other programs that do not lock.
    if (flock(fd, (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) {
            SetLastError(ERROR_SHARING_VIOLATION);
        } else {
            platform_set_error_from_errno(err);
        }
        return INVALID_HANDLE_VALUE;
    }
    if (share == 0) {
        ioctl(fd, TIOCEXCL);
    }
    if (!make_raw(fd)) {
        int err = errno;
        close_fd(fd);
        platform_set_error_from_errno(err);
        return INVALID_HANDLE_VALUE;
    }

    auto *port = static_cast<platform_serial *>(malloc(sizeof(platform_serial)));
    if (port == nullptr) {
        close_fd(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    memset(port, 0, sizeof(*port));
    port->kind = PLATFORM_HANDLE_SERIAL;
    port->fd = fd;

    termios tio;
    tcgetattr(fd, &tio);
    port->dcb.fDtrControl = DTR_CONTROL_ENABLE; // what opening a tty does to the lines
    port->dcb.fRtsControl = RTS_CONTROL_ENABLE;
    port->dcb.fTXContinueOnXoff = 1;
    port->dcb.XonLim = 2048;
    port->dcb.XoffLim = 512;
    dcb_from_termios(tio, &port->dcb);
    return port;
}

BOOL platform_serial_close(HANDLE handle) {
    platform_serial *port = as_serial(handle);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // Give up exclusivity before closing: on a pseudo-terminal whose slave
    // stays open elsewhere it would outlive us and keep the next kiosk out.
    ioctl(port->fd, TIOCNXCL);
    int rc = close(port->fd);
    int err = errno;
    free(port);
    if (rc != 0 && err != EINTR && err != EIO) {
        return fail_errno(err);
    }
    return TRUE;
}

BOOL GetCommState(HANDLE handle, DCB *dcb) {
    platform_serial *port = as_serial(handle);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (dcb == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    termios tio;
    if (tcgetattr(port->fd, &tio) != 0) {
        return fail_errno(errno);
    }
    dcb_from_termios(tio, &port->dcb);
    *dcb = port->dcb;
    return TRUE;
}

BOOL SetCommState(HANDLE handle, const DCB *dcb) {
    platform_serial *port = as_serial(handle);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    speed_t speed;
    if (dcb == nullptr || !speed_of(dcb->BaudRate, &speed) || dcb->ByteSize < 5 ||
        dcb->ByteSize > 8 || dcb->Parity > 2 ||
        (dcb->StopBits != ONESTOPBIT && dcb->StopBits != 2)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    termios tio;
    if (tcgetattr(port->fd, &tio) != 0) {
        return fail_errno(errno);
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);

    tio.c_cflag &= ~CSIZE;
    constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= SIZES[dcb->ByteSize - 5];
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
    if (dcb->Parity != NOPARITY) {
        tio.c_cflag |= PARENB | (dcb->Parity == 1 ? PARODD : 0);
    }
    if (dcb->StopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    if (dcb->fParity && dcb->Parity != NOPARITY) {
        tio.c_iflag |= INPCK;
    }
    if (dcb->fOutxCtsFlow || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE) {
        tio.c_cflag |= CRTSCTS;
    }
    if (dcb->fOutX) {
        tio.c_iflag |= IXON;
    }
    if (dcb->fInX) {
        tio.c_iflag |= IXOFF;
    }
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb->XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb->XoffChar);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(port->fd, TCSANOW, &tio) != 0) {
        return fail_errno(errno);
    }

    bool dtr_on = dcb->fDtrControl != DTR_CONTROL_DISABLE;
    if (!modem_line(port->fd, dtr_on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR)) {
        return fail_errno(errno);
    }
    if (dcb->fRtsControl != RTS_CONTROL_HANDSHAKE) {
        bool rts_on = dcb->fRtsControl != RTS_CONTROL_DISABLE;
        if (!modem_line(port->fd, rts_on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS)) {
            return fail_errno(errno);
        }
    }
    port->dcb = *dcb;
    port->dcb.DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS *timeouts) {
    platform_serial *port = as_serial(handle);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (timeouts == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
    platform_serial *port = as_serial(handle);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    bool rx = (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
    bool tx = (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0;
    if (!rx && !tx) {
        return TRUE;
    }
    if (tcflush(port->fd, rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH)) != 0) {
        if (errno == EIO) {
            return fail_unplugged();
        }
        return fail_errno(errno);
    }
    return TRUE;
}

// The read time-outs as the handheld defines them:
//  - interval MAXDWORD, multiplier 0, constant 0: return at once with what is there;
//  - interval and multiplier MAXDWORD, constant c: return at once with what is
//    there, else with the first byte that arrives, else with nothing after c ms;
//  - otherwise: wait up to multiplier x bytes + constant ms in all (0 and 0:
//    no limit) and, once a byte is in, at most interval ms for the next one.
BOOL platform_serial_read(HANDLE handle, void *buffer, DWORD to_read, DWORD *read_count) {
    platform_serial *port = as_serial(handle);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    const COMMTIMEOUTS &t = port->timeouts;
    bool at_once = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                   t.ReadTotalTimeoutConstant == 0;
    bool first_byte = t.ReadIntervalTimeout == MAXDWORD &&
                      t.ReadTotalTimeoutMultiplier == MAXDWORD && t.ReadTotalTimeoutConstant != 0 &&
                      t.ReadTotalTimeoutConstant != MAXDWORD;
    int64_t total = -1; // no limit
    if (first_byte) {
        total = t.ReadTotalTimeoutConstant;
    } else if (!at_once && (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)) {
        total = static_cast<int64_t>(t.ReadTotalTimeoutMultiplier) * to_read +
                t.ReadTotalTimeoutConstant;
    }
    bool interval = !first_byte && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    int64_t deadline = total >= 0 ? now_ms() + total : -1;

    auto *bytes = static_cast<uint8_t *>(buffer);
    DWORD got = 0;
    while (got < to_read) {
        ssize_t n = read(port->fd, bytes + got, to_read - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            if (first_byte || at_once) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || errno == EIO) {
            // Hand over what came before the hang-up; the next read fails.
            if (got > 0) {
                break;
            }
            return fail_unplugged();
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (got > 0) {
                break;
            }
            return fail_errno(errno);
        }
        if (at_once) {
            break;
        }

        int wait = -1;
        if (deadline >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0) {
                break;
            }
            wait = static_cast<int>(left);
        }
        if (interval && got > 0 && (wait < 0 || t.ReadIntervalTimeout < static_cast<DWORD>(wait))) {
            wait = static_cast<int>(t.ReadIntervalTimeout);
        }
        pollfd pfd = {port->fd, POLLIN, 0};
        int ready = poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return fail_errno(errno);
        }
        if (ready == 0) {
            break; // the total time, or the gap after the last byte, ran out
        }
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLIN)) {
            if (got > 0) {
                break;
            }
            return fail_unplugged();
        }
    }
    *read_count = got;
    return TRUE;
}

// The write time-outs as the handheld defines them: multiplier x bytes +
// constant ms in all, 0 and 0 for no limit. A write that runs out of time
// fails with ERROR_TIMEOUT, *written saying how much went out; else the call
// returns when every byte is out, or fails when the device is gone.
BOOL platform_serial_write(HANDLE handle, const void *buffer, DWORD to_write, DWORD *written) {
    platform_serial *port = as_serial(handle);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    const COMMTIMEOUTS &t = port->timeouts;
    int64_t total = static_cast<int64_t>(t.WriteTotalTimeoutMultiplier) * to_write +
                    t.WriteTotalTimeoutConstant;
    int64_t deadline = total > 0 ? now_ms() + total : -1;
    auto *bytes = static_cast<const uint8_t *>(buffer);
    DWORD put = 0;
    while (put < to_write) {
        ssize_t n = write(port->fd, bytes + put, to_write - put);
        if (n > 0) {
            put += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EIO || errno == EPIPE)) {
            *written = put;
            return fail_unplugged();
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *written = put;
            return fail_errno(errno);
        }
        int wait = -1;
        if (deadline >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0) {
                *written = put;
                return fail(ERROR_TIMEOUT);
            }
            wait = static_cast<int>(left);
        }
        pollfd pfd = {port->fd, POLLOUT, 0};
        int ready = poll(&pfd, 1, wait);
        if (ready < 0 && errno != EINTR) {
            *written = put;
            return fail_errno(errno);
        }
        if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            *written = put;
            return fail_unplugged();
        }
    }
    *written = put;
    return TRUE;
}
