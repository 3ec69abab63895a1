// The main tool's "exit" at any moment: the display ends with 0 within a
// second, whatever is open, and a setting changed earlier in the run is
// saved.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "LogServer.h"
#include "PeerRun.h"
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

}  // namespace
