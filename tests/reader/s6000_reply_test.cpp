// The reader's replies as they come off the port: decoding, malformed and
// short replies, time-outs, replies that arrive together, and a peer that
// never stops sending noise.
#include <atomic>
#include <chrono>
#include <thread>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "pty_link.h"

namespace {

using bytes = std::vector<uint8_t>;
using s6000_reply = pty_link;

bytes inventory_payload(uint32_t count, uint32_t first_tag) {
    bytes p = {0x03, 0x00, 0xFE, 0x00, 0x00, 0x00, static_cast<uint8_t>(count)};
    for (uint32_t i = 0; i < count; i++) {
        uint32_t tag = first_tag + i;
        p.insert(p.end(), {static_cast<uint8_t>(tag >> 24), static_cast<uint8_t>(tag >> 16),
                           static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)});
    }
    return p;
}

reader_reply untouched() {
    reader_reply reply;
    memset(&reply, 0xEE, sizeof(reply));
    return reply;
}

TEST_F(s6000_reply, decodes_the_worked_version_reply) {
    reader_pty_write(&pty, reader_hex("D5 00 09 04 00 11 01 02 03 00 9C CE"));
    reader_reply reply = untouched();
    ASSERT_EQ(s6000_read_reply(link, &reply), 0u);
    EXPECT_EQ(reply.command, 0x11u);
    EXPECT_EQ(reply.major, 1u);
    EXPECT_EQ(reply.minor, 2u);
    EXPECT_EQ(reply.patch, 3u);
    EXPECT_EQ(reply.engineering, 0u);
}

TEST_F(s6000_reply, decodes_the_worked_inventory_reply_without_sign_extension) {
    reader_pty_write(&pty,
                     reader_hex("D5 00 11 03 00 FE 00 00 00 02 12 34 56 78 80 00 00 01 C3 7C"));
    reader_reply reply = untouched();
    ASSERT_EQ(s6000_read_reply(link, &reply), 0u);
    EXPECT_EQ(reply.command, 0xFEu);
    ASSERT_EQ(reply.count, 2u);
    EXPECT_EQ(reply.tags[0], 0x12345678u);
    EXPECT_EQ(reply.tags[1], 2147483649u);
}

struct reply_case {
    const char *name;
    bytes payload;
    DWORD result;
    uint32_t count; // checked when the result is 0 and the reply an inventory
};

TEST_F(s6000_reply, decodes_or_rejects_each_kind_of_reply) {
    const reply_case cases[] = {
        {"49 tags", inventory_payload(49, 0xA0000000), 0, 49},
        {"50 tags are malformed", inventory_payload(50, 1), 7, 0},
        {"count 0", inventory_payload(0, 0), 0, 0},
        {"error flag with status 6 is an empty field", reader_hex("03 00 FE 01 00 06"), 0, 0},
        {"error flag with status 2 is passed up", reader_hex("03 00 FE 01 00 02"), 2, 0},
        {"error flag with status 255", reader_hex("03 00 FE 80 00 FF"), 255, 0},
        {"error flag with status 0 is malformed", reader_hex("03 00 FE 01 00 00"), 7, 0},
        {"version reply in group 3", reader_hex("03 00 11 01 02 03 00"), 7, 0},
        {"inventory reply in group 4", reader_hex("04 00 FE 00 00 00 00"), 7, 0},
        {"version reply of 6 bytes", reader_hex("04 00 11 01 02 03"), 7, 0},
        {"inventory of 2 tags carrying one", reader_hex("03 00 FE 00 00 00 02 00 00 00 01"), 7, 0},
        {"inventory of one tag cut short", reader_hex("03 00 FE 00 00 00 01 00 00 00"), 7, 0},
        {"inventory with the count missing", reader_hex("03 00 FE 00 00 00"), 7, 0},
        {"error flag with the status missing", reader_hex("03 00 FE 01 00"), 7, 0},
    };
    for (const reply_case &c : cases) {
        SCOPED_TRACE(c.name);
        reader_pty_write(&pty, reader_frame(c.payload));
        reader_reply reply = untouched();
        ASSERT_EQ(s6000_read_reply(link, &reply), c.result);
        // Accepted or not, the frame is consumed.
        EXPECT_EQ(link->rx_count, 0u);
        if (c.result == 0) {
            ASSERT_EQ(reply.count, c.count);
            for (uint32_t i = 0; i < c.count; i++) {
                EXPECT_EQ(reply.tags[i], 0xA0000000u + i);
            }
        }
    }
}

