// The single-instance rule across processes. A published window listens on
// an abstract Unix socket whose name is derived from the kiosk's root, the
// window class and the title, so kiosks on different roots never see each
// other and a crashed kiosk leaves nothing behind to clean up. The same
// socket takes a touch from an operator's command (cuptally --touch).
//
// Abstract sockets have no file permissions: any local user can connect.
// So each connection's peer is checked, and only the kiosk's own user or
// root is heard; a peer that connects and says nothing is dropped after a
// while, so that it cannot hold the listener up.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/window/instance.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "platform/window.h"

namespace {

// One byte from the client names the command; a touch is answered with one
// byte, so that the operator's command can tell delivered from refused.
constexpr char CMD_SHOW = 'S';
constexpr char CMD_HIDE = 'H';
constexpr char CMD_TOUCH = 'T';
constexpr char REPLY_DELIVERED = 'D';
constexpr char REPLY_REFUSED = 'R';
// How long either side waits for the other's byte.
constexpr int COMMAND_WAIT_S = 5;

struct listener {
    HWND hwnd;
    int fd;
    pid_t owner; // a forked child inherits the socket but must not shut it down
};

std::mutex &listeners_lock() {
    static std::mutex *m = new std::mutex;
    return *m;
}

std::vector<listener> &listeners() {
    static std::vector<listener> *v = new std::vector<listener>;
    return *v;
}

uint64_t fnv1a(uint64_t h, const void *data, size_t n) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

socklen_t socket_address(const std::u16string &class_name, const std::u16string &title,
                         sockaddr_un *addr) {
    char resolved[PATH_MAX];
    const std::string &root = platform_root();
    const char *r = realpath(root.c_str(), resolved) != nullptr ? resolved : root.c_str();
    uint64_t h = 0xcbf29ce484222325ULL;
    h = fnv1a(h, r, strlen(r));
    h = fnv1a(h, "\n", 1);
    h = fnv1a(h, class_name.data(), class_name.size() * sizeof(char16_t));
    h = fnv1a(h, "\n", 1);
    h = fnv1a(h, title.data(), title.size() * sizeof(char16_t));
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace.
    int n = snprintf(addr->sun_path + 1, sizeof(addr->sun_path) - 1, "cuptally-window-%016llx",
                     static_cast<unsigned long long>(h));
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

void set_wait_limit(int fd) {
    timeval limit{COMMAND_WAIT_S, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool peer_allowed(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer)
        return false;
    return peer.uid == 0 || peer.uid == geteuid();
}

// What the listening thread is started with; its own to free.
struct serving {
    HWND hwnd;
    int fd;
};

DWORD serve(LPVOID param) {
    serving *what = static_cast<serving *>(param);
    HWND hwnd = what->hwnd;
    int fd = what->fd;
    delete what;
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return 0; // the listener was closed
        }
        set_wait_limit(c);
        bool allowed = peer_allowed(c);
        char cmd = 0;
        if (read(c, &cmd, 1) == 1) {
            if (cmd == CMD_SHOW && allowed)
                PostMessageW(hwnd, WM_SHOWWINDOW, TRUE, 0);
            if (cmd == CMD_TOUCH) {
                if (allowed) {
                    // Both in one go, so that nothing the kiosk posts itself
                    // comes between the press and the release.
                    LPARAM centre = (static_cast<LPARAM>(TOUCH_Y) << 16) | TOUCH_X;
                    PostMessageW(hwnd, WM_LBUTTONDOWN, 0, centre);
                    PostMessageW(hwnd, WM_LBUTTONUP, 0, centre);
                }
                char reply = allowed ? REPLY_DELIVERED : REPLY_REFUSED;
                send(c, &reply, 1, MSG_NOSIGNAL);
            }
        }
        close(c);
    }
}

} // namespace

DWORD platform_instance_publish(HWND hwnd, const std::u16string &class_name,
                                const std::u16string &title) {
    sockaddr_un addr;
    socklen_t len = socket_address(class_name, title, &addr);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // A name another process holds: that kiosk answers for the root.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return 0;
    }
    serving *what = new (std::nothrow) serving{hwnd, fd};
    HANDLE thread = what != nullptr ? CreateThread(nullptr, 0, serve, what, 0, nullptr) : nullptr;
    if (thread == nullptr) {
        DWORD err = what != nullptr ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        delete what;
        close(fd);
        return err != 0 ? err : ERROR_NOT_ENOUGH_MEMORY;
    }
    CloseHandle(thread); // it ends when the window is withdrawn
    std::lock_guard<std::mutex> g(listeners_lock());
    listeners().push_back(listener{hwnd, fd, getpid()});
    return 0;
}

void platform_instance_withdraw(HWND hwnd) {
    std::lock_guard<std::mutex> g(listeners_lock());
    auto &v = listeners();
    for (auto it = v.begin(); it != v.end();) {
        if (it->hwnd == hwnd) {
            // Shutting the socket down wakes the accepting thread; closing alone
            // would leave it blocked.
            if (it->owner == getpid())
                shutdown(it->fd, SHUT_RDWR);
            close(it->fd);
            it = v.erase(it);
        } else {
            ++it;
        }
    }
}

int platform_instance_find(const std::u16string &class_name, const std::u16string &title) {
    sockaddr_un addr;
    socklen_t len = socket_address(class_name, title, &addr);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

BOOL platform_instance_show(int fd, int show) {
    char cmd = show == SW_HIDE ? CMD_HIDE : CMD_SHOW;
    bool ok = send(fd, &cmd, 1, MSG_NOSIGNAL) == 1;
    close(fd);
    return ok ? TRUE : FALSE;
}

DWORD platform_instance_touch(int fd) {
    set_wait_limit(fd);
    char cmd = CMD_TOUCH;
    char reply = 0;
    DWORD err = ERROR_BROKEN_PIPE;
    if (send(fd, &cmd, 1, MSG_NOSIGNAL) == 1) {
        ssize_t n = recv(fd, &reply, 1, 0);
        if (n == 1 && reply == REPLY_DELIVERED)
            err = 0;
        else if (n == 1 && reply == REPLY_REFUSED)
            err = ERROR_ACCESS_DENIED;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            err = ERROR_TIMEOUT;
    }
    close(fd);
    return err;
}
