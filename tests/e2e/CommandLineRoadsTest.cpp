// The command line of the real program: errors of the parser, the words
// that name no command, "unlock" with and without anything after it, the
// type "local" as the only word of the password flow, and a link made from
// the local pipe option alone.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "ChildProcess.h"
#include "LogServer.h"
#include "PeerRun.h"
#include "XWindows.h"

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;

namespace {

// The files in the pipe folder: a pipe that was served leaves its socket
// and lock file there.
std::vector<std::string> pipeFolderEntries() {
    std::vector<std::string> names;
    DIR* folder = opendir(std::getenv("VOSKMERE_PIPE_DIR"));
    if (!folder) return names;
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

struct ParserError {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class CommandLineErrorTest : public ::testing::TestWithParam<ParserError> {};

TEST_P(CommandLineErrorTest, parserErrorEndsWithCodeOneBeforeAnyWindowOrPipe) {
    // Other tests of this program leave their pipes behind.
    const auto pipesBefore = pipeFolderEntries();
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), GetParam().args);
    ASSERT_TRUE(display.started());
    EXPECT_EQ(display.wait(30s), 1);
    EXPECT_EQ(display.errorOutput().find(std::string("VoskmereDisplay: ") + GetParam().message + "\n") ==
                  std::string::npos,
              false)
        << display.errorOutput();
    EXPECT_EQ(pipeFolderEntries(), pipesBefore);
    EXPECT_TRUE(commandOutput("xdotool search --onlyvisible --name . 2>/dev/null").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CommandLineErrorTest,
    ::testing::Values(ParserError{"unknownOption", {"--bogus", "initcrypt"}, "Unknown option 'bogus'."},
                      ParserError{"help", {"initcrypt", "-h"}, "Unknown option 'h'."},
                      ParserError{"version", {"--version", "config"}, "Unknown option 'version'."},
                      ParserError{"localWithoutValue", {"initcrypt", "-c"}, "Missing value after '-c'."},
                      ParserError{"remoteWithoutValue", {"encrypt", "local", "--ChannelNameRemote"},
                                  "Missing value after '--ChannelNameRemote'."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineRoadsTest, unlockWithNothingAfterItShowsNothingAndEndsWithZero) {
    const auto pipesBefore = pipeFolderEntries();
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), {"unlock"});
    EXPECT_EQ(display.wait(30s), 0);
    EXPECT_EQ(pipeFolderEntries(), pipesBefore);
}

// The main tool starts "unlock" with its two pipe options and nothing
// else: the options count as what follows the word, so the dialog runs.
TEST(CommandLineRoadsTest, unlockWithOnlyThePipeOptionsRunsTheDialog) {
    LogServer log;
    PeerRun run({"unlock"});
    const std::string dialog = waitForWindow("Unlock");
    ASSERT_FALSE(dialog.empty());
    pressKeys(dialog, "Escape");
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
    EXPECT_EQ(run.receivedTypes(), (std::vector<std::string>{"done", "exit"}));
}

// Only "local" exactly is the password flow; any other spelling is a remote
// type, here without a folder: the progress window at once.
TEST(CommandLineRoadsTest, typeLocalIsComparedExactly) {
    for (const char* type : {"Local", "LOCAL"}) {
        SCOPED_TRACE(type);
        LogServer log;
        PeerRun run({"encrypt", type});
        ASSERT_TRUE(run.waitForReceived("ack"));
        ASSERT_TRUE(log.waitForText("showRichIndicator: title:Remote Encrypt", 30s));
        run.say("exit");
        run.endScenario();
        EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
        EXPECT_EQ(run.receivedTypes(), (std::vector<std::string>{"done", "ack"}));
        EXPECT_FALSE(log.waitForTextStart("showCryptDlg", 0s));
    }
}

// The local pipe option alone sets up the link, the main tool's pipe keeping
// its default name; that name is no pipe path, so the link never comes up:
// the display serves its pipe and waits, and no dialog shows (the test ends
// the program). The log shows each backslash doubled. The main tool's pipe
// option alone leaves the display a pipe it cannot serve: UnservablePipeTest.
TEST(CommandLineRoadsTest, theLocalPipeOptionAloneSetsUpTheLink) {
    LogServer log;
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"),
                         {"-c", R"(\\.\pipe\display-only)", "removecrypt"});
    ASSERT_TRUE(display.started());
    EXPECT_TRUE(log.waitForText(R"(UIManager init: local:\\\\.\\pipe\\display-only remote:channelNameVosk)", 30s));
    EXPECT_TRUE(log.waitForText("UIManager : wait for vosk connectting...", 30s));
    EXPECT_TRUE(commandOutput("xdotool search --onlyvisible --name . 2>/dev/null").empty());
}

}  // namespace
