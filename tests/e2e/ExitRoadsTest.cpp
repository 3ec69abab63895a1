// The main tool's "exit" at any moment: the display ends with 0 within a
// second, whatever is open, and a setting changed earlier in the run is
// saved. A command that ends by itself ends the same bounded way, with its
// own code, while the main tool floods the display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "FileDescriptor.h"
#include "LogServer.h"
#include "PeerRun.h"
#include "PollUntil.h"
#include "XWindows.h"

using namespace voskmere::e2e;

namespace {

#ifdef VOSKMERE_E2E_SMALL
constexpr int kBusyRepeats = 5;
#else
constexpr int kBusyRepeats = 30;
#endif

std::string settingsFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Voskmere.ini"; }

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void expectQuickZero(PeerRun& run) {
    run.say("exit");
    run.endScenario();
    const auto end = run.waitForEnd();
    ASSERT_EQ(exitOf(end), "code 0") << run.errorOutput();
    EXPECT_LT(end->at("ms_after_exit_sent").get<int>(), 1000);
}

struct OpenWindow {
    const char* name;
    std::vector<std::string> words;
    // Brings the run to the moment of the "exit".
    std::function<void(PeerRun&, LogServer&)> reach;
};

class ExitRoadsTest : public ::testing::TestWithParam<OpenWindow> {
protected:
    LogServer log;
};

TEST_P(ExitRoadsTest, exitEndsTheRunAtOnce) {
    PeerRun run(GetParam().words);
    GetParam().reach(run, log);
    expectQuickZero(run);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ExitRoadsTest,
    ::testing::Values(
        OpenWindow{"PasswordDialog", {"encrypt", "local"},
                   [](PeerRun&, LogServer&) { ASSERT_FALSE(waitForWindow("Input Passwd").empty()); }},
        OpenWindow{"FilterDialog", {"encrypt", "remote", "/repository"},
                   [](PeerRun&, LogServer&) { ASSERT_FALSE(waitForWindow("Filter").empty()); }},
        OpenWindow{"UnlockWait", {"unlock", "x"},
                   [](PeerRun& run, LogServer& log) {
                       const std::string dialog = waitForWindow("Unlock");
                       ASSERT_FALSE(dialog.empty());
                       typeText(dialog, "secret");
                       pressKeys(dialog, "Return");
                       ASSERT_TRUE(run.waitForReceived("info"));
                       ASSERT_TRUE(log.waitForText("wait finished...", 30s));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExitUnderLoadTest, exitUnderAStreamOfProgressEndsAtOnceEveryTime) {
    for (int i = 0; i < kBusyRepeats; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        PeerRun run({"initcrypt"});
        run.say("wait ack");
        ASSERT_FALSE(waitForWindow("Voskmere").empty());
        run.say(R"(burst 3000 {"message_type":"ind","string":"file $i","pos":$i,"total_len":1000000})");
        expectQuickZero(run);
        if (HasFatalFailure()) return;
    }
}

// The settings dialog stores a change at once; the process end writes it,
// also when "exit" ends the process.
TEST(ExitSavesSettingsTest, settingChangedBeforeExitIsSaved) {
    {
        std::ofstream ini(settingsFile(), std::ios::binary);
        ini << "[General]\r\nSLanguage=0\r\n";
    }
    PeerRun run({"config"});
    const std::string dialog = waitForWindow("Settings");
    ASSERT_FALSE(dialog.empty());
    // The theme box has the focus: the next theme.
    pressKeys(dialog, "Down");
    // The change is stored before its restart notice shows: once the notice
    // is up, "exit" must find the new theme to save.
    ASSERT_FALSE(waitForWindow("Language Setting").empty());
    expectQuickZero(run);
    const std::string saved = fileText(settingsFile());
    EXPECT_NE(saved.find("STheme = 1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("SLanguage = 0"), std::string::npos) << saved;
}

// ---- Commands that end by themselves ------------------------------------

#ifdef VOSKMERE_E2E_SMALL
constexpr int kFloodedEnds = 2;
#else
constexpr int kFloodedEnds = 6;
#endif

// The end of the process once the dialog has closed: its own bounded waits
// (a few seconds at most), and room for a loaded machine.
constexpr auto kEndPatience = 10s;

// The socket file of the pipe that the display serves, from the name it
// gives itself in its messages.
std::string servedPipeFile(const PeerRun& run) {
    const std::string path = run.received().front().at("client_id");
    return std::string(std::getenv("VOSKMERE_PIPE_DIR")) + "/" + path.substr(path.rfind('\\') + 1);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Holds the settings file's lock while it lives, as another display process
// saving at the same moment would.
FileDescriptor holdSettingsLock() {
    FileDescriptor lock(::open((settingsFile() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock && ::flock(lock.get(), LOCK_EX) != 0) lock.reset();
    return lock;
}

struct EndingCommand {
    const char* name;
    std::vector<std::string> words;
    const char* window;
    // Brings the window to its end; a setting changed on the way must be
    // in the file afterwards.
    std::function<void(const std::string& window)> end;
    int code;
    const char* savedSetting;  // null: nothing changed
};

void PrintTo(const EndingCommand& command, std::ostream* out) { *out << command.name; }

class FloodedEndTest : public ::testing::TestWithParam<EndingCommand> {};

// While the dialog ends, the main tool keeps the display's pipe readers
// dispatching and logging: the end must still be bounded, keep the command's
// own exit code, save the settings and meet nothing torn down. The end is
// claimed before the settings are saved: the display stops serving its pipe
// at once, also while the settings file is held by another process, and
// saves once it is let go.
TEST_P(FloodedEndTest, dialogEndsBoundedWhileTheMainToolFloodsTheDisplay) {
    const EndingCommand& command = GetParam();
    for (int i = 0; i < kFloodedEnds; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        {
            std::ofstream ini(settingsFile(), std::ios::binary | std::ios::trunc);
            ini << "[General]\r\nSLanguage=0\r\n";
        }
        LogServer log;
        PeerRun run(command.words);
        const std::string window = waitForWindow(command.window);
        ASSERT_FALSE(window.empty()) << run.errorOutput();
        ASSERT_TRUE(run.waitForReceived("done"));
        const std::string pipeFile = servedPipeFile(run);
        ASSERT_TRUE(exists(pipeFile)) << pipeFile;
        run.say(R"(flood 10000000 {"message_type":"msg","text":"flood $i"})");
        ASSERT_TRUE(log.waitForText("UIManager::init. isVoskmere:0 type:msg", 30s, 200));

        FileDescriptor settingsLock = holdSettingsLock();
        ASSERT_TRUE(settingsLock);
        const auto ending = std::chrono::steady_clock::now();
        command.end(window);
        // Well within the save's patience for the lock.
        EXPECT_TRUE(voskmere::test::pollUntil([&] { return !exists(pipeFile); }, 1s));
        settingsLock.reset();
        run.endScenario();
        const auto end = run.waitForEnd(30s);
        const auto took = std::chrono::steady_clock::now() - ending;

        ASSERT_EQ(exitOf(end), "code " + std::to_string(command.code)) << run.errorOutput();
        EXPECT_LT(took, kEndPatience);
        // The flood ran into the end.
        EXPECT_NE(run.peerProcess().output().find("flood refused after"), std::string::npos);
        for (const char* trouble : {"Sanitizer", "runtime error", "from another thread"}) {
            EXPECT_EQ(run.errorOutput().find(trouble), std::string::npos) << run.errorOutput();
        }
        if (command.savedSetting) {
            // Written anew, the setting that was there included.
            const std::string saved = fileText(settingsFile());
            EXPECT_NE(saved.find(command.savedSetting), std::string::npos) << saved;
            EXPECT_NE(saved.find("SLanguage = 0"), std::string::npos) << saved;
        }
        if (HasFailure()) return;
        // The next run must not find this run's window.
        ASSERT_TRUE(waitForNoWindow(command.window, 10s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FloodedEndTest,
    ::testing::Values(
        EndingCommand{"ConfigAccepted", {"config"}, "Settings",
                      [](const std::string& dialog) {
                          // The theme box has the focus: the next theme, its
                          // restart notice answered, then Ok.
                          pressKeys(dialog, "Down");
                          pressKeys(waitForWindow("Language Setting"), "Return");
                          ASSERT_TRUE(waitForNoWindow("Language Setting", 10s));
                          pressKeys(dialog, "Return");
                      },
                      1, "STheme = 1"},
        EndingCommand{"RemovalConfirmed", {"removecrypt"}, "Confirm Crypt Removal",
                      [](const std::string& dialog) { pressKeys(dialog, "Return"); }, 0, nullptr},
        EndingCommand{"AboutClosed", {"Encrypt"}, "About", [](const std::string& about) { closeWindow(about); }, 0,
                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
