#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "IpcChannelJson.h"
#include "LogText.h"
#include "IpcClient.h"
#include "LogCapture.h"
#include "MessageInbox.h"
#include "PipePaths.h"
#include "ProcessOutput.h"
#include "ProcessRunner.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "ChildProcess.h"
#include "UIManager.h"
#include "Uuid.h"

namespace {

using nlohmann::json;
using voskmere::test::binPath;
using voskmere::test::countOccurrences;
using voskmere::test::LogCapture;
using voskmere::test::MessageInbox;
using voskmere::test::outputLines;
using voskmere::test::ChildProcess;

constexpr int32_t kServerMode = 2;
constexpr int32_t kNoServer = 0;
constexpr int32_t kLazy = 2;
constexpr auto kProcessPatience = std::chrono::seconds(30);
constexpr char kExitLineStart[] = "LOG UIManager::init::";
constexpr char kExitLineEnd[] = "exit..........";

// The form makeUuid gives: 8-4-4-4-12 lower-case hexadecimal digits, every
// pair of digits beginning with "0" but the seventh ("4") and ninth ("8").
bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace != (text[i] == '-')) return false;
        if (!hyphenPlace) digits += text[i];
    }
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    for (size_t pair = 0; pair < 16; ++pair) {
        if (digits[2 * pair] != (pair == 6 ? '4' : pair == 8 ? '8' : '0')) return false;
    }
    return true;
}

// ---- In this process: UIManager stays disabled and is never initialised.

TEST(UIManagerDisabled, InitAndSendsDoNothing) {
    UIManager& ui = UIManager::instance();
    ui.setEnabled(false);
    LogCapture logs;
    const std::string displayPipe = pipePath(makeUuid(), "_remote");
    auto captured = std::make_shared<int>(0);
    EXPECT_FALSE(ui.init("encrypt local", [captured](const json*, json*) {}, displayPipe,
                         pipePath(makeUuid(), "_local")));
    // Released, not stored.
    EXPECT_EQ(captured.use_count(), 1);
    IpcClient probe("probe", displayPipe, 1, false);
    EXPECT_FALSE(probe.connect());

    for (bool enabled : {false, true}) {
        ui.setEnabled(enabled);
        EXPECT_FALSE(ui.sendAck()) << enabled;
        EXPECT_FALSE(ui.sendExit()) << enabled;
        EXPECT_FALSE(ui.sendFileFilter(1, "cpp")) << enabled;
        EXPECT_FALSE(ui.sendPasswd("secret")) << enabled;
        EXPECT_FALSE(ui.sendInfo("text", "text1")) << enabled;
        EXPECT_FALSE(ui.sendType("yes")) << enabled;
    }
    ui.setEnabled(false);
    EXPECT_TRUE(logs.lines().empty()) << testing::PrintToString(logs.lines());
}

TEST(UIManagerWaitFor, ReturnsFalseAtOnceWhileDisabled) {
    UIManager& ui = UIManager::instance();
    ui.setEnabled(false);
    std::atomic<bool> flag{true};
    EXPECT_FALSE(ui.waitFor(&flag, -1));
}

TEST(UIManagerWaitFor, SleepsTwentyMillisecondStepsUpToTheLimit) {
    UIManager& ui = UIManager::instance();
    ui.setEnabled(true);
    std::atomic<bool> flag{false};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ui.waitFor(&flag, 100));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(80));
    flag = true;
    EXPECT_TRUE(ui.waitFor(&flag, -1));
    ui.setEnabled(false);
}

struct PollCase {
    int32_t ms;
    // The flag is set after this many sleeps; 0: set from the start,
    // -1: never.
    int setAfterSleeps;
    int expectedSleeps;
    bool expected;
};

class UIManagerPollFlag : public testing::TestWithParam<PollCase> {};

