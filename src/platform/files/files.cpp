// The handheld's file calls: CreateFileW on the kiosk's root and on serial
// devices, and ReadFile, WriteFile and CloseHandle for every handle kind.
// Serial devices are handed to serial.cpp.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/files/serial_private.h"

namespace {

// Opens, reads, writes and closes handles, choosing the backend by the kind stored at the start of
// the handle's object. CreateFileW first tries the name as a serial port, otherwise maps it under
// the root and passes it to file_open. ReadFile and WriteFile check their arguments, zero the
// count, then dispatch to the descriptor loops here or to the serial code. CloseHandle also ends
// thread and event handles. platform_read_small_file stands apart: it makes no handle and reads a
// whole file in one call.
struct platform_file {
    platform_handle_kind kind; // PLATFORM_HANDLE_FILE
    int fd;                    // the open file
};

// Dereferences the handle, so valid() must have passed first and the handle must not have been
// closed. The cast relies on kind being the first member, as it is in platform_file.
platform_handle_kind kind_of(HANDLE handle) {
    return static_cast<platform_handle *>(handle)->kind;
}

bool valid(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The returned object owns the descriptor until CloseHandle; each failure after open() closes it
// here, since the caller gets no handle to close.
HANDLE file_open(const std::string &path, DWORD access) {
    int flags = O_CLOEXEC | platform_open_access(access);
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        platform_set_error_from_errno(errno);
        return INVALID_HANDLE_VALUE;
    }
    // A directory opens on Linux but is no file to read, as on the handheld.
    struct stat info;
    // A failed fstat is reported as access denied too, not by its own errno.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto *file = static_cast<platform_file *>(malloc(sizeof(platform_file)));
    if (file == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    file->kind = PLATFORM_HANDLE_FILE;
    file->fd = fd;
    return file;
}

BOOL file_read(platform_file *file, void *buffer, DWORD to_read, DWORD *read_count) {
    DWORD got = 0;
    while (got < to_read) {
        // Each pass asks for the remainder at the matching offset: with 100 bytes wanted and 60
        // received, it reads 40 more at buffer + 60.
        ssize_t n = read(file->fd, static_cast<char *>(buffer) + got, to_read - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            platform_set_error_from_errno(errno);
            // The count keeps the 0 that ReadFile stored, even if earlier passes already filled
            // part of the buffer.
            return FALSE;
        }
        if (n == 0) {
            break; // end of file: a short read, not an error
        }
        got += static_cast<DWORD>(n);
    }
    *read_count = got;
    return TRUE;
}

// Repeats until every byte is out, since write() may accept only part. The count is stored only at
// the end, so after a failure it still reads 0 although some bytes may have reached the file.
BOOL file_write(platform_file *file, const void *buffer, DWORD to_write, DWORD *written) {
    DWORD put = 0;
    while (put < to_write) {
        ssize_t n = write(file->fd, static_cast<const char *>(buffer) + put, to_write - put);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            platform_set_error_from_errno(errno);
            return FALSE;
        }
        put += static_cast<DWORD>(n);
    }
    *written = put;
    return TRUE;
}

} // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void *security, DWORD disposition,
                   DWORD attributes, HANDLE template_file) {
    (void)security;
    (void)attributes;
    (void)template_file;
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The system only ever opens what is already there.
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // Must come before path mapping: a name such as "COM1:" would otherwise become an ordinary
    // file under the root. An empty result means the name is no serial port.
    std::string device = platform_serial_device(name);
    if (!device.empty()) {
        if (fault_fails_with_last_error(FAULT_OPEN_SERIAL))
            return INVALID_HANDLE_VALUE;
        return platform_serial_open(device, access, share);
    }
    if (fault_fails_with_last_error(FAULT_OPEN_FILE))
        return INVALID_HANDLE_VALUE;
    return file_open(platform_map_path(name), access);
}

