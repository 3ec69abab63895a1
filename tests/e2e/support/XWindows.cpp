#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace voskmere::e2e {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Windows come and go under our feet (a dialog made anew, a window closed
// between two looks): an error about one only means it is gone.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// The test's own connection to the X server. Every window it has looked at
// reports its structure and property changes here, so a wait can sleep in
// poll() until something on the screen changes.
class XConnection {
public:
    static XConnection& instance() {
        static XConnection connection;
        return connection;
    }

    Display* display() const { return handle.get(); }

    // The first viewable window titled `title`, selecting events on every
    // window on the way, so that whatever changes after this look wakes the
    // next wait.
    Window findViewable(const std::string& title) {
        return search(DefaultRootWindow(display()), title);
    }

    void ping(Window window, long serial) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(atom("_NET_WM_PING"));
        event.xclient.data.l[1] = serial;
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(display(), window, False, NoEventMask, &event);
        XFlush(display());
    }

    // Handles the events that have arrived; the serial of a ping answered
    // among them, if any.
    std::optional<long> drainEvents() {
        std::optional<long> answered;
        while (XPending(display())) {
            XEvent event;
            XNextEvent(display(), &event);
            if (event.type == ClientMessage && event.xclient.message_type == atom("WM_PROTOCOLS") &&
                static_cast<Atom>(event.xclient.data.l[0]) == atom("_NET_WM_PING")) {
                answered = event.xclient.data.l[1];
            }
        }
        return answered;
    }

    // Waits until an event arrives or the deadline passes; false at the deadline.
    bool waitForEvent(std::chrono::steady_clock::time_point deadline) {
        XFlush(display());
        if (XPending(display())) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd connection{ConnectionNumber(display()), POLLIN, 0};
        return ::poll(&connection, 1, static_cast<int>(left.count())) > 0;
    }

    bool windowManagerRunning() {
        const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
        const Window announced = windowProperty(DefaultRootWindow(display()), check);
        return announced != None && windowProperty(announced, check) == announced;
    }

    Atom atom(const char* name) { return XInternAtom(display(), name, False); }

private:
    XConnection() : handle(XOpenDisplay(nullptr), XCloseDisplay) {
        if (!handle) {
            std::fprintf(stderr, "XWindows: no X display\n");
            std::abort();
        }
        XSetErrorHandler(ignoreErrors);
    }

    Window search(Window window, const std::string& title) {
        // Structure changes of the window and its children, its own title
        // changes, and (on the root) the answers to pings.
        XSelectInput(display(), window, StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display(), window, &attributes)) return None;
        if (attributes.map_state == IsViewable && name(window) == std::optional<std::string>(title)) return window;
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display(), window, &root, &parent, &children, &count)) return None;
        std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
        for (unsigned i = 0; i < count; ++i) {
            if (const Window found = search(children[i], title)) return found;
        }
        return None;
    }

    std::optional<std::string> name(Window window) {
        const Atom anyType = AnyPropertyType;
        // The toolkit's UTF-8 title first, the plain one of other programs second.
        for (const auto& [property, type] :
             {std::pair{atom("_NET_WM_NAME"), atom("UTF8_STRING")}, std::pair{Atom{XA_WM_NAME}, anyType}}) {
            Atom actualType = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display(), window, property, 0, 1024, False, type, &actualType, &format, &count,
                                   &after, &data) == Success &&
                data && format == 8) {
                std::string text(reinterpret_cast<char*>(data), count);
                XFree(data);
                return text;
            }
            if (data) XFree(data);
        }
        return std::nullopt;
    }

    Window windowProperty(Window window, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window value = None;
        if (XGetWindowProperty(display(), window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1) {
            value = *reinterpret_cast<Window*>(data);
        }
        if (data) XFree(data);
        return value;
    }

    std::unique_ptr<Display, int (*)(Display*)> handle;
};

std::string idText(Window window) {
    return window ? std::to_string(window) : std::string();
}

Window windowOf(const std::string& id) {
    return static_cast<Window>(std::strtoul(id.c_str(), nullptr, 0));
}

}  // namespace

std::string commandOutput(const std::string& commandLine) {
    std::string out;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string waitForWindow(const std::string& title, std::chrono::milliseconds timeout) {
    XConnection& x = XConnection::instance();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Window pinged = None;
    long serial = 0;
    bool answered = false;
    for (;;) {
        if (const auto pong = x.drainEvents(); pong && *pong == serial) answered = true;
        const Window candidate = x.findViewable(title);
        if (candidate != None && candidate == pinged && answered) return idText(candidate);
        if (candidate != pinged) {
            // A new window, or the old one gone: only an answer to a ping
            // sent to this very window counts.
            pinged = candidate;
            answered = false;
            if (candidate != None) x.ping(candidate, ++serial);
        }
        if (!x.waitForEvent(deadline)) return std::string();
    }
}

bool waitForNoWindow(const std::string& title, std::chrono::milliseconds timeout) {
    XConnection& x = XConnection::instance();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        x.drainEvents();
        if (x.findViewable(title) == None) return true;
        if (!x.waitForEvent(deadline)) return false;
    }
}

void focusWindow(const std::string& window) {
    // A window manager decides on focus itself and is asked to activate the
    // window; without one, the focus is simply set.
    const char* how = XConnection::instance().windowManagerRunning() ? "windowactivate" : "windowfocus";
    commandOutput(std::string("xdotool ") + how + " --sync " + window + " 2>/dev/null");
}

void pressKeys(const std::string& window, const std::string& keys) {
    focusWindow(window);
    commandOutput("xdotool key --delay 20 " + keys + " 2>/dev/null");
}

void typeText(const std::string& window, const std::string& text) {
    focusWindow(window);
    commandOutput("xdotool type --delay 20 -- " + quoted(text) + " 2>/dev/null");
}

void closeWindow(const std::string& window) {
    XConnection& x = XConnection::instance();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowOf(window);
    event.xclient.message_type = x.atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display(), windowOf(window), False, NoEventMask, &event);
    XSync(x.display(), False);
}

void clickAt(const std::string& window, double x, double y) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(XConnection::instance().display(), windowOf(window), &attributes);
    commandOutput("xdotool mousemove --sync --window " + window + " " + std::to_string(int(attributes.width * x)) +
                  " " + std::to_string(int(attributes.height * y)) + " click 1 2>/dev/null");
}

void screenshot(const std::string& name) {
    const char* folder = std::getenv("VOSKMERE_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    commandOutput("import -window root " + quoted(std::string(folder) + "/" + name + ".png") + " 2>/dev/null");
}

}  // namespace voskmere::e2e
