// Input devices: an event device read through libevdev and grabbed, so
// that its keys reach the kiosk alone; or a Unix stream socket carrying
// the kernel's event records, read as they come. The wait ends also on an
// event another thread sets, and keeps to the virtual clock under a test.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/handle.h"
#include "platform/input.h"
#include "platform/internal.h"
#include "platform/kernel.h"
#include "platform/seam.h"

namespace {

constexpr size_t RECORD = sizeof(input_event);
// Under the virtual clock a wait lasts this long (real time) at most, as a
// pause of another thread yields there.
constexpr int VIRTUAL_SLICE_MS = 2;

struct input_device {
    platform_handle_kind kind; // PLATFORM_HANDLE_INPUT
    int fd;
    libevdev *dev;           // an event device; null for a socket
    bool syncing;            // libevdev is replaying the state after dropped events
    uint8_t partial[RECORD]; // a socket's record read in part
    size_t partial_count;
};

input_device *as_device(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    auto *d = static_cast<input_device *>(h);
    return d->kind == PLATFORM_HANDLE_INPUT ? d : nullptr;
}

DWORD fail_with(DWORD error) {
    SetLastError(error);
    return error;
}

DWORD open_socket(const char *path, int *fd) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path)
        return fail_with(ERROR_BAD_ARGUMENTS);
    memcpy(address.sun_path, path, strlen(path));
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return platform_set_error_from_errno(errno);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        int err = errno;
        close(s);
        // A socket file that nobody listens on is a device that is not there.
        return err == ECONNREFUSED ? fail_with(ERROR_DEVICE_NOT_CONNECTED)
                                   : platform_set_error_from_errno(err);
    }
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    *fd = s;
    return 0;
}

DWORD open_event_device(const char *path, int *fd, libevdev **dev) {
    int f = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0)
        return platform_set_error_from_errno(errno);
    libevdev *d = nullptr;
    int rc = libevdev_new_from_fd(f, &d);
    // A device that types no digits and no Enter is no tag reader (a mouse,
    // the power button, another character device).
    if (rc < 0 || !libevdev_has_event_code(d, EV_KEY, KEY_ENTER) ||
        !libevdev_has_event_code(d, EV_KEY, KEY_1)) {
        if (d != nullptr)
            libevdev_free(d);
        close(f);
        return fail_with(rc == -ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BAD_FORMAT);
    }
    rc = libevdev_grab(d, LIBEVDEV_GRAB);
    if (rc < 0) {
        libevdev_free(d);
        close(f);
        return platform_set_error_from_errno(-rc);
    }
    *fd = f;
    *dev = d;
    return 0;
}

void add_key(input_key *keys, uint32_t *count, uint16_t code, int32_t value) {
    keys[*count] = {code, value};
    (*count)++;
}

DWORD read_event_device(input_device *d, input_key *keys, uint32_t max, uint32_t *count) {
    while (*count < max) {
        input_event ev = {};
        int rc = libevdev_next_event(
            d->dev, d->syncing ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL, &ev);
        if (rc == -EAGAIN) {
            if (!d->syncing)
                return 0;
            d->syncing = false;
            continue;
        }
        if (rc == LIBEVDEV_READ_STATUS_SYNC && !d->syncing) {
            // The kernel's buffer overflowed: keys are missing. The replay
            // that follows gives only what is held down now, no key typed.
            d->syncing = true;
            add_key(keys, count, INPUT_KEYS_DROPPED, 0);
            continue;
        }
        if (rc == -ENODEV)
            return fail_with(ERROR_DEVICE_NOT_CONNECTED);
        if (rc < 0)
            return platform_set_error_from_errno(-rc);
        if (ev.type == EV_KEY && !d->syncing)
            add_key(keys, count, ev.code, ev.value);
    }
    return 0;
}

