// A link opened as "COM1:" on a bare pseudo-terminal whose master end the
// test drives, under a private kiosk root.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../fixtures/reader_sim.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "reader/s6000.h"

// Writes far more to the port than a pseudo-terminal holds while nobody
// reads its other end. True when the write came back by itself, failing:
// its error and how much went out are in *error and *written. A write that
// does not come back within 15 s is freed by draining the other end, and
// false returned.
inline bool fill_until_stuck(HANDLE port, reader_pty *pty, DWORD *written, DWORD *error) {
    std::vector<uint8_t> lots(1 << 20, 0x55);
    std::atomic<bool> done{false};
    BOOL ok = TRUE;
    std::thread writer([&] {
        ok = WriteFile(port, lots.data(), static_cast<DWORD>(lots.size()), written, nullptr);
        *error = GetLastError();
        done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool came_back = done;
    while (!done)
        reader_pty_read(pty, lots.size(), 100);
    writer.join();
    return came_back && !ok;
}

class pty_link : public testing::Test {
  protected:
    void SetUp() override {
        root = reader_make_root();
        ASSERT_FALSE(root.empty());
        platform_set_root(root);
        ASSERT_TRUE(reader_pty_open(&pty, root));
        ASSERT_EQ(s6000_driver_alloc(u"COM1:", &link), 0u);
        ASSERT_NE(link, nullptr);
    }

    void TearDown() override {
        s6000_driver_free(link);
        reader_pty_close(&pty);
        reader_remove_root(root);
    }

    // Puts bytes into the receive buffer as if a read had brought them.
    void buffer(const std::vector<uint8_t> &bytes) {
        ASSERT_LE(link->rx_count + bytes.size(), S6000_RX_SIZE);
        std::copy(bytes.begin(), bytes.end(), link->rx_buffer + link->rx_count);
        link->rx_count += static_cast<uint32_t>(bytes.size());
    }

    std::vector<uint8_t> buffered() const {
        return std::vector<uint8_t>(link->rx_buffer, link->rx_buffer + link->rx_count);
    }

    std::string root;
    reader_pty pty;
    s6000_driver *link = nullptr;
};
