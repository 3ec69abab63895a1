// The program's dialogs in the custom window frame, as a user meets them on
// the X server: which window takes the keyboard and the pointer while a
// dialog runs over another, and how the dialog windows present themselves to
// the window system.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "XWindows.h"

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;
using Strings = std::vector<std::string>;

namespace {

// Where the About window's parts are, as fractions of its size (the dialog
// is of fixed size, so they stay put): its Settings button, and the close
// button of the frame around it.
constexpr double kSettingsButtonFramed[] = {0.21, 0.80};
constexpr double kSettingsButtonUnframed[] = {0.18, 0.82};
constexpr double kFrameCloseButton[] = {0.915, 0.09};

void storeCustomTitle(const char* value) {
    std::ofstream(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Voskmere.ini", std::ios::binary)
        << "[General]\r\nSCustomTitle=" << value << "\r\n";
}

Strings words(const std::string& text) {
    std::istringstream in(text);
    Strings out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The program's visible windows; a frame has no title of its own, so its
// windows are found by the process that owns them.
Strings visibleWindowsOf(pid_t pid) {
    return words(commandOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
}

// Waits for a visible window of the process that is not in `known`.
std::string waitForNewWindow(pid_t pid, const Strings& known, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const std::string& id : visibleWindowsOf(pid)) {
            if (std::find(known.begin(), known.end(), id) == known.end()) return id;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Clicks the About window's Settings button until a new window shows (a
// click in the moment the window is still being mapped, or grows and moves
// as it is activated, is lost); once one is open, the modal settings take
// the pointer and no second one can open.
std::string openSettingsFrom(pid_t pid, const std::string& about, const double* button, const Strings& known) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        clickAt(about, button[0], button[1]);
        const std::string settings = waitForNewWindow(pid, known, 2s);
        if (!settings.empty()) return settings;
    }
    return std::string();
}

bool waitForGone(pid_t pid, const std::string& window, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const Strings shown = visibleWindowsOf(pid);
        if (std::find(shown.begin(), shown.end(), window) == shown.end()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// True once the window shows (a window manager may take a moment to show
// it again when the modal window over it ends).
bool shown(pid_t pid, const std::string& window, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const Strings windows = visibleWindowsOf(pid);
        if (std::find(windows.begin(), windows.end(), window) != windows.end()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string property(const std::string& window, const std::string& name) {
    return commandOutput("xprop -id " + window + " " + name + " 2>/dev/null");
}

// The title that the window system shows for the window (empty for a frame).
std::string windowName(const std::string& window) {
    const std::string line = property(window, "WM_NAME");
    const size_t open = line.find('"');
    return open == std::string::npos ? std::string() : line.substr(open + 1, line.rfind('"') - open - 1);
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf(const std::string& window) {
    Geometry g;
    std::istringstream shell(commandOutput("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
    for (std::string line; std::getline(shell, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const int value = std::atoi(line.c_str() + eq + 1);
        const std::string key = line.substr(0, eq);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

Geometry screenGeometry() {
    const Strings size = words(commandOutput("xdotool getdisplaygeometry"));
    return size.size() == 2 ? Geometry{0, 0, std::atoi(size[0].c_str()), std::atoi(size[1].c_str())} : Geometry{};
}

}  // namespace

// The settings dialog run from a framed About dialog: while it runs, the
// About frame beneath takes neither keys nor clicks, as an unframed About
// dialog would not; afterwards the About dialog works as before.
TEST(FramedDialogsTest, aboutFrameWaitsWhileSettingsRuns) {
    storeCustomTitle("1");
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), {});
    const pid_t pid = display.id();
    const std::string about = waitForNewWindow(pid, {});
    ASSERT_FALSE(about.empty()) << display.errorOutput();
    Strings seen{about};
    const auto openSettings = [&] {
        const std::string settings = openSettingsFrom(pid, about, kSettingsButtonFramed, seen);
        seen.push_back(settings);
        return settings;
    };

    // The About frame's close button would take the About dialog away from
    // under the running settings. A window manager hands a click on a window
    // that is not active on to it in its own time, possibly after the
    // settings have ended: there the keyboard alone is tried.
    const std::string settings = openSettings();
    ASSERT_FALSE(settings.empty());
    const bool managed = std::getenv("VOSKMERE_WINDOW_MANAGER") != nullptr;
    if (!managed) clickAt(about, kFrameCloseButton[0], kFrameCloseButton[1]);
    pressKeys(settings, "Escape");
    ASSERT_TRUE(waitForGone(pid, settings));
    EXPECT_TRUE(shown(pid, about)) << commandOutput("xprop -id " + about + " WM_STATE _NET_WM_STATE");

    // Escape would end the About dialog beneath the settings' loop: the
    // program would end with the settings. A window manager may hand the
    // key to the settings instead, which is what a modal dialog asks for.
    const std::string second = openSettings();
    ASSERT_FALSE(second.empty());
    pressKeys(about, "Escape");
    if (shown(pid, second, std::chrono::milliseconds(0))) pressKeys(second, "Escape");
    ASSERT_TRUE(waitForGone(pid, second));

    const std::string third = openSettings();
    ASSERT_FALSE(third.empty()) << "the About dialog no longer answers";
    pressKeys(third, "Escape");
    ASSERT_TRUE(waitForGone(pid, third));
    closeWindow(about);
    EXPECT_EQ(display.wait(10s), 255);  // -1: About without a command
}

// The About dialog's Settings button prepares the settings dialog as every
// dialog is prepared: in the frame when the frame is asked for, centred;
// otherwise in a window of its own that stays on top.
TEST(FramedDialogsTest, aboutOpensSettingsPreparedLikeEveryDialog) {
    for (const bool framed : {true, false}) {
        SCOPED_TRACE(framed ? "framed" : "unframed");
        storeCustomTitle(framed ? "1" : "0");
        ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), {});
        std::string about, settings;
        if (framed) {
            about = waitForNewWindow(display.id(), {});
            ASSERT_FALSE(about.empty()) << display.errorOutput();
            settings = openSettingsFrom(display.id(), about, kSettingsButtonFramed, {about});
        } else {
            // Preparing an unframed dialog gives it a new native window: the
            // dialogs are found by their titles.
            for (int attempt = 0; attempt < 5 && settings.empty(); ++attempt) {
                about = waitForWindow("About");
                ASSERT_FALSE(about.empty()) << "attempt " << attempt << ": " << display.errorOutput();
                clickAt(about, kSettingsButtonUnframed[0], kSettingsButtonUnframed[1]);
                settings = waitForWindow("Settings", 2s);
            }
        }
        ASSERT_FALSE(settings.empty());

        if (framed) {
            EXPECT_EQ(windowName(settings), "");
            // Centred as prepared, once the frame has taken its size.
            const Geometry screen = screenGeometry();
            const auto centred = [&] {
                const Geometry g = geometryOf(settings);
                return std::abs(2 * g.x + g.width - screen.width) <= 2 &&
                       std::abs(2 * g.y + g.height - screen.height) <= 2;
            };
            for (int tries = 0; tries < 100 && !centred(); ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(centred());
        } else {
            EXPECT_EQ(windowName(settings), "Settings");
            EXPECT_NE(property(settings, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
        }
        pressKeys(settings, "Escape");
        ASSERT_TRUE(waitForGone(display.id(), settings));
        closeWindow(about);
        EXPECT_EQ(display.wait(10s), 255);
    }
}

// An unframed dialog keeps only the stay-on-top request: it is a plain
// window kept above the others, not a dialog window with its usual title-bar
// buttons.
TEST(FramedDialogsTest, unframedDialogIsAPlainWindowOnTop) {
    storeCustomTitle("0");
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), {"config"});
    // The dialog is shown once as a dialog window and then given a new
    // native window with its new flags: the one to look at is the last.
    std::string settings, type, state;
    ASSERT_FALSE(waitForWindow("Settings").empty()) << display.errorOutput();
    const auto plainOnTop = [&] {
        settings = waitForWindow("Settings", std::chrono::milliseconds(200));
        type = property(settings, "_NET_WM_WINDOW_TYPE");
        state = property(settings, "_NET_WM_STATE");
        return type.find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos &&
               type.find("_NET_WM_WINDOW_TYPE_DIALOG") == std::string::npos &&
               state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    };
    for (int tries = 0; tries < 250 && !plainOnTop(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(plainOnTop()) << type << state;
    pressKeys(settings, "Escape");
    EXPECT_EQ(display.wait(10s), 0);
}
