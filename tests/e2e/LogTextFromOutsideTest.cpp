// Words of the command line reach the program's log, and so the log server:
// whatever they hold, each log line stays one line, and what the words held
// can be read back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogServer.h"

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;
using namespace std::chrono_literals;

namespace {

constexpr int kAttempts = 3;
constexpr char kLossReport[] = "LoggerServerSink : ";

// Waits for a log line that starts with `prefix`, for as long as the display
// runs: one that has ended (crashed, say) writes no more, and the lines it
// wrote before are at the log server soon after. A report of lost lines ends
// the wait too.
bool waitForLineWhileRunning(LogServer& log, ChildProcess& display, const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log.waitForTextStart(prefix, 100ms)) return true;
        if (log.waitForTextStart(kLossReport, 0ms)) return false;
        if (display.wait(0ms)) return log.waitForTextStart(prefix, 1s);
    }
    return false;
}

struct LoggedRun {
    bool reached = false;
    std::vector<std::string> lines;
    std::string errorOutput;
};

// The lines that the log server got from one run of the display with `args`,
// up to the first line that starts with `after`. On a loaded machine the
// display's first call may reach the log server only after its first lines
// were given up; it then tells the server how many it lost, and such a run
// is made again.
LoggedRun runUntilLogged(const std::vector<std::string>& args, const std::string& after) {
    LoggedRun run;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        LogServer log;
        ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), args);
        run.reached = waitForLineWhileRunning(log, display, after);
        display.kill();
        run.lines = log.lines();
        run.errorOutput = display.errorOutput();
        if (!log.waitForTextStart(kLossReport, 0ms)) break;
        std::cerr << "run " << attempt << " lost log lines\n";
    }
    return run;
}

std::vector<std::string> textsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) texts.push_back(logText(line));
    return texts;
}

// For a run that did not get there: what the display said, and logged.
std::string report(const LoggedRun& run) {
    std::string text = run.errorOutput + "log:\n";
    for (const std::string& line : run.lines) text += line + "\n";
    return text;
}

TEST(LogTextFromOutsideTest, aFolderNameWithALineFeedAndAnOverrideStaysInItsOwnLogLine) {
    const std::string forged = "<INFO> 2024-01-31 09:05:00 [VoskmereDisplay]: forged      (main.cpp:1)";
    // A line feed, a right-to-left override, a C1 line break and a
    // backslash before an "x", as a folder name may hold them.
    const std::string folder = "/tmp/repo\n" + forged + "\xe2\x80\xae\xc2\x85\\x0a";
    const std::string shown = "/tmp/repo\\x0a" + forged + "\\u202e\\u0085\\\\x0a";
    // The filter dialog's first line comes after the lines that quote the
    // folder.
    const LoggedRun run = runUntilLogged({"encrypt", "remote", folder}, "showFileFilter: start.");
    ASSERT_TRUE(run.reached) << report(run);

    size_t holdingTheName = 0;
    for (const std::string& line : run.lines) {
        // Every line the log server got is a whole line of the program's.
        EXPECT_EQ(line.rfind("<INFO> ", 0) == 0 || line.rfind("<WARNING> ", 0) == 0, true) << line;
        EXPECT_NE(line.find(" [VoskmereDisplay]: "), std::string::npos) << line;
        if (line.find("forged") != std::string::npos) ++holdingTheName;
    }
    EXPECT_EQ(holdingTheName, 2u);
    const std::vector<std::string> texts = textsOf(run.lines);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "params: encrypt remote " + shown), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "main showCryptDlgRemote." + shown), 1);
}

struct OutsideWords {
    const char* name;
    std::vector<std::string> args;
    // The start of a line that comes after every line that quotes the words.
    const char* after;
    std::vector<std::string> texts;
};

void PrintTo(const OutsideWords& words, std::ostream* out) { *out << words.name; }

class NotUtf8WordsTest : public ::testing::TestWithParam<OutsideWords> {};

// Bytes that are not UTF-8 show as themselves: two words that differ only
// in such a byte must not read the same in the log.
TEST_P(NotUtf8WordsTest, wordsThatAreNotUtf8AreLoggedByTheirBytes) {
    const LoggedRun run = runUntilLogged(GetParam().args, GetParam().after);
    ASSERT_TRUE(run.reached) << report(run);
    const std::vector<std::string> texts = textsOf(run.lines);
    for (const std::string& text : GetParam().texts) {
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, NotUtf8WordsTest,
    ::testing::Values(
        OutsideWords{"folderFF",
                     {"encrypt", "remote", "o\xffp"},
                     "showFileFilter: start.",
                     {"params: encrypt remote o\\xffp", "main showCryptDlgRemote.o\\xffp"}},
        OutsideWords{"folderFE",
                     {"encrypt", "remote", "o\xfep"},
                     "showFileFilter: start.",
                     {"params: encrypt remote o\\xfep", "main showCryptDlgRemote.o\\xfep"}},
        // A Latin-1 "local": a remote type, and no folder.
        OutsideWords{"type",
                     {"encrypt", "l\xf6" "cal"},
                     "showRichIndicator: title:",
                     {"params: encrypt l\\xf6cal", "type:l\\xf6cal", "main showCryptDlgRemote."}},
        OutsideWords{"commandWord",
                     {"\xe9ncrypt", "x"},
                     "main cmd check finish:",
                     {"params: \\xe9ncrypt x", "main cmd:\\xe9ncrypt", "main cmd check finish:\\xe9ncrypt"}},
        // An option's value that reads like the word after it: the words
        // are told from the options by the same reading as the program's.
        OutsideWords{"afterAnOptionsValue",
                     {"-c", "o\xfep", "--ChannelNameRemote=o\xfdp", "o\xffp", "-Co\xfcp"},
                     "UIManager init: local:",
                     {"params: o\\xffp"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