BOOL ReadFile(HANDLE file, void *buffer, DWORD to_read, DWORD *read_count, void *overlapped) {
    DWORD ignored = 0;
    if (read_count == nullptr) {
        // Callers may pass null for the count; pointing it at a local lets the rest of the call
        // store through it without further checks.
        read_count = &ignored;
    }
    *read_count = 0;
    // Only synchronous reads are served, hence the refusal of an overlapped pointer. A null buffer
    // is accepted when to_read is 0. If the handle is bad as well, the handle error wins.
    if (!valid(file) || overlapped != nullptr || (buffer == nullptr && to_read > 0)) {
        SetLastError(valid(file) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (kind_of(file)) {
    case PLATFORM_HANDLE_FILE:
        return file_read(static_cast<platform_file *>(file), buffer, to_read, read_count);
    case PLATFORM_HANDLE_SERIAL:
        return platform_serial_read(file, buffer, to_read, read_count);
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
}

BOOL WriteFile(HANDLE file, const void *buffer, DWORD to_write, DWORD *written, void *overlapped) {
    DWORD ignored = 0;
    if (written == nullptr) {
        written = &ignored;
    }
    *written = 0;
    // Same rules as in ReadFile: a zero-length write may carry a null buffer and reports 0 bytes
    // written.
    if (!valid(file) || overlapped != nullptr || (buffer == nullptr && to_write > 0)) {
        SetLastError(valid(file) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (kind_of(file)) {
    case PLATFORM_HANDLE_FILE:
        return file_write(static_cast<platform_file *>(file), buffer, to_write, written);
    case PLATFORM_HANDLE_SERIAL:
        return platform_serial_write(file, buffer, to_write, written);
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
}

BOOL CloseHandle(HANDLE handle) {
    if (!valid(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (kind_of(handle)) {
    case PLATFORM_HANDLE_FILE: {
        auto *file = static_cast<platform_file *>(handle);
        int rc = close(file->fd);
        free(file);
        if (rc != 0 && errno != EINTR) {
            platform_set_error_from_errno(errno);
            return FALSE;
        }
        return TRUE;
    }
    case PLATFORM_HANDLE_SERIAL:
        return platform_serial_close(handle);
    case PLATFORM_HANDLE_THREAD:
        return platform_thread_close(handle);
    case PLATFORM_HANDLE_EVENT:
        return platform_event_close(handle);
    case PLATFORM_HANDLE_INPUT:
        return platform_input_close(handle);
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
}

DWORD platform_read_small_file(LPCWSTR handheld_path, size_t limit, std::string *content,
                               uint32_t *mode) {
    return platform_read_small_file_at(platform_map_path(handheld_path).c_str(), limit, content,
                                       mode);
}

DWORD platform_read_small_file_at(const char *path, size_t limit, std::string *content,
                                  uint32_t *mode) {
    DWORD refused = 0;
    if (fault_fails(FAULT_OPEN_FILE, &refused)) {
        SetLastError(refused);
        return refused;
    }
    // Not blocking: a FIFO in the file's place would hold the open until a
    // writer came. Regular files ignore the flag.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return platform_set_error_from_errno(errno);
    struct stat info;
    DWORD error = 0;
    if (fstat(fd, &info) != 0)
        error = platform_error_from_errno(errno);
    else if (!S_ISREG(info.st_mode))
        error = ERROR_BAD_FILE_TYPE;
    else if (static_cast<uint64_t>(info.st_size) > limit)
        error = ERROR_FILE_TOO_LARGE;
    content->clear();
    // The limit holds also for a file that grew since fstat.
    char buffer[4096];
    while (error == 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = platform_error_from_errno(errno);
            break;
        }
        if (n == 0)
            break;
        if (content->size() + static_cast<size_t>(n) > limit)
            error = ERROR_FILE_TOO_LARGE;
        else
            content->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (error != 0) {
        content->clear();
        SetLastError(error);
        return error;
    }
    *mode = static_cast<uint32_t>(info.st_mode & 07777);
    return 0;
}

DWORD platform_make_private_folder(const char *path) {
    DWORD refused = 0;
    if (fault_fails(FAULT_WRITE_FILE, &refused))
        return refused;
    if (mkdir(path, 0700) == 0 || errno == EEXIST)
        return 0;
    return platform_error_from_errno(errno);
}

DWORD platform_make_private_file(const char *path) {
    DWORD refused = 0;
    if (fault_fails(FAULT_WRITE_FILE, &refused))
        return refused;
    struct stat seen = {};
    if (stat(path, &seen) == 0)
        return 0;
    if (errno != ENOENT)
        return platform_error_from_errno(errno);
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? 0 : platform_error_from_errno(errno);
    close(fd);
    return 0;
}

bool platform_write_fails(DWORD *error) {
    return fault_fails(FAULT_WRITE_FILE, error);
}
