#include "WindowManagerState.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>
#include <functional>
#include <memory>

// After Qt's headers, whose names the X headers' macros would break.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace voskmere::test {

namespace {

Display* xDisplay() {
    struct Closer {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };
    static const std::unique_ptr<Display, Closer> display(
        QGuiApplication::platformName() == QLatin1String("xcb") ? XOpenDisplay(nullptr) : nullptr);
    return display.get();
}

// A window manager answers in its own time; without one the program carries
// out what it asks itself, and only the X server's answer is awaited.
constexpr int kWindowManagerMs = 10000;
constexpr int kServerOnlyMs = 2000;
// Once a wait has run out the program has failed already: a fault that every
// test function meets would otherwise cost each of them the whole wait, and
// the program would run for minutes before it reports. Later waits are short.
constexpr int kAfterRunOutMs = 500;
bool aWaitRanOut = false;

bool waitFor(const std::function<bool()>& condition, bool managed) {
    const int timeout = aWaitRanOut ? kAfterRunOutMs : managed ? kWindowManagerMs : kServerOnlyMs;
    if (QTest::qWaitFor(condition, timeout)) return true;
    aWaitRanOut = true;
    return false;
}

}  // namespace

// The atoms of a property of `window` (or of the root window when 0);
// empty when it is not set.
QStringList atomProperty(unsigned long window, const char* name) {
    QStringList names;
    Display* display = xDisplay();
    if (!display) return names;
    if (!window) window = DefaultRootWindow(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
        return names;
    }
    if (type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* atomName = XGetAtomName(display, atoms[i]);
            names << QString::fromLatin1(atomName);
            XFree(atomName);
        }
    } else if (type != None) {
        names << QString();  // set, but not a list of atoms
    }
    if (data) XFree(data);
    return names;
}

bool windowManagerRunning() { return !atomProperty(0, "_NET_SUPPORTING_WM_CHECK").isEmpty(); }

// A window manager takes a window over some time after it is mapped; what
// the program asks of it before (maximize, move) may be lost. Waits until the
// window manager has set the window's state, true at once without one.
bool waitForManaged(QWidget* window) {
    if (!windowManagerRunning()) return true;
    return waitFor([&] { return !atomProperty(window->winId(), "WM_STATE").isEmpty(); }, true);
}

// True once the window manager shows the window maximized (or, with
// `maximized` false, no longer maximized) and the toolkit has taken the
// geometry it gave; without a window manager, once the window has taken
// the screen's free area itself (or given it back).
bool waitForMaximized(QWidget* window, bool maximized) {
    const bool managed = windowManagerRunning();
    return waitFor(
        [&] {
            const QStringList state = atomProperty(window->winId(), "_NET_WM_STATE");
            const bool shown = !managed || (state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                                            state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ")));
            const bool filling = window->geometry() == window->screen()->availableGeometry();
            return (shown || !maximized) && filling == maximized;
        },
        managed);
}

}  // namespace voskmere::test
