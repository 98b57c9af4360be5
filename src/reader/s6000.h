// The tag reader's serial link and frame codec, its two commands and their
// replies, and the polling thread that turns inventories into arrivals and
// departures.
#pragma once

#include <cstdint>

#include "platform/win_types.h"
#include "platform/window.h"

constexpr uint32_t S6000_RX_SIZE = 4096;
constexpr uint32_t S6000_MAX_PAYLOAD = 4091;
constexpr uint32_t S6000_MAX_TAGS = 50;

// The last request is kept to tell it from a reply on a line that echoes.
constexpr uint32_t S6000_SENT_KEPT = 16;

struct s6000_driver {
    HANDLE port;                      // the open port; null when none is held
    uint8_t rx_buffer[S6000_RX_SIZE]; // received, not yet consumed, from the first byte on
    uint32_t rx_count;                // bytes held in rx_buffer
    uint8_t sent[S6000_SENT_KEPT];    // payload of the last request written
    uint32_t sent_length;             // its length; 0 when none is kept
};

DWORD s6000_driver_alloc(LPCWSTR port_name, s6000_driver **out);
void s6000_driver_free(s6000_driver *link);
DWORD s6000_driver_write_frame(s6000_driver *link, const uint8_t *payload, uint32_t length);
void s6000_driver_extract_frame(s6000_driver *link, uint8_t *payload, uint32_t *length);
DWORD s6000_driver_purge(s6000_driver *link);
uint16_t s6000_crc16(const uint8_t *bytes, uint32_t count);

struct reader_reply {
    uint32_t command;
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
    uint32_t engineering;
    uint32_t count;
    uint32_t tags[S6000_MAX_TAGS];
};

constexpr uint32_t S6000_CMD_VERSION = 0x11;
constexpr uint32_t S6000_CMD_INVENTORY = 0xFE;

DWORD s6000_request_version(s6000_driver *link);
DWORD s6000_request_inventory(s6000_driver *link);
DWORD s6000_read_reply(s6000_driver *link, reader_reply *reply);

enum reader_state {
    READER_SEND_VERSION = 0,
    READER_AWAIT_VERSION = 1,
    READER_SEND_INVENTORY = 2,
    READER_AWAIT_INVENTORY = 3,
    READER_RECOVER = 4,
};

DWORD reader_thread(LPVOID link);
DWORD reader_update_tags(uint32_t *previous, uint32_t *previous_count, const reader_reply *reply);
// How long a reader that has never answered since the thread began is
// waited for before the thread ends with 258 (WAIT_TIMEOUT). Three minutes;
// tests lower it.
extern DWORD reader_answer_limit_ms;