TEST_P(UIManagerPollFlag, SleepsOnlyWhileTheStepsStayBelowTheLimit) {
    const PollCase& c = GetParam();
    std::atomic<bool> flag{c.setAfterSleeps == 0};
    int sleeps = 0;
    const bool result = UIManager::pollFlag(flag, c.ms, [&] {
        ++sleeps;
        if (sleeps == c.setAfterSleeps) flag = true;
        // A wait without limit that never ends would hang the test.
        ASSERT_LT(sleeps, 1000);
    });
    EXPECT_EQ(sleeps, c.expectedSleeps);
    EXPECT_EQ(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, UIManagerPollFlag,
                         testing::Values(PollCase{-1, 0, 0, true}, PollCase{-1, 3, 3, true},
                                         PollCase{-5, -1, 0, false}, PollCase{0, -1, 0, false},
                                         PollCase{20, -1, 0, false}, PollCase{20, 0, 0, true},
                                         PollCase{21, -1, 1, false}, PollCase{100, -1, 4, false},
                                         PollCase{101, -1, 5, false}, PollCase{100, 2, 2, true},
                                         PollCase{2147483647, 7, 7, true}));

struct UuidCase {
    std::array<uint32_t, 16> values;
    std::string expected;
};

class UuidFromValues : public testing::TestWithParam<UuidCase> {};

TEST_P(UuidFromValues, WritesTwoDigitsPerValueWithVersionAndVariantMarks) {
    EXPECT_EQ(uuidFromValues(GetParam().values), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UuidFromValues,
    testing::Values(UuidCase{{10, 15, 1, 3, 12, 7, 13, 1, 14, 0, 11, 12, 13, 14, 15, 1},
                             "0a0f0103-0c07-4d01-8e00-0b0c0d0e0f01"},
                    UuidCase{{}, "00000000-0000-4000-8000-000000000000"},
                    UuidCase{{15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
                             "0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f"}));

TEST(MakeUuid, Has36CharactersOfTheUuidGroupingAndDiffersEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string uuid = makeUuid();
        EXPECT_TRUE(isUuidText(uuid)) << uuid;
        seen.insert(uuid);
    }
    for (const char* wrong : {"0a0f0103-0c07-4d01-8e00-0b0c0d0e0f0", "0a0f0103-0c07-5d01-8e00-0b0c0d0e0f01",
                                     "0a0f0103-0c07-4d01-8e00-0b0c0d0e1f01", "0a0f01030-c07-4d01-8e00-0b0c0d0e0f01",
                                     "0A0f0103-0c07-4d01-8e00-0b0c0d0e0f01"}) {
        EXPECT_FALSE(isUuidText(wrong)) << wrong;
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(UIManagerMainToolEnd, CommandLineStartsVoskmereDisplayWithBothPipes) {
    const std::string id = makeUuid();
    const std::string commandLine =
        UIManager::displayCommandLine("encrypt local", pipePath(id, "_local"), pipePath(id, "_remote"));
    EXPECT_EQ(commandLine, "VoskmereDisplay encrypt local -C \\\\.\\pipe\\" + id + "_local -c \\\\.\\pipe\\" + id +
                               "_remote");
    EXPECT_EQ(ProcessRunner::splitCommandLine(commandLine),
              (std::vector<std::string>{"VoskmereDisplay", "encrypt", "local", "-C", "\\\\.\\pipe\\" + id + "_local",
                                        "-c", "\\\\.\\pipe\\" + id + "_remote"}));
}

TEST(UIManagerConstants, DefaultChannelNames) {
    EXPECT_EQ(UIManager::displayChannelName(), "channelNameDisplay");
    EXPECT_EQ(UIManager::voskChannelName(), "channelNameVosk");
}

// ---- The display's end, in a second process; the test plays the main tool.

std::vector<std::string> uiManagerLines(const std::string& output) {
    std::vector<std::string> lines;
    for (const std::string& line : outputLines(output)) {
        if (line.rfind("LOG UIManager", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
}

bool isExitLine(const std::string& line) {
    const std::string start = std::string(kExitLineStart).substr(4);
    return line.size() >= start.size() + std::strlen(kExitLineEnd) && line.rfind(start, 0) == 0 &&
           line.compare(line.size() - std::strlen(kExitLineEnd), std::string::npos, kExitLineEnd) == 0;
}

// The main tool's side of one link, played by the test: it serves the pipe
// the display sends to (unless told not to) and sends to the display's.
class MainToolPeer {
public:
    explicit MainToolPeer(bool serve = true)
        : id(makeUuid()),
          displayPipe(pipePath(id, "_remote")),
          mainPipe(pipePath(id, "_local")),
          channel("main-tool", serve ? mainPipe : "", serve ? kServerMode : kNoServer, displayPipe, kLazy, false,
                  300) {
        channel.setHandler([this](const json* request, json*) { received.push(*request); });
    }

    std::unique_ptr<ChildProcess> startDisplay(std::vector<std::string> options = {},
                                              const std::string& program = "uimanager-display-end") {
        std::vector<std::string> arguments{"-c", displayPipe, "-C", mainPipe};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<ChildProcess>(binPath(program), arguments);
    }

    bool sendInd(int pos) {
        json ind = {{"message_type", "ind"}, {"text", "step " + std::to_string(pos)}, {"pos", pos},
                    {"total_len", 1000}};
        return channel.send(ind);
    }

    // Sends "CONNECT" once the display serves its pipe.
    bool connect(ChildProcess& display) {
        return display.waitForOutput("LOG UIManager : wait for vosk connectting...\n") && channel.sendConnect();
    }

    bool send(const std::string& type) { return channel.sendType(type); }

    std::vector<std::string> receivedTypes() const {
        std::vector<std::string> types;
        for (const json& message : received.all()) types.push_back(message.value("message_type", ""));
        return types;
    }

    const std::string id;
    const std::string displayPipe;
    const std::string mainPipe;
    // Before the channel, whose handler fills it.
    MessageInbox<json> received;
    IpcChannelJson channel;
};

class UIManagerDisplayEnd : public testing::Test {
protected:
    // Starts the display's end and links to it: "CONNECT", then "done".
    std::unique_ptr<ChildProcess> linkDisplay(std::vector<std::string> options = {}) {
        auto display = peer.startDisplay(std::move(options));
        EXPECT_TRUE(peer.connect(*display));
        EXPECT_TRUE(display->waitForOutput("init:1\n"));
        return display;
    }

    void endWithExit(ChildProcess& display) {
        ASSERT_TRUE(peer.send("exit"));
        EXPECT_EQ(display.wait(kProcessPatience), 0);
        const std::vector<std::string> lines = uiManagerLines(display.output());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "UIManager::init. isVoskmere:0 type:exit");
        EXPECT_TRUE(isExitLine(lines.back())) << lines.back();
    }

    MainToolPeer peer;
};

TEST_F(UIManagerDisplayEnd, LinksWithItsLogLinesInOrderAndSendsOneDone) {
    auto display = linkDisplay();
    ASSERT_TRUE(peer.received.waitForCount(1));
    endWithExit(*display);

    const std::vector<std::string> lines = uiManagerLines(display->output());
    const std::vector<std::string> expected{
        "UIManager init: local:" + printableForLog(peer.displayPipe) + " remote:" + printableForLog(peer.mainPipe),
        "UIManager : wait for vosk connectting...",
        "UIManager : vosk connected.",
        "UIManager::sendDone",
        "UIManager : notify vosk ui setup commpleted!",
        "UIManager::init. isVoskmere:0 type:exit",
    };
    ASSERT_EQ(lines.size(), expected.size() + 1) << testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), expected);
    EXPECT_EQ(peer.received.all(), std::vector<json>{json({{"client_id", peer.displayPipe},
                                                            {"message_type", "done"}})});
}

TEST_F(UIManagerDisplayEnd, DispatcherKeepsDoneAndExitAndHandsEverythingElseOn) {
    auto display = linkDisplay({"--init-twice"});
    EXPECT_TRUE(display->waitForOutput("second-init:0\n"));

    // "done" twice: each logged, neither handed on nor answered.
    ASSERT_TRUE(peer.send("done"));
    json done = {{"message_type", "done"}};
    json reply;
    EXPECT_FALSE(peer.channel.call(done, reply, 300));
    ASSERT_TRUE(voskmere::test::waitForOccurrences(*display, "LOG UIManager::init. isVoskmere:0 type:done\n", 2));

    // A type is the peer's text: its control bytes are escaped in the line.
    ASSERT_TRUE(peer.send("ack\n<INFO> forged\r"));
    ASSERT_TRUE(display->waitForOutput("LOG UIManager::init. isVoskmere:0 type:ack\\x0a<INFO> forged\\x0d\n"));

    // "Exit" is not "exit"; the handler of the first init stays registered.
    ASSERT_TRUE(peer.send("Exit"));
    ASSERT_TRUE(peer.send("ping"));
    ASSERT_TRUE(display->waitForOutput("handled:ping\n"));
    endWithExit(*display);

    const std::string output = display->output();
    EXPECT_EQ(countOccurrences(output, "LOG UIManager::init. isVoskmere:0 type:Exit\n"), 1u);
    EXPECT_EQ(countOccurrences(output, "handled:Exit\n"), 1u);
    EXPECT_EQ(countOccurrences(output, "handled:done"), 0u);
    EXPECT_EQ(countOccurrences(output, "handled:exit"), 0u);
    EXPECT_EQ(countOccurrences(output, "handled2:"), 0u);
}

TEST_F(UIManagerDisplayEnd, MessagesWithoutAHandlerAreDroppedUntilOneIsSet) {
    auto display = linkDisplay({"--no-handler"});
    ASSERT_TRUE(peer.send("first"));
    ASSERT_TRUE(peer.send("arm"));
    ASSERT_TRUE(display->waitForOutput("handler-set\n"));
    ASSERT_TRUE(peer.send("second"));
    ASSERT_TRUE(display->waitForOutput("handled:second\n"));
    EXPECT_EQ(countOccurrences(display->output(), "handled:first"), 0u);
    endWithExit(*display);
}

TEST_F(UIManagerDisplayEnd, SetHandlerReturnsOnlyAfterTheReplacedHandlerHasReturned) {
    auto display = linkDisplay();
    ASSERT_TRUE(peer.send("block"));
    ASSERT_TRUE(display->waitForOutput("replaced old-finished:"));
    ASSERT_TRUE(peer.send("after"));
    ASSERT_TRUE(display->waitForOutput("handled2:after\n"));
    EXPECT_EQ(countOccurrences(display->output(), "replaced old-finished:1\n"), 1u);
    endWithExit(*display);
}

// A call that waits (as a post waits for a slow window) holds no lock: a
// message on another connection is handled meanwhile, by whichever handler
// is registered then, and the replacement of the handler waits only for
// the call itself.
TEST_F(UIManagerDisplayEnd, AWaitingCallKeepsNeitherOtherReadersNorTheReplacementWaiting) {
    auto display = linkDisplay();
    ASSERT_TRUE(peer.send("park"));
    ASSERT_TRUE(display->waitForOutput("handled:park\n"));
    // Its own connection, so its own reader thread.
    IpcChannelJson other("other", "", kNoServer, peer.displayPipe, kLazy, false, 300);
    ASSERT_TRUE(other.sendType("release"));
    ASSERT_TRUE(display->waitForOutput("park-ended:", std::chrono::seconds(30)));
    EXPECT_EQ(countOccurrences(display->output(), "park-ended:released\n"), 1u);

    ASSERT_TRUE(display->waitForOutput("replaced old-finished:"));
    EXPECT_EQ(countOccurrences(display->output(), "replaced old-finished:1\n"), 1u);
    ASSERT_TRUE(peer.send("after"));
    ASSERT_TRUE(display->waitForOutput("handled2:after\n"));
    EXPECT_EQ(countOccurrences(display->output(), "handled:after"), 0u);
    endWithExit(*display);
}

TEST_F(UIManagerDisplayEnd, SendsBuildTheirMessagesAndNeverLogAPassword) {
    auto display = linkDisplay();
    ASSERT_TRUE(peer.send("do_sends"));
    ASSERT_TRUE(display->waitForOutput("sends:111111\n"));
    ASSERT_TRUE(peer.received.waitForCount(7));
    const std::string& from = peer.displayPipe;
    const std::vector<json> expected{
        {{"client_id", from}, {"message_type", "done"}},
        {{"client_id", from}, {"message_type", "ack"}},
        {{"client_id", from}, {"message_type", "exit"}},
        {{"client_id", from}, {"message_type", "crypt_file_filter"}, {"intvalue", 1}, {"text", "cpp;h"}},
        {{"client_id", from}, {"message_type", "set_passwd"}, {"text", "pw-secret-1"}},
        {{"client_id", from}, {"message_type", "info"}, {"text", "info-text"}, {"text1", "pw-secret-2"}},
        {{"client_id", from}, {"message_type", "yes"}},
    };
    EXPECT_EQ(peer.received.all(), expected);
    endWithExit(*display);

    const std::string output = display->output();
    EXPECT_EQ(countOccurrences(output, "LOG UIManager : send Ack.\n"), 1u);
    EXPECT_EQ(countOccurrences(output, "LOG UIManager : send Exit.\n"), 1u);
    EXPECT_EQ(countOccurrences(output, "LOG UIManager : send Error."), 0u);
    EXPECT_EQ(output.find("pw-secret"), std::string::npos);
}

TEST(UIManagerDisplayEndUnreachable, SendsThatCannotBeWrittenReportFailure) {
    MainToolPeer peer(false);
    auto display = peer.startDisplay();
    ASSERT_TRUE(peer.connect(*display));
    // "done" could not be sent; init returns all the same.
    ASSERT_TRUE(display->waitForOutput("init:1\n"));
    ASSERT_TRUE(peer.send("do_sends"));
    ASSERT_TRUE(display->waitForOutput("sends:000000\n"));
    ASSERT_TRUE(peer.send("exit"));
    EXPECT_EQ(display->wait(kProcessPatience), 0);

    const std::vector<std::string> lines = uiManagerLines(display->output());
    const std::vector<std::string> expected{
        "UIManager::sendDone",          "UIManager : send Error.", "UIManager::init. isVoskmere:0 type:do_sends",
        "UIManager : send Error.",      "UIManager : send Error.",
    };
    ASSERT_GE(lines.size(), 4 + expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 3 + expected.size()), expected);
}

// "[General]" and lines "Key = <number>", every line ending in CR LF.
bool isWholeSettingsFile(const std::string& text) {
    const std::string end = "\r\n";
    if (text.rfind("[General]" + end, 0) != 0 || text.size() < end.size() ||
        text.compare(text.size() - end.size(), end.size(), end) != 0) {
        return false;
    }
    size_t start = std::strlen("[General]") + end.size();
    for (size_t stop; (stop = text.find(end, start)) != std::string::npos; start = stop + end.size()) {
        const std::string line = text.substr(start, stop - start);
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos || equals == 0 || equals + 3 == line.size() ||
            line.find_first_not_of("0123456789", equals + 3) != std::string::npos) {
            return false;
        }
    }
    return start == text.size();
}

// "exit" ends the process on a reader thread while another thread keeps
// writing and reading the settings store and logging: every run must end
// with code 0 and the settings file written whole.
TEST(UIManagerDisplayEndExit, EndsWithCodeZeroAndTheSettingsWrittenWhateverOtherThreadsDo) {
    voskmere::test::TempFolder config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const std::string settingsFile = config.file("Voskmere.ini");
    constexpr int kRuns = 200;
    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        MainToolPeer peer;
        auto display = peer.startDisplay({"--busy", "--run", std::to_string(run)});
        ASSERT_TRUE(peer.connect(*display));
        ASSERT_TRUE(peer.received.waitForCount(1));
        ASSERT_TRUE(peer.send("exit"));
        ASSERT_EQ(display->wait(kProcessPatience), 0);

        const std::string settings = voskmere::test::readFileBytes(settingsFile).value_or("");
        ASSERT_TRUE(isWholeSettingsFile(settings)) << settings;
        ASSERT_NE(settings.find("\r\nSRun = " + std::to_string(run) + "\r\n"), std::string::npos) << settings;
        ASSERT_NE(settings.find("\r\nSBusy = "), std::string::npos) << settings;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDialogRuns = 20;
#else
constexpr int kDialogRuns = 100;
#endif

// The display's real situation at "exit": the GUI thread inside a modal
// progress window that receives a stream of posted records (from the
// handler on the reader thread and from another thread) and uses the
// settings store. The reader thread that handles "exit" must end the process
// with code 0 and the settings written, without tearing down what the GUI
// thread is still using.
TEST(UIManagerDisplayEndExit, EndsWithCodeZeroAndTheSettingsWrittenWhileAModalWindowRunsUnderLoad) {
#ifndef VOSKMERE_DISPLAY_TOOLS
    GTEST_SKIP() << "built without the display application";
#endif
    voskmere::test::TempFolder config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const std::string settingsFile = config.file("Voskmere.ini");
    // The launcher sets it for GUI tests only; the child needs it also when
    // this test runs on its own.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (int run = 1; run <= kDialogRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        MainToolPeer peer;
        auto display = peer.startDisplay({"--run", std::to_string(run)}, "uimanager-dialog-end");
        ASSERT_TRUE(peer.connect(*display));
        ASSERT_TRUE(peer.received.waitForCount(1));
        ASSERT_TRUE(display->waitForOutput("shown\n"));
        for (int pos = 0; pos < 40; ++pos) {
            if (pos == 20) {
                ASSERT_TRUE(peer.send("exit"));
            }
            // Those after "exit" may meet a process that is gone.
            const bool written = peer.sendInd(pos);
            ASSERT_TRUE(written || pos > 20);
        }
        ASSERT_EQ(display->wait(kProcessPatience), 0);
        // A GUI thread that met a torn-down toolkit: the toolkit's warnings
        // about objects destroyed from another thread, or a sanitizer's report.
        const std::string output = display->output();
        for (const char* trouble : {"from another thread", "Sanitizer", "runtime error"}) {
            ASSERT_EQ(output.find(trouble), std::string::npos) << output;
        }

        const std::string settings = voskmere::test::readFileBytes(settingsFile).value_or("<no file>");
        ASSERT_TRUE(isWholeSettingsFile(settings)) << settings;
        ASSERT_NE(settings.find("\r\nSRun = " + std::to_string(run) + "\r\n"), std::string::npos) << settings;
    }
}

// ---- The main tool's end, in a second process that starts the stand-in
// display program by name.

std::string mainToolEnd() { return binPath("standin/uimanager-main-end"); }

TEST(UIManagerMainToolEnd, StartsTheDisplayByNameWaitsForDoneAndEndsWithZeroWhenTheDisplayEnds) {
    ChildProcess mainTool(mainToolEnd(), {"standin-link"});
    ASSERT_EQ(mainTool.wait(kProcessPatience), 0);
    const std::string output = mainTool.output();
    const std::vector<std::string> lines = uiManagerLines(output);
    ASSERT_FALSE(lines.empty());

    // "UIManager init: local:" + pipe "<id>_local" + " remote:" + pipe "<id>_remote"
    const std::string init = lines.front();
    const std::string head = "UIManager init: local:" + printableForLog(kPipePrefix);
    ASSERT_EQ(init.rfind(head, 0), 0u) << init;
    const std::string id = init.substr(head.size(), 36);
    EXPECT_TRUE(isUuidText(id)) << init;
    const std::string local = pipePath(id, "_local");
    const std::string remote = pipePath(id, "_remote");
    EXPECT_EQ(init, "UIManager init: local:" + printableForLog(local) + " remote:" + printableForLog(remote));

    // The stand-in reports the command line it was started with.
    EXPECT_EQ(countOccurrences(output,
                               "handled:info text:VoskmereDisplay standin-link -C " + local + " -c " + remote + "\n"),
              1u);
    const std::vector<std::string> inOrder{
        "UIManager : wait for finished................1",
        "UIManager::init. isVoskmere:1 type:done",
        "UIManager : wait for finished ok.................",
        "UIManager : send Exit.",
        "UIManager : VoskmereDisplay.exe exit!!!!!!!!!!!!",
    };
    auto at = lines.begin();
    for (const std::string& line : inOrder) {
        at = std::find(at, lines.end(), line);
        EXPECT_NE(at, lines.end()) << line << " in " << testing::PrintToString(lines);
    }
    EXPECT_EQ(lines.back(), "UIManager : VoskmereDisplay.exe exit!!!!!!!!!!!!");
    EXPECT_EQ(countOccurrences(output, "init:1\n"), 1u);
}

TEST(UIManagerMainToolEnd, EndsWithZeroWhenTheDisplayEndsBeforeDone) {
    ChildProcess mainTool(mainToolEnd(), {"standin-quit"});
    ASSERT_EQ(mainTool.wait(kProcessPatience), 0);
    const std::vector<std::string> lines = uiManagerLines(mainTool.output());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "UIManager : wait for finished................1");
    EXPECT_EQ(lines.back(), "UIManager : VoskmereDisplay.exe exit!!!!!!!!!!!!");
}

TEST(UIManagerMainToolEnd, EndsWithZeroOnExitFromTheDisplay) {
    ChildProcess mainTool(mainToolEnd(), {"standin-exit"});
    ASSERT_EQ(mainTool.wait(kProcessPatience), 0);
    // The main thread may still log while the reader thread ends the process.
    const std::vector<std::string> lines = uiManagerLines(mainTool.output());
    const auto dispatched = std::find(lines.begin(), lines.end(), "UIManager::init. isVoskmere:1 type:exit");
    ASSERT_NE(dispatched, lines.end()) << testing::PrintToString(lines);
    EXPECT_NE(std::find_if(dispatched, lines.end(), isExitLine), lines.end()) << testing::PrintToString(lines);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "UIManager : VoskmereDisplay.exe exit!!!!!!!!!!!!"),
              lines.end());
}

