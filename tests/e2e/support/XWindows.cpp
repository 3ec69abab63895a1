#include "XWindows.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "TestProcess.h"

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

std::string visibleWindow(const std::string& title) {
    std::istringstream ids(commandOutput("xdotool search --onlyvisible --name " + quoted("^" + title + "$") +
                                         " 2>/dev/null"));
    std::string id;
    ids >> id;
    return id;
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
    // Polled rather than with xdotool's --sync, which looks only every half
    // second and gives up on a window that goes while it looks.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string id = visibleWindow(title);
        if (!id.empty() || std::chrono::steady_clock::now() >= deadline) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool waitForNoWindow(const std::string& title, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!visibleWindow(title).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void focusWindow(const std::string& window) {
    commandOutput("xdotool windowfocus --sync " + window + " 2>/dev/null");
}

void pressKeys(const std::string& window, const std::string& keys) {
    focusWindow(window);
    commandOutput("xdotool key --delay 20 " + keys + " 2>/dev/null");
}

void typeText(const std::string& window, const std::string& text) {
    focusWindow(window);
    commandOutput("xdotool type --delay 20 -- " + quoted(text) + " 2>/dev/null");
}

namespace {

bool viewable(const std::string& window) {
    return commandOutput("xwininfo -id " + window + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

// Gone when it is not viewable and still not a moment later: a dialog is
// mapped, unmapped and mapped again while it is prepared, and a close that
// arrives in that gap is lost.
bool staysUnmapped(const std::string& window, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!viewable(window)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!viewable(window)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

void closeWindow(const std::string& window) {
    // Changing a shown dialog's flags may give it a new native window of the
    // same title: the close then follows the title to that window.
    std::string title = commandOutput("xdotool getwindowname " + window + " 2>/dev/null");
    if (!title.empty() && title.back() == '\n') title.pop_back();
    std::string target = window;
    for (int attempt = 0; attempt < 5 && !target.empty(); ++attempt) {
        commandOutput(voskmere::test::binPath("voskmere-xclose") + " " + target);
        if (staysUnmapped(target, std::chrono::seconds(2))) {
            if (title.empty()) return;
            target = visibleWindow(title);
        }
    }
}

void clickAt(const std::string& window, double x, double y) {
    std::istringstream geometry(commandOutput("xdotool getwindowgeometry --shell " + window));
    int width = 0, height = 0;
    for (std::string line; std::getline(geometry, line);) {
        if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    commandOutput("xdotool mousemove --window " + window + " " + std::to_string(int(width * x)) + " " +
                  std::to_string(int(height * y)) + " click 1");
}

void screenshot(const std::string& name) {
    const char* folder = std::getenv("VOSKMERE_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    commandOutput("import -window root " + quoted(std::string(folder) + "/" + name + ".png") + " 2>/dev/null");
}

}  // namespace voskmere::e2e
