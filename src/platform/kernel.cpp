// Kernel services on POSIX threads: threads with waitable handles and exit
// codes, critical sections, last-error numbers and their errno mapping.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>

#include "platform/handle.h"
#include "platform/kernel.h"
#include "platform/seam.h"

namespace {

// Thread handles are built here on detached pthreads, alongside per-thread error numbers and
// mutex-backed critical sections. CreateThread allocates a record shared by the caller's handle
// and the running thread. The trampoline runs the start routine, stores its result under the
// record's lock and wakes the waiters. Waits and exit-code queries check the handle's kind first,
// then read that state under the same lock. Failures leave their number in the calling thread's
// own slot, so one thread never sees another's error.
thread_local DWORD last_error = 0;

// One record per thread. The handle and the running thread each hold a
// reference; whoever lets go last frees it, so a handle the system never
// closes (the reader thread at process exit) stays valid to the end.
struct thread_rec {
    // Must stay the first member: as_thread casts a pointer to it back to the whole record.
    platform_handle head;
    LPTHREAD_START_ROUTINE start;
    LPVOID param;
    std::mutex lock;
    std::condition_variable ended;
    // Guarded by lock, as are exit_code and refs; exit_code means nothing until this is true.
    bool done;
    DWORD exit_code;
    int refs;
};

void thread_release(thread_rec *t) {
    bool last;
    {
        std::lock_guard<std::mutex> g(t->lock);
        last = --t->refs == 0;
    }
    // The delete waits until the guard is gone, because freeing the record inside the block would
    // destroy a mutex still held.
    if (last)
        delete t;
}

void *thread_trampoline(void *arg) {
    thread_rec *t = static_cast<thread_rec *>(arg);
    DWORD code = t->start(t->param);
    {
        std::lock_guard<std::mutex> g(t->lock);
        t->done = true;
        t->exit_code = code;
    }
    t->ended.notify_all();
    // Comes last, since this may free the record if the handle was closed while the thread ran.
    thread_release(t);
    return nullptr;
}

// Reads the kind through the pointer, so the handle must still be open. It sets no error itself;
// the callers do.
thread_rec *as_thread(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    auto *head = static_cast<platform_handle *>(h);
    if (head->kind != PLATFORM_HANDLE_THREAD)
        return nullptr;
    return reinterpret_cast<thread_rec *>(head);
}

} // namespace

DWORD GetLastError() {
    return last_error;
}

void SetLastError(DWORD error) {
    last_error = error;
}

DWORD platform_error_from_errno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBUSY:
    // pthread_create returns EAGAIN when resources run short, so CreateThread then reports
    // ERROR_BUSY.
    case EAGAIN:
        return ERROR_BUSY;
    case EIO:
        return ERROR_IO_DEVICE;
    case ENXIO:
    case ENODEV:
        return ERROR_DEVICE_NOT_CONNECTED;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    default:
        return 31; // ERROR_GEN_FAILURE: a device attached to the system is not functioning
    }
}

DWORD platform_set_error_from_errno(int err) {
    DWORD e = platform_error_from_errno(err);
    SetLastError(e);
    return e;
}

HANDLE CreateThread(void *, size_t stack_size, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, DWORD *thread_id) {
    static std::atomic<DWORD> next_id{1};
    if (start == nullptr || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *t = new (std::nothrow) thread_rec{};
    if (t == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t->head.kind = PLATFORM_HANDLE_THREAD;
    t->start = start;
    t->param = param;
    // Both references are counted before the thread starts, because it may finish and drop its own
    // before pthread_create even returns.
    t->refs = 2;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the thread; its end is learned from done and the condition variable instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_size != 0)
        pthread_attr_setstacksize(&attr, stack_size);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, thread_trampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread ran and no handle was given out, so the record is deleted directly despite its
        // count of 2.
        delete t;
        platform_set_error_from_errno(rc);
        return nullptr;
    }
    if (thread_id != nullptr)
        *thread_id = next_id++;
    return &t->head;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
    thread_rec *t = as_thread(handle);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> g(t->lock);
    if (timeout_ms == INFINITE) {
        // The predicate returns at once for a thread that has already ended and ignores spurious
        // wake-ups.
        t->ended.wait(g, [t] { return t->done; });
        return WAIT_OBJECT_0;
    }
    // A thread is real: its wait is on the real clock, also under the virtual one.
    bool done =
        t->ended.wait_for(g, std::chrono::milliseconds(timeout_ms), [t] { return t->done; });
    // A timeout of 0 therefore polls: WAIT_OBJECT_0 if the thread has ended, otherwise
    // WAIT_TIMEOUT.
    return done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD *exit_code) {
    thread_rec *t = as_thread(thread);
    if (t == nullptr || exit_code == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(t->lock);
    *exit_code = t->done ? t->exit_code : STILL_ACTIVE;
    return TRUE;
}

BOOL platform_thread_close(HANDLE thread) {
    thread_rec *t = as_thread(thread);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Gives up only the handle's reference; a running thread carries on and frees the record when
    // it returns.
    thread_release(t);
    return TRUE;
}

// The mutex is built in place inside the opaque bytes, so a platform with a larger one must fail
// to compile.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque));

void InitializeCriticalSection(CRITICAL_SECTION *cs) {
    pthread_mutex_init(reinterpret_cast<pthread_mutex_t *>(cs->opaque), nullptr);
}

void DeleteCriticalSection(CRITICAL_SECTION *cs) {
    pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t *>(cs->opaque));
}

void EnterCriticalSection(CRITICAL_SECTION *cs) {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(cs->opaque));
}

void LeaveCriticalSection(CRITICAL_SECTION *cs) {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(cs->opaque));
}