// ---- The main tool's end beside the real display program, with a pipe
// folder in which a pipe cannot be served.

std::string toolEnd() { return binPath("uimanager-tool-end"); }

// A failing end is over in well under a second; this only keeps a broken
// one, which waits for ever, from holding the test.
constexpr auto kQuickEnd = std::chrono::seconds(10);
constexpr int kToolEndInitFailed = 3;

// `base`, a slash and a name that brings the path to `length` bytes.
std::string pathOfLength(const std::string& base, size_t length) {
    return base + "/" + std::string(length - base.size() - 1, 'p');
}

// The identifier in the main tool's "UIManager init: local:" line.
std::string linkIdOf(const std::string& initLine) {
    const std::string head = "UIManager init: local:" + printableForLog(kPipePrefix);
    return initLine.rfind(head, 0) == 0 ? initLine.substr(head.size(), 36) : std::string();
}

bool isEmptyFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_empty(path, error) && !error;
}

struct UnservableFolder {
    const char* what;
    // Makes the pipe folder; `good` is a private folder beside it. False
    // where it cannot be made: only root hands a folder to another user.
    std::function<bool(const std::string& folder, const std::string& good)> make;
    // What the line says after the pipe's name.
    std::function<std::string(const std::string& folder)> reason;
    // The folder's path is made this long; 0: as it comes.
    size_t length = 0;
};

