// The program's dialogs in the custom window frame, as a user meets them on
// the X server: which window takes the keyboard and the pointer while a
// dialog runs over another, and how the dialog windows present themselves to
// the window system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "ChildProcess.h"
#include "XWindows.h"

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;
using Strings = std::vector<std::string>;

namespace {

// Where the About window's parts are, in pixels from the window's centre
// (the dialog is of fixed size, and the frame grows about its centre as it
// is first activated): its Settings button, and the close button of the
// frame around it.
constexpr int kSettingsButtonFramed[] = {-103, 98};
constexpr int kSettingsButtonUnframed[] = {-101, 84};
constexpr int kFrameCloseButton[] = {147, -132};

void storeCustomTitle(const char* value) {
    std::ofstream(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Voskmere.ini", std::ios::binary)
        << "[General]\r\nSCustomTitle=" << value << "\r\n";
}

bool contains(const Strings& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string joined(const Strings& list) {
    std::string out;
    for (const std::string& item : list) out += item + " ";
    return out;
}

// One click on the About window's Settings button, made active first as a
// user's click would make it; the new window of the program that the click
// opens, ready for use.
std::string openSettingsFrom(pid_t pid, const std::string& about, const int* button, const Strings& known) {
    focusWindow(about);
    clickAtFromCentre(about, button[0], button[1]);
    return waitForNewWindowOf(pid, known, std::chrono::seconds(10));
}

bool centredOnScreen(const std::string& window) {
    const WindowGeometry screen = screenGeometry();
    const WindowGeometry g = windowGeometry(window);
    return std::abs(2 * g.x + g.width - screen.width) <= 2 && std::abs(2 * g.y + g.height - screen.height) <= 2;
}

}  // namespace

// The settings dialog run from a framed About dialog: while it runs, the
// About frame beneath takes neither keys nor clicks, as an unframed About
// dialog would not; afterwards the About dialog works as before.
TEST(FramedDialogsTest, aboutFrameWaitsWhileSettingsRuns) {
    storeCustomTitle("1");
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), {});
    const pid_t pid = display.id();
    const std::string about = waitForNewWindowOf(pid, {});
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
    if (!managed) clickAtFromCentre(about, kFrameCloseButton[0], kFrameCloseButton[1]);
    pressKeys(settings, "Escape");
    ASSERT_TRUE(waitForHidden(settings));
    EXPECT_TRUE(waitForShown(about, std::chrono::seconds(5))) << joined(windowAtoms(about, "_NET_WM_STATE"));

    // Escape would end the About dialog beneath the settings' loop: the
    // program would end with the settings. A window manager may hand the
    // activation, and with it the key, to the settings instead, which is
    // what a modal dialog asks for.
    const std::string second = openSettings();
    ASSERT_FALSE(second.empty());
    if (managed) {
        askToActivate(about);
        pressKeysAtFocus("Escape");
    } else {
        pressKeys(about, "Escape");
    }
    if (waitForShown(second, std::chrono::milliseconds(0))) pressKeys(second, "Escape");
    ASSERT_TRUE(waitForHidden(second));

    const std::string third = openSettings();
    ASSERT_FALSE(third.empty()) << "the About dialog no longer answers";
    pressKeys(third, "Escape");
    ASSERT_TRUE(waitForHidden(third));
    closeWindow(about);
    EXPECT_EQ(display.wait(std::chrono::seconds(10)), 255);  // -1: About without a command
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
            about = waitForNewWindowOf(display.id(), {});
            ASSERT_FALSE(about.empty()) << display.errorOutput();
            settings = openSettingsFrom(display.id(), about, kSettingsButtonFramed, {about});
        } else {
            // Preparing an unframed dialog gives it a new native window: the
            // dialogs are found by their titles.
            about = waitForWindow("About");
            ASSERT_FALSE(about.empty()) << display.errorOutput();
            focusWindow(about);
            clickAtFromCentre(about, kSettingsButtonUnframed[0], kSettingsButtonUnframed[1]);
            settings = waitForWindow("Settings", std::chrono::seconds(10));
        }
        ASSERT_FALSE(settings.empty());

        if (framed) {
            EXPECT_EQ(windowName(settings), "");
            // Centred as prepared, once the frame has taken its size.
            EXPECT_TRUE(waitUntil([&] { return centredOnScreen(settings); }, std::chrono::seconds(5)));
        } else {
            EXPECT_EQ(windowName(settings), "Settings");
            EXPECT_TRUE(contains(windowAtoms(settings, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));
        }
        pressKeys(settings, "Escape");
        ASSERT_TRUE(waitForHidden(settings));
        closeWindow(about);
        EXPECT_EQ(display.wait(std::chrono::seconds(10)), 255);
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
    ASSERT_FALSE(waitForWindow("Settings").empty()) << display.errorOutput();
    std::string settings;
    Strings type, state;
    const bool plainOnTop = waitUntil(
        [&] {
            settings = visibleWindow("Settings");
            if (settings.empty()) return false;
            type = windowAtoms(settings, "_NET_WM_WINDOW_TYPE");
            state = windowAtoms(settings, "_NET_WM_STATE");
            return contains(type, "_NET_WM_WINDOW_TYPE_NORMAL") && !contains(type, "_NET_WM_WINDOW_TYPE_DIALOG") &&
                   contains(state, "_NET_WM_STATE_ABOVE");
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(plainOnTop) << joined(type) << joined(state);
    pressKeys(waitForWindow("Settings"), "Escape");
    EXPECT_EQ(display.wait(std::chrono::seconds(10)), 0);
}
