// The frame codec: the CRC, frames on the wire, and the cutting of frames
// out of the receive buffer.
#include <gtest/gtest.h>

#include "pty_link.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

bytes filled(size_t count, uint8_t value) {
    return bytes(count, value);
}

TEST(s6000_crc, matches_the_catalogued_check_value_and_the_worked_frames) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(s6000_crc16(digits, sizeof(digits)), 0xD64E);
    bytes version = reader_hex("00 05 04 00 11");
    EXPECT_EQ(s6000_crc16(version.data(), 5), 0x8C66);
    bytes inventory = reader_hex("00 11 03 00 FE 00 00 00 02 12 34 56 78 80 00 00 01");
    EXPECT_EQ(s6000_crc16(inventory.data(), static_cast<uint32_t>(inventory.size())), 0xC37C);
    EXPECT_EQ(s6000_crc16(nullptr, 0), 0x0000); // 0xFFFF xor 0xFFFF
}

using s6000_wire = pty_link;

TEST_F(s6000_wire, requests_go_out_as_the_documented_frames) {
    ASSERT_EQ(s6000_request_version(link), 0u);
    EXPECT_EQ(reader_pty_read(&pty, 8, 2000), reader_hex("D5 00 05 04 00 11 8C 66"));
    ASSERT_EQ(s6000_request_inventory(link), 0u);
    EXPECT_EQ(reader_pty_read(&pty, 12, 2000), reader_hex("D5 00 09 03 00 FE 00 00 00 04 D6 7C"));
}

TEST_F(s6000_wire, largest_payload_fills_a_4096_byte_frame_and_one_more_is_refused) {
    bytes payload(S6000_MAX_PAYLOAD);
    for (size_t i = 0; i < payload.size(); i++) {
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_EQ(s6000_driver_write_frame(link, payload.data(), S6000_MAX_PAYLOAD), 0u);
    bytes wire = reader_pty_read(&pty, 4096, 5000);
    EXPECT_EQ(wire, reader_frame(payload));
    EXPECT_EQ(wire.size(), 4096u);

    payload.push_back(0);
    EXPECT_EQ(s6000_driver_write_frame(link, payload.data(), S6000_MAX_PAYLOAD + 1), 13u);
    EXPECT_TRUE(reader_pty_read(&pty, 1, 300).empty());
}

using s6000_extract = pty_link;

struct extract_case {
    const char *name;
    bytes received;
    bytes payload; // empty: no frame
    bytes left;    // what stays buffered, from the first byte on
};

const bytes VERSION_PAYLOAD = reader_hex("04 00 11");
const bytes VERSION_FRAME = reader_frame(VERSION_PAYLOAD);
const bytes REPLY_PAYLOAD = reader_hex("04 00 11 01 02 03 00");
const bytes REPLY_FRAME = reader_frame(REPLY_PAYLOAD);

bytes bad_crc(bytes frame) {
    frame.back() ^= 0x01;
    return frame;
}

bytes all_but_last(bytes frame) {
    frame.pop_back();
    return frame;
}

// A frame with a wrong CRC whose payload carries a good frame.
bytes hiding() {
    return bad_crc(reader_frame(cat({{0x01}, REPLY_FRAME, {0x02}})));
}

TEST_F(s6000_extract, cuts_frames_as_documented) {
    bytes outer = hiding();
    const extract_case cases[] = {
        {"empty buffer", {}, {}, {}},
        {"noise without a start byte", reader_hex("00 11 13 FF 7E"), {}, {}},
        {"start byte among the last four",
         reader_hex("01 02 D5 00 05 04"),
         {},
         reader_hex("D5 00 05 04")},
        {"lone start byte at the end", reader_hex("01 D5"), {}, reader_hex("D5")},
        {"noise before a frame",
         cat({reader_hex("00 D5 00 01"), VERSION_FRAME, {0x33}}),
         VERSION_PAYLOAD,
         {0x33}},
        {"length 4 is noise", cat({reader_hex("D5 00 04"), VERSION_FRAME}), VERSION_PAYLOAD, {}},
        {"length 0 is noise", cat({reader_hex("D5 00 00"), VERSION_FRAME}), VERSION_PAYLOAD, {}},
        {"length 4094 is noise", cat({reader_hex("D5 0F FE"), VERSION_FRAME}), VERSION_PAYLOAD, {}},
        {"length 4093 waits for the rest",
         cat({reader_hex("D5 0F FD"), VERSION_FRAME}),
         {},
         cat({reader_hex("D5 0F FD"), VERSION_FRAME})},
        {"partial frame waits", all_but_last(REPLY_FRAME), {}, all_but_last(REPLY_FRAME)},
        {"bad CRC loses only its start byte", outer, REPLY_PAYLOAD,
         bytes(outer.end() - 3, outer.end())},
        {"bad CRC alone is consumed", bad_crc(VERSION_FRAME), {}, {}},
        {"two frames: the first", cat({VERSION_FRAME, REPLY_FRAME}), VERSION_PAYLOAD, REPLY_FRAME},
        {"null bytes pass",
         reader_frame(reader_hex("03 00 00 00 00")),
         reader_hex("03 00 00 00 00"),
         {}},
    };
    for (const extract_case &c : cases) {
        SCOPED_TRACE(c.name);
        link->rx_count = 0;
        buffer(c.received);
        uint8_t payload[S6000_MAX_PAYLOAD];
        uint32_t length = 99;
        s6000_driver_extract_frame(link, payload, &length);
        EXPECT_EQ(bytes(payload, payload + length), c.payload);
        EXPECT_EQ(buffered(), c.left);
    }
}

TEST_F(s6000_extract, largest_frame_is_taken_when_it_fills_the_buffer) {
    bytes payload = filled(S6000_MAX_PAYLOAD, 0xA5);
    buffer(reader_frame(payload));
    ASSERT_EQ(link->rx_count, S6000_RX_SIZE);
    uint8_t out[S6000_MAX_PAYLOAD];
    uint32_t length = 0;
    s6000_driver_extract_frame(link, out, &length);
    EXPECT_EQ(bytes(out, out + length), payload);
    EXPECT_EQ(link->rx_count, 0u);
}

TEST_F(s6000_extract, a_frame_split_over_reads_is_returned_once_complete) {
    uint8_t out[S6000_MAX_PAYLOAD];
    uint32_t length = 0;
    for (size_t i = 0; i + 1 < REPLY_FRAME.size(); i++) {
        buffer({REPLY_FRAME[i]});
        s6000_driver_extract_frame(link, out, &length);
        ASSERT_EQ(length, 0u) << "after byte " << i;
    }
    buffer({REPLY_FRAME.back()});
    s6000_driver_extract_frame(link, out, &length);
    EXPECT_EQ(bytes(out, out + length), REPLY_PAYLOAD);
}

TEST_F(s6000_extract, purge_empties_the_buffer_even_with_a_partial_frame) {
    buffer(all_but_last(REPLY_FRAME));
    reader_pty_write(&pty, reader_hex("01 02 03"));
    ASSERT_EQ(s6000_driver_purge(link), 0u);
    EXPECT_EQ(link->rx_count, 0u);
    // The port's queue is gone too: the next read times out.
    reader_reply reply = {};
    EXPECT_EQ(s6000_read_reply(link, &reply), WAIT_TIMEOUT);
}

} // namespace
