// A finger on the kiosk's SDL window: the X server's test extension moves
// the pointer to the window's middle and presses and releases its first
// button, as a touch screen's driver would.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstring>

#include "bench/e2e/e2e.h"

namespace {

// Finds the kiosk's window by its title and taps its middle through the X server. The search goes
// depth first from the root window, since a window manager may have put the window inside a frame,
// and yields 0 when no title matches. Opening resolves the tap position once in root coordinates,
// so the window must stay where it is while taps are sent. Opening must succeed before a tap.
Window find_named(Display *d, Window w, const char *name) {
    char *title = nullptr;
    if (XFetchName(d, w, &title) != 0 && title != nullptr) {
        bool match = strcmp(title, name) == 0;
        XFree(title);
        if (match)
            return w;
    }
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; i++)
        found = find_named(d, children[i], name);
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

bool e2e_x_touch_open(e2e_x_touch *t, const std::string &display, int timeout_ms) {
    Display *d = XOpenDisplay(display.c_str());
    if (d == nullptr)
        return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(d);
        return false;
    }
    Window root = DefaultRootWindow(d);
    int64_t deadline = e2e_now_us() + int64_t{timeout_ms} * 1000;
    Window w = 0;
    // The window may not be mapped yet when the display opens, so the tree is searched again every
    // 50 ms until the deadline.
    while (w == 0 && e2e_now_us() < deadline) {
        w = find_named(d, root, "Cuptally");
        if (w == 0)
            e2e_sleep_ms(50);
    }
    XWindowAttributes a = {};
    Window child = 0;
    // A 240 x 320 window whose corner is at (100, 50) gives the tap position (220, 210).
    if (w == 0 || XGetWindowAttributes(d, w, &a) == 0 ||
        !XTranslateCoordinates(d, w, root, a.width / 2, a.height / 2, &t->x, &t->y, &child)) {
        XCloseDisplay(d);
        return false;
    }
    t->display = d;
    return true;
}

int64_t e2e_x_touch_tap(e2e_x_touch *t, int press_ms) {
    auto *d = static_cast<Display *>(t->display);
    XTestFakeMotionEvent(d, -1, t->x, t->y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    // Xlib buffers requests: without this flush the press would leave together with the release
    // and last no time.
    XFlush(d);
    e2e_sleep_ms(press_ms);
    // Taken after the hold and before the release is sent, so a latency counted from here leaves
    // out press_ms but includes the way through the X server.
    int64_t released = e2e_now_us();
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    return released;
}

void e2e_x_touch_close(e2e_x_touch *t) {
    if (t->display != nullptr)
        XCloseDisplay(static_cast<Display *>(t->display));
    t->display = nullptr;
}
