// Kernel services on POSIX threads: threads with waitable handles and exit
// codes, events, critical sections, last-error numbers and their errno
// mapping, and random bytes from getrandom.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/handle.h"
#include "platform/internal.h"
#include "platform/kernel.h"
#include "platform/seam.h"

namespace {

thread_local DWORD last_error = 0;

// Every waitable object (a thread's end, an event) changes state under one
// lock, and every wait sleeps on one condition, so that one wait can watch
// several objects. Both are made on first use and never destroyed: threads
// that the process leaves to its end may still use them.
std::mutex &wait_lock() {
    static std::mutex *lock = new std::mutex;
    return *lock;
}

std::condition_variable &wait_changed() {
    static std::condition_variable *changed = new std::condition_variable;
    return *changed;
}

// One record per thread. The handle and the running thread each hold a
// reference; whoever lets go last frees it, so a handle the system never
// closes (the reader thread at process exit) stays valid to the end.
struct thread_rec {
    platform_handle head;
    LPTHREAD_START_ROUTINE start;
    LPVOID param;
    bool done;       // under wait_lock
    DWORD exit_code; // under wait_lock
    int refs;        // under wait_lock
};

struct event_rec {
    platform_handle head;
    bool manual_reset; // stays signalled until reset; else one wait takes the signal
    bool signalled;    // under wait_lock
    int descriptor;    // an eventfd that SetEvent also wakes, for a wait in poll; -1 until asked
};

void thread_release(thread_rec *t) {
    bool last;
    {
        std::lock_guard<std::mutex> g(wait_lock());
        last = --t->refs == 0;
    }
    if (last)
        delete t;
}

// Threads started and not yet returned (a test's check that none is left).
std::atomic<int> threads_running{0};

void *thread_trampoline(void *arg) {
    thread_rec *t = static_cast<thread_rec *>(arg);
    DWORD code = t->start(t->param);
    threads_running--;
    {
        std::lock_guard<std::mutex> g(wait_lock());
        t->done = true;
        t->exit_code = code;
    }
    wait_changed().notify_all();
    thread_release(t);
    return nullptr;
}

platform_handle *as_waitable(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    auto *head = static_cast<platform_handle *>(h);
    if (head->kind != PLATFORM_HANDLE_THREAD && head->kind != PLATFORM_HANDLE_EVENT)
        return nullptr;
    return head;
}

thread_rec *as_thread(HANDLE h) {
    platform_handle *head = as_waitable(h);
    if (head == nullptr || head->kind != PLATFORM_HANDLE_THREAD)
        return nullptr;
    return reinterpret_cast<thread_rec *>(head);
}

event_rec *as_event(HANDLE h) {
    platform_handle *head = as_waitable(h);
    if (head == nullptr || head->kind != PLATFORM_HANDLE_EVENT)
        return nullptr;
    return reinterpret_cast<event_rec *>(head);
}

// Under wait_lock: whether the object is signalled; a wait that sees an
// auto-reset event signalled takes the signal.
bool take_signal(platform_handle *head) {
    if (head->kind == PLATFORM_HANDLE_THREAD)
        return reinterpret_cast<thread_rec *>(head)->done;
    auto *e = reinterpret_cast<event_rec *>(head);
    if (!e->signalled)
        return false;
    if (!e->manual_reset)
        e->signalled = false;
    return true;
}

// Under wait_lock: the index of the first signalled object, or -1.
int first_signalled(DWORD count, platform_handle *const *objects) {
    for (DWORD i = 0; i < count; i++) {
        if (take_signal(objects[i]))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

int platform_threads_running() {
    return threads_running.load();
}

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
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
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
    if (fault_fails_with_last_error(FAULT_CREATE_THREAD))
        return nullptr;
    auto *t = new (std::nothrow) thread_rec{};
    if (t == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t->head.kind = PLATFORM_HANDLE_THREAD;
    t->start = start;
    t->param = param;
    t->refs = 2;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_size != 0)
        pthread_attr_setstacksize(&attr, stack_size);
    pthread_t tid;
    threads_running++;
    int rc = pthread_create(&tid, &attr, thread_trampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        threads_running--;
        delete t;
        // EAGAIN here is a limit on processes (RLIMIT_NPROC, a unit's
        // LimitNPROC) or no room for the stack (LimitAS): out of resources,
        // as the handheld's CreateThread says it, not a busy device.
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : platform_error_from_errno(rc));
        return nullptr;
    }
    if (thread_id != nullptr)
        *thread_id = next_id++;
    return &t->head;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
    return WaitForMultipleObjects(1, &handle, FALSE, timeout_ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD timeout_ms) {
    platform_handle *objects[MAXIMUM_WAIT_OBJECTS];
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || wait_all) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    bool any_thread = false;
    for (DWORD i = 0; i < count; i++) {
        objects[i] = as_waitable(handles[i]);
        if (objects[i] == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        any_thread = any_thread || objects[i]->kind == PLATFORM_HANDLE_THREAD;
    }
    if (any_thread && fault_fails_with_last_error(FAULT_WAIT_THREAD))
        return WAIT_FAILED;
    std::unique_lock<std::mutex> g(wait_lock());
    int index = first_signalled(count, objects);
    if (index >= 0)
        return WAIT_OBJECT_0 + static_cast<DWORD>(index);
    // A pause of the user-interface thread on events alone is, under the
    // virtual clock, time passing with nothing dispatched, as Sleep is. A
    // thread is real: waiting for one is on the real clock, also under the
    // virtual one.
    if (!any_thread && timeout_ms != INFINITE && vclock_enabled() && platform_on_ui_thread()) {
        g.unlock();
        platform_vclock_step(timeout_ms);
        return WAIT_TIMEOUT;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (timeout_ms == INFINITE) {
            wait_changed().wait(g);
        } else if (wait_changed().wait_until(g, deadline) == std::cv_status::timeout) {
            index = first_signalled(count, objects);
            return index >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(index) : WAIT_TIMEOUT;
        }
        index = first_signalled(count, objects);
        if (index >= 0)
            return WAIT_OBJECT_0 + static_cast<DWORD>(index);
    }
}

BOOL GetExitCodeThread(HANDLE thread, DWORD *exit_code) {
    thread_rec *t = as_thread(thread);
    if (t == nullptr || exit_code == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fault_fails_with_last_error(FAULT_EXIT_CODE))
        return FALSE;
    std::lock_guard<std::mutex> g(wait_lock());
    *exit_code = t->done ? t->exit_code : STILL_ACTIVE;
    return TRUE;
}

BOOL platform_thread_close(HANDLE thread) {
    thread_rec *t = as_thread(thread);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    thread_release(t);
    return TRUE;
}

HANDLE CreateEventW(void *security, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
    (void)security;
    // Named events join other processes; the system makes none.
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (fault_fails_with_last_error(FAULT_CREATE_EVENT))
        return nullptr;
    auto *e = new (std::nothrow) event_rec{};
    if (e == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    e->head.kind = PLATFORM_HANDLE_EVENT;
    e->manual_reset = manual_reset != FALSE;
    e->signalled = initial_state != FALSE;
    e->descriptor = -1;
    return &e->head;
}

BOOL SetEvent(HANDLE event) {
    event_rec *e = as_event(event);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(wait_lock());
        e->signalled = true;
        if (e->descriptor >= 0) {
            uint64_t one = 1;
            // A counter already at its limit still wakes every poll on it.
            (void)!write(e->descriptor, &one, sizeof one);
        }
    }
    wait_changed().notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    event_rec *e = as_event(event);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(wait_lock());
    e->signalled = false;
    return TRUE;
}

BOOL platform_event_close(HANDLE event) {
    event_rec *e = as_event(event);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (e->descriptor >= 0)
        close(e->descriptor);
    delete e;
    return TRUE;
}

int platform_event_descriptor(HANDLE event) {
    event_rec *e = as_event(event);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    std::lock_guard<std::mutex> g(wait_lock());
    if (e->descriptor < 0) {
        e->descriptor = eventfd(e->signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (e->descriptor < 0)
            platform_set_error_from_errno(errno);
    }
    return e->descriptor;
}

bool platform_event_take(HANDLE event) {
    event_rec *e = as_event(event);
    if (e == nullptr)
        return false;
    std::lock_guard<std::mutex> g(wait_lock());
    if (e->descriptor >= 0) {
        uint64_t count = 0;
        (void)!read(e->descriptor, &count, sizeof count);
    }
    if (!take_signal(&e->head))
        return false;
    // A manual-reset event stays signalled: its descriptor stays readable.
    if (e->manual_reset && e->descriptor >= 0) {
        uint64_t one = 1;
        (void)!write(e->descriptor, &one, sizeof one);
    }
    return true;
}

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

BOOL CeGenRandom(DWORD length, BYTE *buffer) {
    if (buffer == nullptr && length > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (fault_fails_with_last_error(FAULT_RANDOM))
        return FALSE;
    DWORD done = 0;
    while (done < length) {
        ssize_t n = getrandom(buffer + done, length - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            platform_set_error_from_errno(n < 0 ? errno : EIO);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    return TRUE;
}