// 107 bytes fit a socket address: with a folder of 65 bytes, a slash and
// "<36-character id>_local" are one too many.
constexpr size_t kFolderTooLongForAnyLinkPipe = 65;

std::vector<UnservableFolder> unservableFolders() {
    const auto says = [](const char* words) {
        return [words](const std::string& folder) { return "the pipe folder " + folder + words; };
    };
    return {
        {"mode-0755",
         [](const std::string& folder, const std::string&) {
             return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0755) == 0;
         },
         says(" has mode 0755, not 0700")},
        {"foreign-owner",
         [](const std::string& folder, const std::string&) {
             return ::geteuid() == 0 && ::mkdir(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), 65534, 65534) == 0;
         },
         [](const std::string& folder) {
             return "the pipe folder " + folder + " belongs to user 65534, not to user " +
                    std::to_string(::geteuid());
         }},
        {"link",
         [](const std::string& folder, const std::string& good) {
             return ::symlink(good.c_str(), folder.c_str()) == 0;
         },
         says(" is a symbolic link")},
        {"too-long",
         [](const std::string& folder, const std::string&) { return ::mkdir(folder.c_str(), 0700) == 0; },
         [](const std::string& folder) {
             return "its socket path in the pipe folder " + folder + " would be too long";
         },
         kFolderTooLongForAnyLinkPipe},
    };
}

