// Files and serial ports of the platform: exclusive open, raw bytes in both
// directions, the read and write time-outs, flow control, an unplugged
// device, a link that leads nowhere, and files under the kiosk's root.
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/kernel.h"
#include "pty_link.h"

namespace {

using bytes = std::vector<uint8_t>;
using serial_port = pty_link;

TEST_F(serial_port, every_byte_value_passes_both_ways) {
    bytes all(256);
    for (int i = 0; i < 256; i++) {
        all[i] = static_cast<uint8_t>(i);
    }
    reader_pty_write(&pty, all);
    bytes got;
    while (got.size() < all.size()) {
        uint8_t buffer[512];
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(link->port, buffer, sizeof(buffer), &n, nullptr));
        ASSERT_GT(n, 0u) << "timed out after " << got.size() << " bytes";
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, all);

    DWORD written = 0;
    ASSERT_TRUE(WriteFile(link->port, all.data(), 256, &written, nullptr));
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(reader_pty_read(&pty, 256, 3000), all);
}

TEST_F(serial_port, a_second_open_is_refused_until_the_first_is_closed) {
    s6000_driver *second = reinterpret_cast<s6000_driver *>(0x1);
    DWORD error = s6000_driver_alloc(u"COM1:", &second);
    EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) << error;
    EXPECT_EQ(second, reinterpret_cast<s6000_driver *>(0x1)) << "out link must stay untouched";

    s6000_driver_free(link);
    link = nullptr;
    ASSERT_EQ(s6000_driver_alloc(u"COM1:", &link), 0u);
}

TEST_F(serial_port, the_port_is_set_up_for_the_reader) {
    DCB dcb = {};
    ASSERT_TRUE(GetCommState(link->port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);
    EXPECT_EQ(dcb.fOutX, 0u) << "XON/XOFF would eat 0x11 and 0x13";
}

TEST_F(serial_port, a_silent_read_returns_nothing_after_about_a_second) {
    uint8_t buffer[16];
    DWORD n = 99;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReadFile(link->port, buffer, sizeof(buffer), &n, nullptr));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(n, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

// The other side reads nothing: the write comes back after its time-out
// with ERROR_TIMEOUT instead of waiting for good, and says truly how much
// went out.
TEST_F(serial_port, a_write_the_other_side_never_reads_times_out) {
    DWORD written = 0;
    DWORD error = 0;
    ASSERT_TRUE(fill_until_stuck(link->port, &pty, &written, &error)) << "the write never ended";
    EXPECT_EQ(error, ERROR_TIMEOUT);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 1u << 20);
    EXPECT_EQ(reader_pty_read(&pty, written, 5000).size(), written);
    EXPECT_TRUE(reader_pty_read(&pty, 1, 200).empty());
}

TEST_F(serial_port, a_read_returns_with_the_first_bytes_that_arrive) {
    reader_pty_write(&pty, {0x42});
    uint8_t buffer[16];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(link->port, buffer, sizeof(buffer), &n, nullptr));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(buffer[0], 0x42);
}

TEST_F(serial_port, an_unplugged_device_fails_every_read_at_once) {
    reader_pty_close(&pty);
    uint8_t buffer[16];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; i++) {
        DWORD n = 99;
        SetLastError(0);
        EXPECT_FALSE(ReadFile(link->port, buffer, sizeof(buffer), &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(n, 0u);
    }
    // Failing, not waiting out a time-out each time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(link->port, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

// A link that leads nowhere (the udev link of an unplugged reader) is the
// reader's device all the same: opening it fails with 2, and the fallback
// port is never opened in its place. Only a root without the link falls back.
TEST(serial_open, a_link_that_leads_nowhere_fails_and_never_falls_back) {
    std::string root = reader_make_root();
    platform_set_root(root);
    EXPECT_EQ(platform_serial_device(u"COM1:"), "/dev/ttyS0");
    ASSERT_EQ(symlink((root + "/nowhere").c_str(), (root + "/dev/com1").c_str()), 0);
    EXPECT_EQ(platform_serial_device(u"COM1:"), root + "/dev/com1");
    s6000_driver *link = reinterpret_cast<s6000_driver *>(0x1);
    EXPECT_EQ(s6000_driver_alloc(u"COM1:", &link), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(link, reinterpret_cast<s6000_driver *>(0x1)) << "out link must stay untouched";
    reader_remove_root(root);
}

// Hardware handshaking or XON/XOFF left on the port by another program is
// cleared: the reader uses neither, and CTS handshaking would hold writes.
TEST(serial_open, flow_control_left_on_the_port_is_cleared) {
    std::string root = reader_make_root();
    platform_set_root(root);
    reader_pty pty;
    ASSERT_TRUE(reader_pty_open(&pty, root));
    int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    tio.c_cflag |= CRTSCTS;
    tio.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    ASSERT_NE(tio.c_cflag & CRTSCTS, 0u) << "this pseudo-terminal keeps no CRTSCTS";

    s6000_driver *link = nullptr;
    ASSERT_EQ(s6000_driver_alloc(u"COM1:", &link), 0u);
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);
    DCB dcb = {};
    ASSERT_TRUE(GetCommState(link->port, &dcb));
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    s6000_driver_free(link);
    close(fd);
    reader_pty_close(&pty);
    reader_remove_root(root);
}

TEST(files, open_read_and_close_a_file_under_the_root) {
    std::string root = reader_make_root();
    platform_set_root(root);
    mkdir((root + "/Images").c_str(), 0755);
    std::ofstream(root + "/Images/x.tga", std::ios::binary) << std::string("\x00\x01\x02xyz", 6);

    HANDLE file = CreateFileW(u"\\Images\\x.tga", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[16];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), std::string("\x00\x01\x02xyz", 6));
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(CloseHandle(file));

    struct named_failure {
        const char16_t *path;
        DWORD error;
    };
    const named_failure failures[] = {
        {u"\\Images\\missing.tga", ERROR_FILE_NOT_FOUND},
        {u"\\Images", ERROR_ACCESS_DENIED},
    };
    for (const named_failure &f : failures) {
        SetLastError(0);
        EXPECT_EQ(CreateFileW(f.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), f.error);
    }
    reader_remove_root(root);
}

} // namespace
