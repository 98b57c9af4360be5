// Whether standard error is systemd's journal: JOURNAL_STREAM must name the very
// stream, by device and inode; anything else leaves the lines bare.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"

namespace {

struct stream_case {
    const char *name;
    // JOURNAL_STREAM from the pipe's device and inode; null unsets it.
    std::string (*value)(const struct stat &st);
    bool systemd;
};

void PrintTo(const stream_case &c, std::ostream *os) {
    *os << c.name;
}

std::string ids(unsigned long long device, unsigned long long inode) {
    return std::to_string(device) + ":" + std::to_string(inode);
}

const stream_case STREAM_CASES[] = {
    {"the_stream_itself", [](const struct stat &st) { return ids(st.st_dev, st.st_ino); }, true},
    {"another_inode", [](const struct stat &st) { return ids(st.st_dev, st.st_ino + 1); }, false},
    {"another_device", [](const struct stat &st) { return ids(st.st_dev + 1, st.st_ino); }, false},
    {"trailing_text", [](const struct stat &st) { return ids(st.st_dev, st.st_ino) + "x"; }, false},
    {"no_colon", [](const struct stat &) { return std::string("12345"); }, false},
    {"empty", [](const struct stat &) { return std::string(); }, false},
    {"unset", nullptr, false},
};

class systemd_stream : public ::testing::TestWithParam<stream_case> {};

TEST_P(systemd_stream, names_the_stream_by_device_and_inode) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct stat st;
    ASSERT_EQ(fstat(fds[1], &st), 0);
    if (GetParam().value != nullptr)
        setenv("JOURNAL_STREAM", GetParam().value(st).c_str(), 1);
    else
        unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(platform_log_is_systemd(fds[1]), GetParam().systemd);
    unsetenv("JOURNAL_STREAM");
    close(fds[0]);
    close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(values, systemd_stream, ::testing::ValuesIn(STREAM_CASES),
                         [](const ::testing::TestParamInfo<stream_case> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
