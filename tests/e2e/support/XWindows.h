#pragma once

#include <chrono>
#include <string>

namespace voskmere::e2e {

using namespace std::chrono_literals;

// The program's windows on the test's X server, found and driven with
// xdotool as a user would: keys and typing go to the focused window through
// the X test extension. There is no window manager: windows are focused
// with windowfocus, and closed with a WM_DELETE_WINDOW message.

// The id of the visible window titled exactly `title`, waiting for it;
// empty when none shows within the time.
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
