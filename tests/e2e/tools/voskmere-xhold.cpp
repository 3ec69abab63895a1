// voskmere-xhold MODE WINDOW: holds the X server (a server grab) until its
// standard input ends, then asks WINDOW to close and lets the server go.
//
// While the server is held, a program's GUI thread stalls at its next
// request that waits for an answer (painting does), as a busy GUI thread
// would, while the program's other threads go on. The close is asked for
// before the server is let go, so that the program meets it first.
//
//   MODE close     WM_DELETE_WINDOW straight to WINDOW, as a window manager
//                  sends it
//   MODE wm-close  _NET_CLOSE_WINDOW for WINDOW to the root window: the
//                  running window manager closes it in its own way
//   MODE frame-close
//                  a click of the first pointer button on the custom
//                  frame's close button, the frame being WINDOW: the click
//                  waits in the server with the close of the other modes
//   MODE hold      no close
//
// Prints "held" once the server is held; in frame-close mode then the
// frame's place and size that the click was aimed by.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void sendClientMessage(Display* display, Window to, Window about, const char* type, long mask, long data0,
                       long data1) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = about;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = data0;
    event.xclient.data.l[1] = data1;
    XSendEvent(display, to, False, mask, &event);
}

// The frame's close button, 24 px square at the title bar's right end: this
// point lies on it with the frame's outer margin at 5 px (before the first
// activation change) as well as at 15 px, so a frame that becomes active
// meanwhile is still hit.
bool clickFrameCloseButton(Display* display, Window frame) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, frame, &attributes)) return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, frame, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return false;
    std::printf("aimed by x %d y %d width %d height %d\n", x, y, attributes.width, attributes.height);
    std::fflush(stdout);
    XTestFakeMotionEvent(display, -1, x + attributes.width - 23, y + 23, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: voskmere-xhold close|wm-close|frame-close|hold WINDOW\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode != "close" && mode != "wm-close" && mode != "frame-close" && mode != "hold") {
        std::fprintf(stderr, "voskmere-xhold: unknown mode %s\n", argv[1]);
        return 2;
    }
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        std::fprintf(stderr, "voskmere-xhold: no X display\n");
        return 1;
    }
    const Window window = std::strtoul(argv[2], nullptr, 0);
    XGrabServer(display.get());
    XSync(display.get(), False);
    std::puts("held");
    std::fflush(stdout);

    while (std::getchar() != EOF) {
    }

    if (mode == "close") {
        const long deleteWindow = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
        sendClientMessage(display.get(), window, window, "WM_PROTOCOLS", NoEventMask, deleteWindow, CurrentTime);
    } else if (mode == "wm-close") {
        // A time, then the source: 2, on the user's behalf, as a task bar asks.
        sendClientMessage(display.get(), DefaultRootWindow(display.get()), window, "_NET_CLOSE_WINDOW",
                          SubstructureRedirectMask | SubstructureNotifyMask, CurrentTime, 2);
    } else if (mode == "frame-close" && !clickFrameCloseButton(display.get(), window)) {
        std::fprintf(stderr, "voskmere-xhold: no window %s\n", argv[2]);
        return 1;
    }
    XUngrabServer(display.get());
    XSync(display.get(), False);
    return 0;
}
