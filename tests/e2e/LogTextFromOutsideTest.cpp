// Words of the command line reach the program's log, and so the log server:
// whatever they hold, each log line stays one line, and what the words held
// can be read back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogServer.h"

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;
using namespace std::chrono_literals;

namespace {

// Waits for a log line that starts with `prefix`, for as long as the display
// runs: one that has ended (crashed, say) writes no more, and the lines it
// wrote before are at the log server soon after.
bool waitForLineWhileRunning(LogServer& log, ChildProcess& display, const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log.waitForTextStart(prefix, 100ms)) return true;
        if (display.wait(0ms)) return log.waitForTextStart(prefix, 1s);
    }
    return false;
}

TEST(LogTextFromOutsideTest, aFolderNameWithALineFeedAndAnOverrideStaysInItsOwnLogLine) {
    LogServer log;
    const std::string forged = "<INFO> 2024-01-31 09:05:00 [VoskmereDisplay]: forged      (main.cpp:1)";
    // A line feed, a right-to-left override, a C1 line break and a
    // backslash before an "x", as a folder name may hold them.
    const std::string folder = "/tmp/repo\n" + forged + "\xe2\x80\xae\xc2\x85\\x0a";
    const std::string shown = "/tmp/repo\\x0a" + forged + "\\u202e\\u0085\\\\x0a";
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), {"encrypt", "remote", folder});
    ASSERT_TRUE(display.started());

    // The filter dialog's first line comes after the lines that quote the
    // folder.
    ASSERT_TRUE(log.waitForTextStart("showFileFilter: start.", 30s)) << display.errorOutput();
    display.kill();

    const std::vector<std::string> lines = log.lines();
    size_t holdingTheName = 0;
    for (const std::string& line : lines) {
        // Every line the log server got is a whole line of the program's.
        EXPECT_EQ(line.rfind("<INFO> ", 0) == 0 || line.rfind("<WARNING> ", 0) == 0, true) << line;
        EXPECT_NE(line.find(" [VoskmereDisplay]: "), std::string::npos) << line;
        if (line.find("forged") != std::string::npos) ++holdingTheName;
    }
    EXPECT_EQ(holdingTheName, 2u);
    const std::vector<std::string> texts = log.texts();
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
    LogServer log;
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), GetParam().args);
    ASSERT_TRUE(display.started());
    ASSERT_TRUE(waitForLineWhileRunning(log, display, GetParam().after)) << display.errorOutput();
    display.kill();
    const std::vector<std::string> texts = log.texts();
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
