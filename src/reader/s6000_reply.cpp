// The reader's two questions (firmware version, tags in the field) and the
// decoding of its replies: reads from the port until one frame is complete.
#include <cstring>

#include "platform/files.h"
#include "platform/kernel.h"
#include "reader/s6000.h"
#include "reader/s6000_error.h"

namespace {

constexpr uint8_t VERSION_REQUEST[] = {0x04, 0x00, 0x11};
constexpr uint8_t INVENTORY_REQUEST[] = {0x03, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x04};

constexpr uint8_t GROUP_VERSION = 4;
constexpr uint8_t GROUP_INVENTORY = 3;
constexpr uint8_t STATUS_NO_TAG = 6;
constexpr DWORD ERROR_MALFORMED = 7;

// A peer that sends bytes without pause and never a valid frame would keep
// the reader thread here, blind to the running flag. After a second of such
// bytes (counted from the first; a real reply takes a tenth of that at
// 19200 baud), or twice a full buffer of them, give up as if the port had been
// silent: the bytes stay buffered, and the thread's time-out rule decides
// whether to go on reading or to purge and start over.
constexpr DWORD NOISE_LIMIT_MS = 1000;
constexpr uint32_t NOISE_LIMIT_BYTES = 2 * S6000_RX_SIZE;

uint32_t read_u32(const uint8_t *bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

DWORD decode_version(const uint8_t *payload, uint32_t length, reader_reply *reply) {
    if (payload[0] != GROUP_VERSION || length < 7) {
        return ERROR_MALFORMED;
    }
    reply->major = payload[3];
    reply->minor = payload[4];
    reply->patch = payload[5];
    reply->engineering = payload[6];
    return 0;
}

DWORD decode_inventory(const uint8_t *payload, uint32_t length, reader_reply *reply) {
    if (payload[0] != GROUP_INVENTORY || length < 6) {
        return ERROR_MALFORMED;
    }
    if (payload[3] != 0) {
        if (payload[5] == STATUS_NO_TAG) {
            reply->count = 0;
            return 0;
        }
        // An error flag with status 0 claims a failure that is none; passing
        // 0 up would hand the thread a stale tag list as the new inventory.
        return payload[5] != 0 ? payload[5] : ERROR_MALFORMED;
    }
    if (length < 7) {
        return ERROR_MALFORMED;
    }
    uint32_t count = payload[6];
    if (count >= S6000_MAX_TAGS || length < 7 + 4 * count) {
        return ERROR_MALFORMED;
    }
    reply->count = count;
    for (uint32_t i = 0; i < count; i++) {
        reply->tags[i] = read_u32(payload + 7 + 4 * i);
    }
    return 0;
}

} // namespace

DWORD s6000_request_version(s6000_driver *link) {
    return s6000_driver_write_frame(link, VERSION_REQUEST, sizeof(VERSION_REQUEST));
}

DWORD s6000_request_inventory(s6000_driver *link) {
    return s6000_driver_write_frame(link, INVENTORY_REQUEST, sizeof(INVENTORY_REQUEST));
}

DWORD s6000_read_reply(s6000_driver *link, reader_reply *reply) {
    uint8_t payload[S6000_RX_SIZE];
    uint32_t length = 0;
    DWORD noise_since = 0;
    uint32_t noise = 0;

    for (;;) {
        s6000_driver_extract_frame(link, payload, &length);
        // A line that loops the kiosk's own bytes back (an RS-485 adapter
        // that echoes, a loopback plug) hands over the request just sent
        // ahead of the reply. No reply has a request's form (each would be
        // malformed), so it is passed over, not taken for a broken reply.
        if (length != 0 && length == link->sent_length &&
            memcmp(payload, link->sent, length) == 0) {
            continue;
        }
        if (length != 0) {
            break;
        }
        if (noise >= NOISE_LIMIT_BYTES ||
            (noise > 0 && GetTickCount() - noise_since >= NOISE_LIMIT_MS)) {
            return WAIT_TIMEOUT;
        }
        DWORD got = 0;
        if (!ReadFile(link->port, link->rx_buffer + link->rx_count, S6000_RX_SIZE - link->rx_count,
                      &got, nullptr)) {
            return s6000_last_error();
        }
        if (got == 0) {
            return WAIT_TIMEOUT;
        }
        if (noise == 0) {
            noise_since = GetTickCount();
        }
        link->rx_count += got;
        noise += got;
    }

    reply->command = payload[2];
    switch (reply->command) {
    case S6000_CMD_VERSION:
        return decode_version(payload, length, reply);
    case S6000_CMD_INVENTORY:
        return decode_inventory(payload, length, reply);
    default:
        return 0;
    }
}
