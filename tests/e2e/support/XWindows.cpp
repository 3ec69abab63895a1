#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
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
        return search(DefaultRootWindow(display()),
                      [&](Window window) { return name(window) == std::optional<std::string>(title); });
    }

    // The first viewable window for which `wanted` holds; as findViewable().
    Window findViewable(const std::function<bool(Window)>& wanted) {
        return search(DefaultRootWindow(display()), wanted);
    }

    // Selects the events of every window on the screen, so that the next
    // wait wakes when any of them changes.
    void watchAll() { search(DefaultRootWindow(display()), [](Window) { return false; }); }

    bool viewable(Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display(), window, &attributes) && attributes.map_state == IsViewable;
    }

    // The process that made the window, as the toolkit records it.
    long pidOf(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = 0;
        if (XGetWindowProperty(display(), window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            type == XA_CARDINAL && format == 32 && count == 1) {
            pid = *reinterpret_cast<long*>(data);
        }
        if (data) XFree(data);
        return pid;
    }

    std::vector<std::string> atomNames(Window window, const char* property) {
        std::vector<std::string> names;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display(), window, atom(property), 0, 64, False, XA_ATOM, &type, &format, &count,
                               &after, &data) == Success &&
            type == XA_ATOM && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                if (char* text = XGetAtomName(display(), atoms[i])) {
                    names.emplace_back(text);
                    XFree(text);
                }
            }
        }
        if (data) XFree(data);
        return names;
    }

    // WM_NAME alone, which the toolkit leaves empty for a window without a
    // title (its _NET_WM_NAME then holds the program's name).
    std::optional<std::string> plainName(Window window) {
        XTextProperty text{};
        if (!XGetWMName(display(), window, &text)) return std::nullopt;
        std::string value(reinterpret_cast<char*>(text.value), text.nitems);
        if (text.value) XFree(text.value);
        return value;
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

    Window search(Window window, const std::function<bool(Window)>& wanted) {
        // Structure changes of the window and its children, its own title
        // changes, and (on the root) the answers to pings.
        XSelectInput(display(), window, StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display(), window, &attributes)) return None;
        if (attributes.map_state == IsViewable && wanted(window)) return window;
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display(), window, &root, &parent, &children, &count)) return None;
        std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
        for (unsigned i = 0; i < count; ++i) {
            if (const Window found = search(children[i], wanted)) return found;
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

namespace {

// The window that `find` gives once it answers a ping; see waitForWindow().
std::string waitForReady(const std::function<Window()>& find, std::chrono::milliseconds timeout) {
    XConnection& x = XConnection::instance();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Window pinged = None;
    long serial = 0;
    bool answered = false;
    for (;;) {
        if (const auto pong = x.drainEvents(); pong && *pong == serial) answered = true;
        const Window candidate = find();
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

}  // namespace

std::string waitForWindow(const std::string& title, std::chrono::milliseconds timeout) {
    return waitForReady([&] { return XConnection::instance().findViewable(title); }, timeout);
}

std::string waitForNewWindowOf(pid_t pid, const std::vector<std::string>& known, std::chrono::milliseconds timeout) {
    XConnection& x = XConnection::instance();
    return waitForReady(
        [&] {
            return x.findViewable([&](Window window) {
                return x.pidOf(window) == pid &&
                       std::find(known.begin(), known.end(), idText(window)) == known.end();
            });
        },
        timeout);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    XConnection& x = XConnection::instance();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        x.drainEvents();
        // Events selected anew on every look: windows made since the last
        // one report their changes too.
        x.watchAll();
        if (condition()) return true;
        if (!x.waitForEvent(deadline)) return condition();
    }
}

bool waitForShown(const std::string& window, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return XConnection::instance().viewable(windowOf(window)); }, timeout);
}

bool waitForHidden(const std::string& window, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return !XConnection::instance().viewable(windowOf(window)); }, timeout);
}

std::string visibleWindow(const std::string& title) {
    return idText(XConnection::instance().findViewable(title));
}

std::string windowName(const std::string& window) {
    return XConnection::instance().plainName(windowOf(window)).value_or(std::string());
}

std::vector<std::string> windowAtoms(const std::string& window, const char* property) {
    return XConnection::instance().atomNames(windowOf(window), property);
}

WindowGeometry windowGeometry(const std::string& window) {
    Display* display = XConnection::instance().display();
    XWindowAttributes attributes{};
    WindowGeometry geometry;
    if (!XGetWindowAttributes(display, windowOf(window), &attributes)) return geometry;
    Window child = None;
    XTranslateCoordinates(display, windowOf(window), DefaultRootWindow(display), 0, 0, &geometry.x, &geometry.y,
                          &child);
    geometry.width = attributes.width;
    geometry.height = attributes.height;
    return geometry;
}

void clickAtFromCentre(const std::string& window, int dx, int dy) {
    // In screen coordinates: the window's centre stays where it is while it
    // grows, where its corner would not.
    // No --sync: it waits for the pointer to move, which it never does when
    // it is there already; the X server keeps the move before the click.
    const WindowGeometry g = windowGeometry(window);
    commandOutput("xdotool mousemove " + std::to_string(g.x + g.width / 2 + dx) + " " +
                  std::to_string(g.y + g.height / 2 + dy) + " click 1 2>/dev/null");
}

WindowGeometry screenGeometry() {
    Display* display = XConnection::instance().display();
    return {0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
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

void askToActivate(const std::string& window) {
    commandOutput("xdotool windowactivate " + window + " 2>/dev/null");
}

void pressKeysAtFocus(const std::string& keys) { commandOutput("xdotool key --delay 20 " + keys + " 2>/dev/null"); }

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

void closeAsUser(const std::string& window) {
    if (XConnection::instance().windowManagerRunning()) {
        pressKeys(window, "alt+F4");
    } else {
        closeWindow(window);
    }
}

void clickFrameCloseButton(const std::string& frame) {
    // The button is 24 px square at the bar's right end: this point lies on
    // it with the frame's outer margin at 5 px (before the program's first
    // activation) as well as at 15 px.
    const WindowGeometry g = windowGeometry(frame);
    commandOutput("xdotool mousemove " + std::to_string(g.x + g.width - 23) + " " + std::to_string(g.y + 23) +
                  " click 1 2>/dev/null");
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
