// The PC/SC calls of the reader's back end on pcsc-lite, each a thin turn of
// the library's types into fixed-width ones.
#include <cstring>
#include <winscard.h>

#include "reader/pcsc_calls.h"

namespace {

constexpr const char *PNP = "\\\\?PnP?\\Notification";

static_assert(SCARD_E_NO_SERVICE == PCSC_E_NO_SERVICE && SCARD_E_TIMEOUT == PCSC_E_TIMEOUT &&
                  SCARD_W_REMOVED_CARD == PCSC_W_REMOVED_CARD &&
                  SCARD_STATE_PRESENT == PCSC_STATE_PRESENT &&
                  SCARD_STATE_EMPTY == PCSC_STATE_EMPTY &&
                  SCARD_STATE_UNKNOWN == PCSC_STATE_UNKNOWN,
              "the library numbers its results and states as PC/SC does");

uint32_t code(LONG rv) {
    return static_cast<uint32_t>(rv);
}

} // namespace

uint32_t pcsc_establish(uint64_t *context) {
    SCARDCONTEXT c = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &c);
    *context = static_cast<uint64_t>(c);
    return code(rv);
}

void pcsc_release(uint64_t context) {
    SCardReleaseContext(static_cast<SCARDCONTEXT>(context));
}

uint32_t pcsc_list_readers(uint64_t context, char *names, size_t *length) {
    DWORD n = static_cast<DWORD>(*length);
    LONG rv = SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, names, &n);
    *length = n;
    return code(rv);
}

uint32_t pcsc_wait(uint64_t context, uint32_t timeout_ms, const char *reader,
                   uint32_t *reader_state, uint32_t *pnp_state) {
    SCARD_READERSTATE states[1];
    memset(states, 0, sizeof states);
    states[0].szReader = reader != nullptr ? reader : PNP;
    states[0].dwCurrentState = reader != nullptr ? *reader_state : *pnp_state;
    LONG rv = SCardGetStatusChange(static_cast<SCARDCONTEXT>(context), timeout_ms, states, 1);
    if (rv == SCARD_S_SUCCESS) {
        uint32_t now = static_cast<uint32_t>(states[0].dwEventState) & ~SCARD_STATE_CHANGED;
        *(reader != nullptr ? reader_state : pnp_state) = now;
    }
    return code(rv);
}

uint32_t pcsc_read_uid(uint64_t context, const char *reader, uint8_t *data, size_t *length,
                       uint16_t *status_word) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    LONG rv = SCardConnect(static_cast<SCARDCONTEXT>(context), reader, SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv != SCARD_S_SUCCESS)
        return code(rv);
    static const BYTE GET_DATA_UID[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    BYTE answer[258];
    DWORD answered = sizeof answer;
    rv = SCardTransmit(card, protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1,
                       GET_DATA_UID, sizeof GET_DATA_UID, nullptr, answer, &answered);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (rv != SCARD_S_SUCCESS)
        return code(rv);
    size_t room = *length;
    *length = 0;
    *status_word = 0;
    if (answered < 2)
        return PCSC_OK; // no status word: no UID
    *status_word = static_cast<uint16_t>((answer[answered - 2] << 8) | answer[answered - 1]);
    size_t n = answered - 2;
    memcpy(data, answer, n < room ? n : room);
    // The whole length, also beyond the room: the caller tells a UID too long.
    *length = n;
    return PCSC_OK;
}
