// The progress window's roads: "initcrypt" and the remote flow without a
// folder, driven by the peer, answered with real keys, ended by the main
// tool's "exit", and fed bad input on the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "LogServer.h"
#include "PeerRun.h"
#include "XWindows.h"

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;
using Strings = std::vector<std::string>;

namespace {

constexpr char kProgressTitle[] = "Voskmere";

// An "indid" whose "conten:" line marks the point it was applied; pos and
// total keep the window from finishing.
std::string marker(int id) {
    return "send {\"message_type\":\"indid\",\"string_id\":" + std::to_string(id) + ",\"pos\":1,\"total_len\":1000}";
}

std::string contentLine(int id) { return "conten:" + std::to_string(id) + " str:"; }

// "indid" 0..count-1 in one burst, as the main tool sends them; their
// "conten:" lines show that each message was applied, and none of them
// may be lost on the way to the log server.
void sendIndIds(PeerRun& run, LogServer& log, int count, int total) {
    run.say("burst " + std::to_string(count) + R"( {"message_type":"indid","string_id":$i,"pos":$i,"total_len":)" +
            std::to_string(total) + "}");
    log.waitForText(contentLine(count - 1), 30s);
}

bool isRefusal(const std::string& text) {
    return text.find("IpcChanelJson : req format error!") != std::string::npos ||
           text.find("IpcChannelJson : IpcServer message is empty!") != std::string::npos;
}

// "<SEVERITY> YYYY-MM-DD HH:MM:SS [VoskmereDisplay]: text      (file:line)"
bool hasLogLineFormat(const std::string& line) {
    size_t at = 0;
    bool severity = false;
    for (const char* name : {"<INFO> ", "<WARNING> ", "<ERROR> ", "<FATAL> "}) {
        if (line.rfind(name, 0) == 0) {
            severity = true;
            at = std::string(name).size();
        }
    }
    const std::string stamp = "dddd-dd-dd dd:dd:dd [VoskmereDisplay]: ";
    if (!severity || line.size() < at + stamp.size()) return false;
    for (size_t i = 0; i < stamp.size(); ++i) {
        const char c = line[at + i];
        if (stamp[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != stamp[i]) return false;
    }
    const size_t source = line.rfind("      (");
    if (source == std::string::npos || source < at + stamp.size() || line.back() != ')') return false;
    const std::string where = line.substr(source + 7, line.size() - source - 8);
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == where.size()) return false;
    if (where.find_first_of("/()") != std::string::npos) return false;
    return std::all_of(where.begin() + colon + 1, where.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// From the user's close (or the key that ends the window) to the end of the
// display: long enough for a loaded machine, short against a stuck close.
#ifdef VOSKMERE_E2E_SMALL
constexpr auto kEndBound = 10s;
#else
constexpr auto kEndBound = 3s;
#endif

void storeCustomTitle(bool framed) {
    std::ofstream(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Voskmere.ini", std::ios::binary)
        << "[General]\r\nSCustomTitle=" << (framed ? 1 : 0) << "\r\n";
}

// The progress window ready for use; a frame has no title of its own, and
// the window system shows the program's name.
std::string progressWindow(bool framed) { return waitForWindow(framed ? "VoskmereDisplay" : kProgressTitle); }

// A status line of `chars` visible characters, as a long path would be.
std::string statusOf(size_t chars) {
    std::string text = "/repo/";
    while (text.size() < chars) text += "folder/";
    return text.substr(0, chars);
}

bool onScreen(const WindowGeometry& g) {
    const WindowGeometry screen = screenGeometry();
    return g.width > 0 && g.x >= 0 && g.y >= 0 && g.x + g.width <= screen.width && g.y + g.height <= screen.height;
}

std::string describe(const WindowGeometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " at " + std::to_string(g.x) + "," +
           std::to_string(g.y);
}

class ProgressWindowRoadsTest : public ::testing::Test {
protected:
    LogServer log;
};

TEST_F(ProgressWindowRoadsTest, initcryptOpensTheWindowAfterAckAndKeysWaitForTheEnd) {
    PeerRun run({"initcrypt"});
    run.say("wait ack");
    const std::string window = waitForWindow(kProgressTitle);
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(log.waitForText("showRichIndicator: title:Init Crypt", 30s));
    screenshot("initcrypt-running");

    // While the work runs, Return and Space must not end the window.
    pressKeys(window, "Return space KP_Enter");
    std::this_thread::sleep_for(500ms);  // nothing to wait for: the keys must have no effect
    EXPECT_EQ(waitForWindow(kProgressTitle, 1s), window);

    run.say(R"(send {"message_type":"indid","string_id":9,"pos":99,"total_len":100})");
    ASSERT_TRUE(log.waitForText("conten:9 str:Init Crypt Finished!", 30s));
    screenshot("initcrypt-finished");
    pressKeys(window, "Return");
    run.endScenario();

    const auto end = run.waitForEnd();
    EXPECT_EQ(exitOf(end), "code 0");
    EXPECT_EQ(run.receivedTypes(), (Strings{"done", "ack"}));
    EXPECT_TRUE(log.waitForText("exec.........finish.", 30s));
}

TEST_F(ProgressWindowRoadsTest, remoteDecryptWithoutFolderOpensTheWindowAtOnce) {
    PeerRun run({"decrypt", "remote"});
    run.say("wait ack");
    const std::string window = waitForWindow(kProgressTitle);
    ASSERT_FALSE(window.empty());
    screenshot("decrypt-remote-running");
    pressKeys(window, "Escape");
    run.endScenario();

    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
    EXPECT_EQ(run.receivedTypes(), (Strings{"done", "ack"}));
    const Strings texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "showRichIndicator: title:Remote Decrypt"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "params: decrypt remote"), texts.end());
    for (const std::string& text : texts) {
        EXPECT_EQ(text.rfind("type:", 0), std::string::npos) << text;
        EXPECT_EQ(text.rfind("showFileFilter", 0), std::string::npos) << text;
    }
}

// How the user ends the finished window; each ends the program with 0.
struct Ending {
    const char* name;
    const char* keys;  // null: the window's close button, the frame's own when framed
    bool framed;
};

class ProgressWindowEndingTest : public ProgressWindowRoadsTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ProgressWindowEndingTest, progressAppliesInOrderUntilTheButtonsShow) {
    constexpr int kSteps = 300;
    storeCustomTitle(GetParam().framed);
    PeerRun run({"encrypt", "remote"});
    run.say("wait ack");
    sendIndIds(run, log, kSteps, 100000);
    run.say(R"(send {"message_type":"ind","string":"almost","pos":98,"total_len":100})");
    ASSERT_TRUE(log.waitForText("RichIndicatorDlg: recv cmd:ind", 30s));
    const std::string window = progressWindow(GetParam().framed);
    ASSERT_FALSE(window.empty());
    // Not finished yet: the keys that end it later do nothing now.
    if (GetParam().keys) pressKeys(window, GetParam().keys);
    std::this_thread::sleep_for(300ms);  // nothing to wait for: the keys must have no effect
    if (std::string(GetParam().keys ? GetParam().keys : "") == "Escape") {
        // Escape keeps its meaning while the work runs, in the frame too.
        run.endScenario();
        EXPECT_EQ(exitOf(run.waitForEnd(kEndBound)), "code 0");
        return;
    }
    ASSERT_EQ(progressWindow(GetParam().framed), window);

