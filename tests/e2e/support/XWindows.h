#pragma once

#include <chrono>
#include <string>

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
// True once no visible window has the title.
bool waitForNoWindow(const std::string& title, std::chrono::milliseconds timeout = 30s);
void focusWindow(const std::string& window);
void pressKeys(const std::string& window, const std::string& keys);
void typeText(const std::string& window, const std::string& text);
void closeWindow(const std::string& window);
// Clicks at a point given relative to the window's size (0..1 each way).
void clickAt(const std::string& window, double x, double y);
// Writes the screen to $VOSKMERE_SCREENSHOT_DIR/<name>.png when that is set.
void screenshot(const std::string& name);

// Runs a shell command line; its standard output.
std::string commandOutput(const std::string& commandLine);

}  // namespace voskmere::e2e
