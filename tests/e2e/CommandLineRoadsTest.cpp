// The command line of the real program: errors of the parser, the words
// that name no command, and "unlock" without anything after it.
#include <gtest/gtest.h>

#include <dirent.h>

#include "ChildProcess.h"
#include "TestProcess.h"
#include "XWindows.h"

using namespace voskmere::e2e;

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
    return names;
}

struct ParserError {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class CommandLineErrorTest : public ::testing::TestWithParam<ParserError> {};

TEST_P(CommandLineErrorTest, parserErrorEndsWithCodeOneBeforeAnyWindowOrPipe) {
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), GetParam().args);
    ASSERT_TRUE(display.started());
    EXPECT_EQ(display.wait(30s), 1);
    EXPECT_EQ(display.errorOutput().find(std::string("VoskmereDisplay: ") + GetParam().message + "\n") ==
                  std::string::npos,
              false)
        << display.errorOutput();
    EXPECT_TRUE(pipeFolderEntries().empty());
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
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), {"unlock"});
    EXPECT_EQ(display.wait(30s), 0);
    EXPECT_TRUE(pipeFolderEntries().empty());
}

}  // namespace