class UIManagerMainToolEndUnservable : public testing::TestWithParam<UnservableFolder> {};

// With its own pipe unservable, the main tool's end must neither start the
// display program nor wait for its "done": init says why and returns false,
// and the link goes with every thread it started, the handler with it.
TEST_P(UIManagerMainToolEndUnservable, StartsNoDisplayAndLeavesNothing) {
    const UnservableFolder& unservable = GetParam();
    const voskmere::test::TempFolder temp;
    const std::string good = temp.file("good");
    ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
    if (unservable.length != 0) {
        ASSERT_LT(temp.path().size() + 1, unservable.length);
    }
    const std::string folder =
        unservable.length != 0 ? pathOfLength(temp.path(), unservable.length) : temp.file(unservable.what);
    if (!unservable.make(folder, good)) {
        ASSERT_NE(::geteuid(), 0u) << "cannot make " << folder;
        GTEST_SKIP() << "only root hands a folder to another user";
    }
    const voskmere::test::ScopedEnvironment pipes("VOSKMERE_PIPE_DIR", folder);

    ChildProcess mainTool(toolEnd(), {"initcrypt"});
    ASSERT_EQ(mainTool.wait(kQuickEnd), kToolEndInitFailed) << mainTool.output();
    const std::string output = mainTool.output();
    const std::vector<std::string> lines = uiManagerLines(output);
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    const std::string local = pipePath(linkIdOf(lines[0]), "_local");
    EXPECT_EQ(lines[1], "UIManager : cannot serve the pipe " + printableForLog(local) + ": " +
                            printableForLog(unservable.reason(folder)));
    EXPECT_EQ(countOccurrences(output, "init:0\nhandler-released:1\nthreads-left:0\n"), 1u) << output;
    EXPECT_TRUE(isEmptyFolder(folder));
    EXPECT_TRUE(isEmptyFolder(good));
}

