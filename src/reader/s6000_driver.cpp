// The reader's serial link: opening and configuring the port, writing one
// frame around a payload, cutting complete frames with a matching CRC out of
// the receive buffer, and discarding everything pending.
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/files.h"
#include "reader/s6000.h"
#include "reader/s6000_error.h"

namespace {

constexpr uint8_t FRAME_START = 0xD5;
constexpr uint32_t FRAME_MIN = 8; // length 5: a payload of at least 3 bytes
constexpr DWORD PURGE_ALL = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD READ_TIMEOUT_MS = 1000;
// A frame takes a few milliseconds at 19200 baud; a write that has not gone
// out after a second never will (a line held by flow control, a peer that
// reads nothing), and must not hold the reader thread for good.
constexpr DWORD WRITE_TIMEOUT_MS = 1000;

DWORD configure_port(HANDLE port) {
    DCB dcb;
    memset(&dcb, 0, sizeof(dcb));
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(port, &dcb)) {
        return s6000_last_error();
    }
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 19200;
    dcb.fBinary = 1;
    dcb.fParity = 1; // checking enabled, but there is no parity bit to check
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // The reader uses no flow control. A port left with CTS or DSR
    // handshaking by an earlier program would hold every write while the
    // line is low, and XON/XOFF would take 0x11 and 0x13 out of the frames.
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(port, &dcb)) {
        return s6000_last_error();
    }

    // Return at once with what is there, else with the first byte that
    // arrives, else with nothing after a second of silence. A write fails
    // with ERROR_TIMEOUT when it is not out within its second.
    COMMTIMEOUTS timeouts;
    memset(&timeouts, 0, sizeof(timeouts));
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = READ_TIMEOUT_MS;
    timeouts.WriteTotalTimeoutConstant = WRITE_TIMEOUT_MS;
    if (!SetCommTimeouts(port, &timeouts)) {
        return s6000_last_error();
    }
    if (!PurgeComm(port, PURGE_ALL)) {
        return s6000_last_error();
    }
    return 0;
}

} // namespace

DWORD s6000_driver_alloc(LPCWSTR port_name, s6000_driver **out) {
    auto *link = static_cast<s6000_driver *>(platform_malloc(sizeof(s6000_driver)));
    if (link == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    memset(link, 0, sizeof(*link));

    HANDLE port =
        CreateFileW(port_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE || port == nullptr) {
        DWORD error = s6000_last_error();
        s6000_driver_free(link);
        return error;
    }
    link->port = port;

    DWORD error = configure_port(port);
    if (error != 0) {
        s6000_driver_free(link);
        return error;
    }
    *out = link;
    return 0;
}

void s6000_driver_free(s6000_driver *link) {
    if (link == nullptr) {
        return;
    }
    if (link->port != nullptr) {
        CloseHandle(link->port);
    }
    free(link);
}

DWORD s6000_driver_write_frame(s6000_driver *link, const uint8_t *payload, uint32_t length) {
    if (length > S6000_MAX_PAYLOAD) {
        return ERROR_INVALID_DATA;
    }
    uint8_t frame[S6000_RX_SIZE];
    uint32_t field = length + 2;
    frame[0] = FRAME_START;
    frame[1] = static_cast<uint8_t>(field >> 8);
    frame[2] = static_cast<uint8_t>(field);
    if (length > 0) {
        memcpy(frame + 3, payload, length);
    }
    uint16_t crc = s6000_crc16(frame + 1, field);
    frame[3 + length] = static_cast<uint8_t>(crc >> 8);
    frame[4 + length] = static_cast<uint8_t>(crc);

    link->sent_length = length <= S6000_SENT_KEPT ? length : 0;
    if (link->sent_length > 0) {
        memcpy(link->sent, payload, length);
    }

    uint32_t total = length + 5;
    uint32_t sent = 0;
    while (sent < total) {
        DWORD written = 0;
        if (!WriteFile(link->port, frame + sent, total - sent, &written, nullptr)) {
            return s6000_last_error();
        }
        // A port that takes nothing without failing would spin here for ever.
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        sent += written;
    }
    return 0;
}

void s6000_driver_extract_frame(s6000_driver *link, uint8_t *payload, uint32_t *length) {
    const uint8_t *buffer = link->rx_buffer;
    uint32_t end = link->rx_count;
    uint32_t pos = 0;
    *length = 0;

    while (pos < end) {
        if (buffer[pos] != FRAME_START) {
            pos++;
            continue;
        }
        if (end - pos < 5) {
            break; // too short to tell: keep from this start byte on
        }
        uint32_t field = (static_cast<uint32_t>(buffer[pos + 1]) << 8) | buffer[pos + 2];
        if (field + 3 < FRAME_MIN || field + 3 > S6000_RX_SIZE) {
            pos++;
            continue;
        }
        if (end - pos < field + 3) {
            break; // a partial frame waits for the rest
        }
        uint16_t expected =
            static_cast<uint16_t>((buffer[pos + 1 + field] << 8) | buffer[pos + 2 + field]);
        if (s6000_crc16(buffer + pos + 1, field) != expected) {
            pos++; // only the start byte: a real frame may begin inside this one
            continue;
        }
        memcpy(payload, buffer + pos + 3, field - 2);
        *length = field - 2;
        pos += field + 3;
        break;
    }

    link->rx_count = end - pos;
    if (pos > 0 && link->rx_count > 0) {
        memmove(link->rx_buffer, link->rx_buffer + pos, link->rx_count);
    }
}

DWORD s6000_driver_purge(s6000_driver *link) {
    if (!PurgeComm(link->port, PURGE_ALL)) {
        return s6000_last_error();
    }
    link->rx_count = 0;
    return 0;
}
