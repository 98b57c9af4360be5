// A link opened as "COM1:" on a bare pseudo-terminal whose master end the
// test drives, under a private kiosk root.
#pragma once

#include <gtest/gtest.h>

#include "../fixtures/reader_sim.h"
#include "platform/seam.h"
#include "reader/s6000.h"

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
