// Lines on standard error, where an operator or the service manager reads
// them. When standard error is the systemd journal's stream, each line starts
// with the priority the journal understands ("<3>" ... "<7>"), so that
// `journalctl -p warning` finds the failures; on a terminal, a pipe or a file
// the lines stay bare.
#pragma once

enum platform_priority : int {
    PLATFORM_ERR = 3,
    PLATFORM_WARNING = 4,
    PLATFORM_NOTICE = 5,
    PLATFORM_INFO = 6,
    PLATFORM_DEBUG = 7,
};

// Whether fd is the stream that JOURNAL_STREAM ("DEVICE:INODE", set by
// systemd for a service's output) names. A child that inherited the variable
// but writes elsewhere does not match.
bool platform_log_is_systemd(int fd);
// Writes one line (the newline is added) to standard error at once, with the
// priority in front when standard error is the journal.
void platform_log(platform_priority priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
