// voskmere-wm-wait PID TIMEOUT_MS: returns 0 once a window manager has taken
// over the X display ($DISPLAY), 1 when the process PID (the window manager
// just started) ends first or the time runs out.
//
// "Taken over" is the window manager's own announcement: the root window's
// _NET_SUPPORTING_WM_CHECK names a window that names itself the same way. A
// manager sets it after it has claimed the root window's substructure, so
// every window mapped from then on is managed. The root's property changes
// are awaited as X events; the short poll slices only look after PID.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// The check window may be gone by the time we read it (a manager that
// restarts): such a BadWindow only means "not yet".
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

Window windowProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window value = None;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1) {
        value = *reinterpret_cast<Window*>(data);
    }
    if (data) XFree(data);
    return value;
}

bool managerUp(Display* display, Atom check) {
    const Window announced = windowProperty(display, DefaultRootWindow(display), check);
    return announced != None && windowProperty(display, announced, check) == announced;
}

bool processAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: voskmere-wm-wait PID TIMEOUT_MS\n");
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[2]));
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "voskmere-wm-wait: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // Selected before the first look, so a change between the look and the
    // wait still arrives as an event.
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XSync(display, False);
    int result = 1;
    while (true) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        if (managerUp(display, check)) {
            result = 0;
            break;
        }
        if (!processAlive(pid)) {
            std::fprintf(stderr, "voskmere-wm-wait: the window manager ended\n");
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "voskmere-wm-wait: no window manager in time\n");
            break;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        ::poll(&connection, 1, 100);
    }
    XCloseDisplay(display);
    return result;
}