INSTANTIATE_TEST_SUITE_P(Folders, UIManagerMainToolEndUnservable, testing::ValuesIn(unservableFolders()),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A display program that cannot serve its pipe ends at once, and the main
// tool's end sees it end as it sees any display that ends early. Here the
// display's pipe name, one byte longer than the main tool's, is the one that
// does not fit the folder.
TEST(UIManagerMainToolEnd, EndsWithZeroWhenTheDisplayCannotServeItsPipe) {
#ifndef VOSKMERE_DISPLAY_TOOLS
    GTEST_SKIP() << "built without the display application";
#endif
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const voskmere::test::TempFolder temp;
    const std::string folder = pathOfLength(temp.path(), kFolderTooLongForAnyLinkPipe - 1);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const voskmere::test::ScopedEnvironment pipes("VOSKMERE_PIPE_DIR", folder);

    ChildProcess mainTool(toolEnd(), {"initcrypt"});
    ASSERT_EQ(mainTool.wait(kQuickEnd), 0) << mainTool.output();
    const std::vector<std::string> lines = uiManagerLines(mainTool.output());
    const std::vector<std::string> expected{
        "UIManager : wait for finished................1",
        "UIManager : VoskmereDisplay.exe exit!!!!!!!!!!!!",
    };
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
}

}  // namespace
