// The frame check: CRC-16 with polynomial 0x1021, initial value 0xFFFF, most
// significant bit first, final XOR 0xFFFF, one table look-up per byte.
#include <array>

#include "reader/s6000.h"

namespace {

constexpr std::array<uint16_t, 256> crc_table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i << 8;
        for (int bit = 0; bit < 8; bit++) {
            value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
        }
        table[i] = static_cast<uint16_t>(value);
    }
    return table;
}

constexpr std::array<uint16_t, 256> CRC_TABLE = crc_table();
static_assert(CRC_TABLE[1] == 0x1021);
static_assert(CRC_TABLE[255] == 0x1EF0);

} // namespace

uint16_t s6000_crc16(const uint8_t *bytes, uint32_t count) {
    uint16_t value = 0xFFFF;
    for (uint32_t i = 0; i < count; i++) {
        value = static_cast<uint16_t>((value << 8) ^ CRC_TABLE[((value >> 8) ^ bytes[i]) & 0xFF]);
    }
    return static_cast<uint16_t>(value ^ 0xFFFF);
}
