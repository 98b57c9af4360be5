// Fuzzes the tag reader's frame extraction and reply decoding with whatever
// arrives on the serial line. The bytes are fed in pieces, as reads would
// deliver them; with no port, a reply that needs more bytes ends the input.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "reader/s6000.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the piece size, so that frames straddle pieces.
    size_t piece = 1 + data[0] % 64;
    data++;
    size--;

    static s6000_driver link;
    link.port = nullptr;
    link.rx_count = 0;
    size_t pos = 0;
    while (pos < size) {
        size_t n = std::min({piece, size - pos, size_t{S6000_RX_SIZE - link.rx_count}});
        memcpy(link.rx_buffer + link.rx_count, data + pos, n);
        link.rx_count += static_cast<uint32_t>(n);
        pos += n;

        // Alternate the two consumers: the bare extraction and the decoding
        // that the reader thread uses.
        if (pos % 2 == 0) {
            uint8_t payload[S6000_RX_SIZE];
            uint32_t length = 0;
            do {
                s6000_driver_extract_frame(&link, payload, &length);
            } while (length != 0);
        } else {
            reader_reply reply;
            while (s6000_read_reply(&link, &reply) == 0) {
            }
        }
        if (link.rx_count >= S6000_RX_SIZE)
            link.rx_count = 0; // a full buffer of noise: as a purge would
    }
    return 0;
}