DWORD read_socket(input_device *d, input_key *keys, uint32_t max, uint32_t *count) {
    uint8_t buffer[64 * RECORD];
    while (*count < max) {
        // Never more records than keys may still be told.
        size_t room = std::min(sizeof buffer, (max - *count) * RECORD) - d->partial_count;
        memcpy(buffer, d->partial, d->partial_count);
        ssize_t n = read(d->fd, buffer + d->partial_count, room);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        if (n < 0)
            return platform_set_error_from_errno(errno);
        // The other end went away: a reader unplugged.
        if (n == 0)
            return fail_with(ERROR_DEVICE_NOT_CONNECTED);
        size_t total = d->partial_count + static_cast<size_t>(n);
        size_t at = 0;
        for (; at + RECORD <= total; at += RECORD) {
            input_event ev;
            memcpy(&ev, buffer + at, RECORD);
            if (ev.type == EV_KEY)
                add_key(keys, count, ev.code, ev.value);
            else if (ev.type == EV_SYN && ev.code == SYN_DROPPED)
                add_key(keys, count, INPUT_KEYS_DROPPED, 0);
        }
        d->partial_count = total - at;
        memcpy(d->partial, buffer + at, d->partial_count);
    }
    return 0;
}

} // namespace

DWORD input_open(const char *path, HANDLE *device) {
    if (path == nullptr || device == nullptr)
        return fail_with(ERROR_INVALID_PARAMETER);
    if (fault_fails_with_last_error(FAULT_OPEN_INPUT))
        return GetLastError();
    struct stat info;
    if (stat(path, &info) != 0)
        return platform_set_error_from_errno(errno);
    int fd = -1;
    libevdev *dev = nullptr;
    DWORD err = ERROR_BAD_FORMAT;
    if (S_ISSOCK(info.st_mode))
        err = open_socket(path, &fd);
    else if (S_ISCHR(info.st_mode))
        err = open_event_device(path, &fd, &dev);
    else
        SetLastError(err);
    if (err != 0)
        return err;
    auto *d = static_cast<input_device *>(calloc(1, sizeof(input_device)));
    if (d == nullptr) {
        if (dev != nullptr)
            libevdev_free(dev);
        close(fd);
        return fail_with(ERROR_NOT_ENOUGH_MEMORY);
    }
    d->kind = PLATFORM_HANDLE_INPUT;
    d->fd = fd;
    d->dev = dev;
    *device = d;
    return 0;
}

DWORD input_wait(HANDLE device, HANDLE event, DWORD timeout_ms) {
    input_device *d = as_device(device);
    if (device != nullptr && d == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    int event_fd = -1;
    if (event != nullptr) {
        event_fd = platform_event_descriptor(event);
        if (event_fd < 0)
            return WAIT_FAILED;
    }
    int64_t deadline = platform_timer_now_ms() + timeout_ms;
    for (;;) {
        if (event != nullptr && platform_event_take(event))
            return WAIT_OBJECT_0 + 1;
        // What libevdev has read already no longer shows on the descriptor.
        if (d != nullptr && d->dev != nullptr && libevdev_has_event_pending(d->dev) > 0)
            return WAIT_OBJECT_0;
        int wait_ms = -1;
        if (timeout_ms != INFINITE) {
            int64_t left = deadline - platform_timer_now_ms();
            if (left <= 0)
                return WAIT_TIMEOUT;
            wait_ms = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
        }
        // The virtual clock moves only when the test moves it: the wait is
        // a short real while, as a pause of another thread is there, and
        // the caller looks at the clock again.
        bool slice = vclock_enabled();
        if (slice)
            wait_ms = VIRTUAL_SLICE_MS;
        pollfd fds[2] = {{d != nullptr ? d->fd : -1, POLLIN, 0}, {event_fd, POLLIN, 0}};
        int n = poll(fds, 2, wait_ms);
        if (n < 0 && errno != EINTR) {
            platform_set_error_from_errno(errno);
            return WAIT_FAILED;
        }
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            return WAIT_OBJECT_0;
        if (slice && (event == nullptr || !platform_event_take(event)))
            return WAIT_TIMEOUT;
        if (slice)
            return WAIT_OBJECT_0 + 1;
    }
}

DWORD input_read_keys(HANDLE device, input_key *keys, uint32_t max, uint32_t *count) {
    input_device *d = as_device(device);
    if (d == nullptr || keys == nullptr || count == nullptr)
        return fail_with(ERROR_INVALID_HANDLE);
    *count = 0;
    return d->dev != nullptr ? read_event_device(d, keys, max, count)
                             : read_socket(d, keys, max, count);
}

BOOL platform_input_close(HANDLE device) {
    input_device *d = as_device(device);
    if (d == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (d->dev != nullptr) {
        // Let go at once: the keyboard must not stay dead after the kiosk.
        libevdev_grab(d->dev, LIBEVDEV_UNGRAB);
        libevdev_free(d->dev);
    }
    close(d->fd);
    free(d);
    return TRUE;
}
