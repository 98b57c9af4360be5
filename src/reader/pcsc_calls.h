// Inside the reader only: the few PC/SC calls its back end makes, in
// fixed-width types. The library's header and the platform's cannot meet in
// one file (both name DWORD, LONG and BOOL, each its own way), so only
// pcsc_calls.cpp sees the library's.
#pragma once

#include <cstddef>
#include <cstdint>

// The library's results, as PC/SC numbers them (Windows' SCARD_ codes).
constexpr uint32_t PCSC_OK = 0;
constexpr uint32_t PCSC_E_INVALID_HANDLE = 0x80100003;
constexpr uint32_t PCSC_E_UNKNOWN_READER = 0x80100009;
constexpr uint32_t PCSC_E_TIMEOUT = 0x8010000A;
constexpr uint32_t PCSC_E_NO_SMARTCARD = 0x8010000C;
constexpr uint32_t PCSC_F_COMM_ERROR = 0x80100013;
constexpr uint32_t PCSC_E_READER_UNAVAILABLE = 0x80100017;
constexpr uint32_t PCSC_E_NO_SERVICE = 0x8010001D;
constexpr uint32_t PCSC_E_SERVICE_STOPPED = 0x8010001E;
constexpr uint32_t PCSC_E_NO_READERS_AVAILABLE = 0x8010002E;
constexpr uint32_t PCSC_W_REMOVED_CARD = 0x80100069;

// A reader's state bits; the high 16 bits count the cards' comings and goings.
constexpr uint32_t PCSC_STATE_UNAWARE = 0x0000;
constexpr uint32_t PCSC_STATE_IGNORE = 0x0001;
constexpr uint32_t PCSC_STATE_CHANGED = 0x0002;
constexpr uint32_t PCSC_STATE_UNKNOWN = 0x0004;
constexpr uint32_t PCSC_STATE_UNAVAILABLE = 0x0008;
constexpr uint32_t PCSC_STATE_EMPTY = 0x0010;
constexpr uint32_t PCSC_STATE_PRESENT = 0x0020;

uint32_t pcsc_establish(uint64_t *context);
void pcsc_release(uint64_t context);
// The readers' names, each terminated, an empty name after the last.
uint32_t pcsc_list_readers(uint64_t context, char *names, size_t *length);
// Waits up to timeout_ms for the reader's state to differ from *reader_state
// (reader null: for a reader to come or go, *pnp_state); the new state comes
// back in the same place.
uint32_t pcsc_wait(uint64_t context, uint32_t timeout_ms, const char *reader,
                   uint32_t *reader_state, uint32_t *pnp_state);
// Connects to the card on the reader, asks it for its UID (GET DATA,
// FF CA 00 00 00) and leaves it: the data and the status word it answered.
// *length is the room in data on the way in, the data's whole length on the
// way out (more than the room: only the room was copied).
uint32_t pcsc_read_uid(uint64_t context, const char *reader, uint8_t *data, size_t *length,
                       uint16_t *status_word);
