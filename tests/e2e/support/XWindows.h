#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace voskmere::e2e {

using namespace std::chrono_literals;

// The program's windows on the test's X server, found and driven as a user
// would: keys and typing go to the focused window through the X test
// extension (xdotool), closing sends the close button's WM_DELETE_WINDOW.
// With a window manager on the server, a window is activated through it;
// without one, it is given the input focus directly.
//
// Waits follow the X server's events (windows created, mapped, renamed,
// answers to a ping); none of them sleeps a guessed time.

// The id of the window titled exactly `title` once a user can use it:
// viewable (and so, under a window manager, managed) and answering a
// _NET_WM_PING, which the program answers only from a running event loop.
// A window that is shown and then made anew before its dialog runs (as a
// dialog's flags change while it is prepared) never answers; the wait then
// goes on with its successor. Empty when none is ready within the time.
std::string waitForWindow(const std::string& title, std::chrono::milliseconds timeout = 30s);
// As waitForWindow(), for a window of the process `pid` (as the toolkit
// records it on the window) that is not among `known`; a frame has no title.
std::string waitForNewWindowOf(pid_t pid, const std::vector<std::string>& known,
                               std::chrono::milliseconds timeout = 30s);
// True once `condition` holds, looked at again whenever some window on the
// screen changes (made, mapped, moved, resized, a property set).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
bool waitForShown(const std::string& window, std::chrono::milliseconds timeout = 30s);
// Unmapped or gone.
bool waitForHidden(const std::string& window, std::chrono::milliseconds timeout = 30s);
// The first visible window titled `title`, ready or not; empty for none.
std::string visibleWindow(const std::string& title);
// Clicks `dx`, `dy` pixels off the window's centre: a window that grows
// about its centre (the frame as it is first activated) keeps its parts
// there, whatever moment the click meets.
void clickAtFromCentre(const std::string& window, int dx, int dy);
// The window's WM_NAME; empty for none.
std::string windowName(const std::string& window);
// The atoms of an atom-list property (_NET_WM_STATE, _NET_WM_WINDOW_TYPE).
std::vector<std::string> windowAtoms(const std::string& window, const char* property);
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
// In screen coordinates.
WindowGeometry windowGeometry(const std::string& window);
WindowGeometry screenGeometry();
// True once no visible window has the title.
bool waitForNoWindow(const std::string& title, std::chrono::milliseconds timeout = 30s);
void focusWindow(const std::string& window);
void pressKeys(const std::string& window, const std::string& keys);
// Asks the window manager to activate the window and does not wait: the
// program may hand the activation on (to the modal window that blocks this
// one), and a wait for the window itself would never end.
void askToActivate(const std::string& window);
// Keys to whichever window has the focus now.
void pressKeysAtFocus(const std::string& keys);
void typeText(const std::string& window, const std::string& text);
void closeWindow(const std::string& window);
// Closes the window as its user does: Alt+F4 under a window manager, which
// closes it in its own way; without one, the close button's message.
void closeAsUser(const std::string& window);
// Clicks the close button of the program's own window frame `frame`, at the
// right end of its title bar.
void clickFrameCloseButton(const std::string& frame);
// Clicks at a point given relative to the window's size (0..1 each way).
void clickAt(const std::string& window, double x, double y);
// Writes the screen to $VOSKMERE_SCREENSHOT_DIR/<name>.png when that is set.
void screenshot(const std::string& name);

// Runs a shell command line; its standard output.
std::string commandOutput(const std::string& commandLine);

}  // namespace voskmere::e2e