TEST_F(s6000_reply, another_command_sets_only_the_command) {
    reader_pty_write(&pty, reader_frame(reader_hex("04 00 12 09 09 09 09")));
    reader_reply reply = untouched();
    ASSERT_EQ(s6000_read_reply(link, &reply), 0u);
    EXPECT_EQ(reply.command, 0x12u);
    EXPECT_EQ(reply.major, 0xEEEEEEEEu);
    EXPECT_EQ(reply.count, 0xEEEEEEEEu);
}

TEST_F(s6000_reply, engineering_firmware_is_any_non_zero_kind) {
    reader_pty_write(&pty, reader_frame(reader_hex("04 00 11 07 08 09 5A FF")));
    reader_reply reply = untouched();
    ASSERT_EQ(s6000_read_reply(link, &reply), 0u);
    EXPECT_EQ(reply.major, 7u);
    EXPECT_EQ(reply.engineering, 0x5Au);
}

TEST_F(s6000_reply, the_second_of_two_replies_comes_from_the_buffer) {
    bytes both = reader_frame(reader_hex("04 00 11 01 02 03 00"));
    bytes second = reader_frame(inventory_payload(1, 0xA0000000));
    both.insert(both.end(), second.begin(), second.end());
    reader_pty_write(&pty, both);
    // Let both arrive before the first read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader_reply reply = untouched();
    ASSERT_EQ(s6000_read_reply(link, &reply), 0u);
    EXPECT_EQ(reply.command, 0x11u);
    ASSERT_GT(link->rx_count, 0u);
    // With the reader unplugged, only a reply that needs no read can succeed.
    reader_pty_close(&pty);
    ASSERT_EQ(s6000_read_reply(link, &reply), 0u);
    EXPECT_EQ(reply.command, 0xFEu);
    EXPECT_EQ(reply.count, 1u);
}

TEST_F(s6000_reply, a_silent_port_times_out_and_keeps_the_partial_frame) {
    bytes frame = reader_frame(reader_hex("04 00 11 01 02 03 00"));
    reader_pty_write(&pty, bytes(frame.begin(), frame.begin() + 5));
    reader_reply reply = untouched();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s6000_read_reply(link, &reply), WAIT_TIMEOUT);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(link->rx_count, 5u);

    reader_pty_write(&pty, bytes(frame.begin() + 5, frame.end()));
    ASSERT_EQ(s6000_read_reply(link, &reply), 0u);
    EXPECT_EQ(reply.patch, 3u);
}

TEST_F(s6000_reply, a_malformed_reply_is_consumed_and_the_next_one_read) {
    bytes two = reader_frame(reader_hex("03 00 11 01 02 03 00"));
    bytes good = reader_frame(reader_hex("04 00 11 01 02 03 00"));
    two.insert(two.end(), good.begin(), good.end());
    reader_pty_write(&pty, two);
    reader_reply reply = untouched();
    EXPECT_EQ(s6000_read_reply(link, &reply), 7u);
    EXPECT_EQ(s6000_read_reply(link, &reply), 0u);
    EXPECT_EQ(reply.minor, 2u);
}

// A peer that never pauses and never sends a frame: in a flood (the byte
// bound) or a trickle faster than the read time-out (the time bound).
TEST_F(s6000_reply, endless_noise_gives_up_like_a_time_out) {
    struct pace {
        const char *name;
        size_t chunk;
        int pause_ms;
    };
    for (const pace &p : {pace{"flood", 512, 0}, pace{"trickle", 1, 50}}) {
        SCOPED_TRACE(p.name);
        std::atomic<bool> stop{false};
        std::thread noise([this, &stop, p] {
            bytes chunk(p.chunk, 0x55);
            while (!stop) {
                if (write(pty.master, chunk.data(), chunk.size()) < 0 || p.pause_ms > 0) {
                    pollfd pfd = {pty.master, POLLOUT, 0};
                    poll(&pfd, 1, p.pause_ms > 0 ? p.pause_ms : 10);
                    if (p.pause_ms > 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(p.pause_ms));
                    }
                }
            }
        });
        reader_reply reply = untouched();
        auto start = std::chrono::steady_clock::now();
        DWORD result = s6000_read_reply(link, &reply);
        auto waited = std::chrono::steady_clock::now() - start;
        stop = true;
        noise.join();
        EXPECT_EQ(result, WAIT_TIMEOUT);
        EXPECT_LT(waited, std::chrono::seconds(10));
        ASSERT_EQ(s6000_driver_purge(link), 0u);
    }
}

TEST_F(s6000_reply, an_unplugged_reader_fails_the_read) {
    reader_pty_close(&pty);
    reader_reply reply = untouched();
    EXPECT_EQ(s6000_read_reply(link, &reply), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(s6000_read_reply(link, &reply), ERROR_DEVICE_NOT_CONNECTED);
}

} // namespace