    run.say(R"(send {"message_type":"ind","string":"finished","pos":99,"total_len":100})");
    ASSERT_TRUE(log.waitForText("RichIndicatorDlg: recv cmd:ind", 30s, 2));
    screenshot(std::string("progress-finished-") + GetParam().name);
    if (GetParam().keys) {
        pressKeys(window, GetParam().keys);
    } else if (GetParam().framed) {
        clickFrameCloseButton(window);
    } else {
        closeWindow(window);
    }
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");

    Strings applied;
    size_t dispatched = 0, handled = 0;
    for (const std::string& text : log.texts()) {
        if (text.rfind("conten:", 0) == 0) applied.push_back(text);
        if (text == "UIManager::init. isVoskmere:0 type:indid") ++dispatched;
        if (text == "RichIndicator recv:indid") ++handled;
    }
    // Every line of the burst reached the log server, not only the last.
    EXPECT_EQ(dispatched, size_t{kSteps});
    EXPECT_EQ(handled, size_t{kSteps});
    ASSERT_EQ(applied.size(), size_t{kSteps});
    for (int i = 0; i < kSteps; ++i) EXPECT_EQ(applied[i].rfind(contentLine(i), 0), 0u) << applied[i];
    EXPECT_EQ(run.receivedTypes(), (Strings{"done", "ack"}));
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgressWindowEndingTest,
                         ::testing::Values(Ending{"Return", "Return", false}, Ending{"Cancel", "Tab Return", false},
                                           Ending{"Space", "space", false}, Ending{"Escape", "Escape", false},
                                           Ending{"CloseButton", nullptr, false},
                                           Ending{"FramedReturn", "Return", true},
                                           Ending{"FramedEscape", "Escape", true},
                                           Ending{"FramedCloseButton", nullptr, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// How the user closes the progress window while the main tool is still
// sending, and whether the window sits in the custom frame.
struct CloseInFlight {
    const char* name;
    bool framed;
    bool frameButton;  // false: closed by the window manager
};

class ProgressWindowCloseInFlightTest : public ProgressWindowRoadsTest,
                                        public ::testing::WithParamInterface<CloseInFlight> {};

// "$i" and a path, 9 KB in all: the window cuts it and keeps its size, so
// the frame's close button stays where the test aims.
std::string longStatus() { return "$i " + statusOf(9 * 1024 - 3); }

std::string floodOfLongStatus() {
    // Far from the end, so the window never finishes on its own.
    return R"(flood 1000000 {"message_type":"ind","string":")" + longStatus() + R"(","pos":$i,"total_len":2000000000})";
}


// While the X server is held, the GUI thread stalls at its next paint and
// the pipe's reader, posting long "ind" records, soon waits at the window's
// bound; the window is closed in that state. However it is closed, the
// reader's wait must end with the window: the display then ends as it does
// with nothing in flight, and the main tool's writes fail instead of
// blocking for good.
TEST_P(ProgressWindowCloseInFlightTest, displayEndsWhileLongIndMessagesAreStillComing) {
    storeCustomTitle(GetParam().framed);
    PeerRun run({"initcrypt"});
    run.say("wait ack");
    const std::string window = progressWindow(GetParam().framed);
    ASSERT_FALSE(window.empty()) << run.errorOutput();
    run.say(floodOfLongStatus());
    run.endScenario();
    ASSERT_TRUE(log.waitForText("RichIndicatorDlg: recv cmd:ind", 60s, 100)) << run.errorOutput();

    // The close is asked for while the server is held, so the window meets
    // it while the reader waits at the bound.
    const char* holdMode = "frame-close";
    if (!GetParam().frameButton) holdMode = std::getenv("VOSKMERE_WINDOW_MANAGER") ? "wm-close" : "close";
    ChildProcess hold(voskmere::test::binPath("voskmere-xhold"), {holdMode, window});
    ASSERT_TRUE(hold.waitForOutput([](const std::string& out) { return out == "held\n"; }, 30s))
        << hold.errorOutput();
    ASSERT_TRUE(log.waitForText("RichIndicatorDlg: records wait for the window.", 60s)) << run.errorOutput();

    const auto closed = std::chrono::steady_clock::now();
    hold.closeInput();
    ASSERT_EQ(hold.wait(30s), 0) << hold.errorOutput();
    // Long enough to tell a slow end from one that never comes.
    const auto end = run.waitForEnd(3 * kEndBound);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
    // A missed click leaves the frame where it was: the place it was aimed
    // by, and the place it has now.
    ASSERT_EQ(exitOf(end), "code 0") << run.errorOutput() << hold.output()
                                     << commandOutput("xdotool getwindowgeometry " + window + " 2>&1");
    EXPECT_LT(took, kEndBound) << took.count() << " ms from the close to the end";
    RecordProperty("ms_from_close_to_end", static_cast<int>(took.count()));
    // The window's loop returned: its line reaches the log server, unless
    // the flood's own lines filled the log queue (a slow build), and then
    // the loss is told: to the log server, or on standard error at the end.
    if (!log.waitForText("exec.........finish.", 10s)) {
        const bool told = log.waitForTextStart("LoggerServerSink : ", 0s) ||
                          run.errorOutput().find("log lines lost on the way to the log server") != std::string::npos;
        EXPECT_TRUE(told) << run.errorOutput();
    }
    EXPECT_EQ(run.receivedTypes(), (Strings{"done", "ack"}));
}

INSTANTIATE_TEST_SUITE_P(Closes, ProgressWindowCloseInFlightTest,
                         ::testing::Values(CloseInFlight{"Unframed", false, false},
                                           CloseInFlight{"FramedByTheWindowManager", true, false},
                                           CloseInFlight{"FramedByItsCloseButton", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user watches a flood of long status lines for some seconds and then
// closes the window: however much the window still has to apply, the
// display ends at once.
class ProgressWindowCloseAfterFloodTest : public ProgressWindowRoadsTest,
                                          public ::testing::WithParamInterface<CloseInFlight> {};

TEST_P(ProgressWindowCloseAfterFloodTest, displayEndsSoonAfterTheClose) {
    storeCustomTitle(GetParam().framed);
    PeerRun run({"initcrypt"});
    run.say("wait ack");
    const std::string window = progressWindow(GetParam().framed);
    ASSERT_FALSE(window.empty()) << run.errorOutput();
    run.say(floodOfLongStatus());
    run.endScenario();
    ASSERT_TRUE(log.waitForText("RichIndicatorDlg: recv cmd:ind", 60s, 100)) << run.errorOutput();
    // The flood's length, as the user watches it: nothing to wait for.
    std::this_thread::sleep_for(4s);
    const WindowGeometry flooded = windowGeometry(window);
    EXPECT_TRUE(onScreen(flooded)) << describe(flooded);

    const auto closed = std::chrono::steady_clock::now();
    if (GetParam().frameButton) {
        clickFrameCloseButton(window);
    } else {
        closeAsUser(window);
    }
    const auto end = run.waitForEnd(3 * kEndBound);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
    ASSERT_EQ(exitOf(end), "code 0") << run.errorOutput();
    EXPECT_LT(took, kEndBound) << took.count() << " ms from the close to the end";
    RecordProperty("ms_from_close_to_end", static_cast<int>(took.count()));
    EXPECT_EQ(run.receivedTypes(), (Strings{"done", "ack"}));
}

INSTANTIATE_TEST_SUITE_P(Closes, ProgressWindowCloseAfterFloodTest,
                         ::testing::Values(CloseInFlight{"Unframed", false, false},
                                           CloseInFlight{"FramedByTheWindowManager", true, false},
                                           CloseInFlight{"FramedByItsCloseButton", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Status lines from the main tool as long as paths get: the window cuts them
// and keeps its width, running and finished, framed or not, and the user
// sees it whole.
class ProgressWindowLongStatusTest : public ProgressWindowRoadsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProgressWindowLongStatusTest, windowKeepsItsWidthOnTheScreen) {
    const bool framed = GetParam();
    storeCustomTitle(framed);
    PeerRun run({"initcrypt"});
    run.say("wait ack");
    const std::string window = progressWindow(framed);
    ASSERT_FALSE(window.empty()) << run.errorOutput();
    const std::string name = framed ? "framed" : "unframed";

    struct Step {
        size_t chars;
        bool finished;
    };
    std::vector<WindowGeometry> seen;
    size_t applied = 0;
    const Step steps[] = {{150, false}, {300, false}, {9000, false}, {300, true}, {9000, true}, {8, true}};
    for (const Step step : steps) {
        run.say(R"(send {"message_type":"ind","string":")" + statusOf(step.chars) + R"(","pos":)" +
                (step.finished ? "99" : "1") + R"(,"total_len":100})");
        ASSERT_TRUE(log.waitForText("RichIndicatorDlg: recv cmd:ind", 30s, ++applied)) << run.errorOutput();
        // Finished, the window grows by its buttons.
        WindowGeometry g;
        const bool settled = waitUntil(
            [&] {
                g = windowGeometry(window);
                return onScreen(g) && (!step.finished || seen.empty() || g.height > seen.front().height);
            },
            5s);
        EXPECT_TRUE(settled) << step.chars << " characters: " << describe(g);
        seen.push_back(g);
        screenshot("progress-" + name + "-status-" + std::to_string(step.chars) +
                   (step.finished ? "-finished" : "-running"));
    }
    // As wide with a long status, running or finished, as with a short one:
    // the first look may come before the program's activation, on which the
    // frame restyles.
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].width, seen.back().width) << steps[i].chars << " characters: " << describe(seen[i]);
    }

    pressKeys(window, "Escape");
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
}

INSTANTIATE_TEST_SUITE_P(Frames, ProgressWindowLongStatusTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Framed" : "Unframed"); });

TEST_F(ProgressWindowRoadsTest, badInputIsRefusedAndTheNextMessageApplied) {
    PeerRun run({"initcrypt"});
    run.say("wait ack");
    ASSERT_FALSE(waitForWindow(kProgressTitle).empty());
    struct Bad {
        std::string line;
        std::string handlerLine;  // the handler's line before it finds the fault, if it gets that far
    };
    const std::vector<Bad> bad = {
        {R"(rawtext {"message_type":"msg",)", ""},                                  // invalid JSON
        {"raw 00", ""},                                                              // a single NUL
        {"rawtext null", ""},                                                        // JSON null
        {R"(rawtext {"message_type":"msg","text":"no client id"})", ""},             // missing "client_id"
        {R"(send {"message_type":"ind","string":"s","pos":"5","total_len":10})", "ind"},  // "pos" as a string
        {R"(send {"message_type":"ind","string":"s","pos":5,"total_len":3e9})", "ind"},   // outside 32 bits
        {R"(send {"message_type":"string","intvalue":"3"})", "string"},              // "intvalue" as a string
        {R"(send {"message_type":"msg","text":null})", "msg"},                       // "text" as null
    };
    // What the pipe's reader thread logs, in the order the messages came;
    // what the window applied, on the GUI thread, in its own order.
    Strings received{"RichIndicator recv:indid"};
    Strings applied{contentLine(100)};
    int id = 100;
    run.say(marker(id++));
    for (const Bad& entry : bad) {
        run.say(entry.line);
        if (!entry.handlerLine.empty()) received.push_back("RichIndicator recv:" + entry.handlerLine);
        received.push_back("refused");
        run.say(marker(id));
        received.push_back("RichIndicator recv:indid");
        applied.push_back(contentLine(id++));
    }
    // Accepted by the integer rule: 3.9 reads as 3, true as 1.
    run.say(R"(send {"message_type":"indid","string_id":3.9,"pos":1,"total_len":1000})");
    run.say(R"(send {"message_type":"indid","string_id":true,"pos":1,"total_len":1000})");
    run.say(R"(send {"message_type":"string","intvalue":3.9})");
    run.say(marker(id));
    received.insert(received.end(), {"RichIndicator recv:indid", "RichIndicator recv:indid",
                                     "RichIndicator recv:string", "RichIndicator recv:indid"});
    applied.insert(applied.end(), {"conten:3 str:decrypt", "conten:1 str:fail", contentLine(id)});
    ASSERT_TRUE(log.waitForText(contentLine(id), 30s)) << run.errorOutput();

    // Too long for the pipe: the display drops it with the connection, and
    // a new connection works.
    run.say("big 20000");
    run.say("reconnect");
    run.say(marker(++id));
    received.push_back("RichIndicator recv:indid");
    applied.push_back(contentLine(id));
    ASSERT_TRUE(log.waitForText(contentLine(id), 30s)) << run.errorOutput();

    Strings seenReceived;
    Strings seenApplied;
    size_t appliedRecords = 0;
    for (const std::string& text : log.texts()) {
        if (isRefusal(text)) seenReceived.push_back("refused");
        if (text.rfind("RichIndicator recv:", 0) == 0) seenReceived.push_back(text);
        if (text.rfind("conten:", 0) == 0) seenApplied.push_back(text);
        if (text.rfind("RichIndicatorDlg: recv cmd:", 0) == 0) ++appliedRecords;
    }
    EXPECT_EQ(seenReceived, received);
    EXPECT_EQ(seenApplied, applied);
    // Every applied record is one of the good messages: the bad ones are
    // not applied at all.
    EXPECT_EQ(appliedRecords, applied.size() + 1);  // the "string" record has no "conten:" line

    // Still running and still driven: the window finishes and Ok ends it.
    run.say(R"(send {"message_type":"ind","string":"done","pos":1,"total_len":1})");
    ASSERT_TRUE(log.waitForText("RichIndicatorDlg: recv cmd:ind", 30s));
    pressKeys(waitForWindow(kProgressTitle), "Return");
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
}

TEST_F(ProgressWindowRoadsTest, logLinesReachTheLogServerInTheirFormat) {
    PeerRun run({"initcrypt"});
    run.say("wait ack");
    ASSERT_FALSE(waitForWindow(kProgressTitle).empty());
    run.say(R"(send {"message_type":"ind","string":"status","pos":1,"total_len":1})");
    ASSERT_TRUE(log.waitForText("RichIndicatorDlg: recv cmd:ind", 30s));
    pressKeys(waitForWindow(kProgressTitle), "Return");
    run.endScenario();
    EXPECT_EQ(exitOf(run.waitForEnd()), "code 0");
    ASSERT_TRUE(log.waitForText("exec.........finish.", 30s));

    const Strings lines = log.lines();
    ASSERT_GT(lines.size(), 10u);
    for (const std::string& line : lines) EXPECT_TRUE(hasLogLineFormat(line)) << line;
    // The start-up lines, in the order the program writes them.
    const Strings texts = log.texts();
    Strings startUp;
    for (const std::string& text : texts) {
        if (text.rfind("params: ", 0) == 0 || text.rfind("UIManager init: local:", 0) == 0 ||
            text == "UIManager : vosk connected." || text.rfind("main cmd", 0) == 0 ||
            text.rfind("showRichIndicator: title:", 0) == 0 || text == "UIManager : send Ack.") {
            startUp.push_back(text.rfind("UIManager init: local:", 0) == 0 ? "UIManager init: local:" : text);
        }
    }
    EXPECT_EQ(startUp, (Strings{"params: initcrypt", "UIManager init: local:", "UIManager : vosk connected.",
                                "main cmd:initcrypt", "main cmd check finish:initcrypt",
                                "showRichIndicator: title:Init Crypt", "UIManager : send Ack."}));
}

}  // namespace
