#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "IpcChannelJson.h"
#include "LocalTime.h"
#include "LogLineQueue.h"
#include "LoggerServerSink.h"
#include "Logging.h"
#include "MessageInbox.h"
#include "PipePaths.h"
#include "ProcessOutput.h"
#include "ScriptedPeer.h"
#include "TempFolder.h"
#include "ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using voskmere::test::binPath;
using voskmere::test::countOccurrences;
using voskmere::test::MessageInbox;
using voskmere::test::ScriptedPeer;
using voskmere::test::outputLines;
using voskmere::test::TempFolder;
using voskmere::test::ChildProcess;

constexpr auto kLogServerPatience = std::chrono::seconds(20);

std::time_t localMoment(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = -1;
    return std::mktime(&when);
}

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "YYYY-MM-DD hh:mm:ss"
bool isTimeText(const std::string& text) {
    if (text.size() != 19) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != expected) return false;
    }
    return true;
}

// A forwarded line of the stream probe: "<INFO> <time> [Streamer]: tick N
// (logging-probe.cpp:L)" or the same with "lf" as the message.
bool isStreamedLine(const std::string& line) {
    const std::string head = "<INFO> ";
    const std::string name = " [Streamer]: ";
    const std::string place = "      (logging-probe.cpp:";
    if (line.rfind(head, 0) != 0 || !isTimeText(line.substr(head.size(), 19))) return false;
    const std::string rest = line.substr(head.size() + 19);
    const size_t at = rest.find(place);
    if (rest.rfind(name, 0) != 0 || at == std::string::npos || rest.back() != ')') return false;
    const std::string message = rest.substr(name.size(), at - name.size());
    const std::string lineNumber = rest.substr(at + place.size(), rest.size() - at - place.size() - 1);
    return (message == "lf" || (message.rfind("tick ", 0) == 0 && isDigits(message.substr(5)))) &&
           isDigits(lineNumber);
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Runs logging-probe with its standard error as the captured output and its
// standard output thrown away.
std::unique_ptr<ChildProcess> probeStandardError(const std::vector<std::string>& arguments) {
    std::vector<std::string> shellArguments{"-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null", binPath("logging-probe")};
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>("/bin/sh", shellArguments);
}

// Sends this process's standard output to a file while it lives.
class StandardOutputCapture {
public:
    StandardOutputCapture() {
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        target = folder.file("stdout");
        const int file = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~StandardOutputCapture() { restore(); }

    std::string text() {
        restore();
        return voskmere::test::readFileBytes(target).value_or("");
    }

private:
    void restore() {
        if (saved < 0) return;
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        saved = -1;
    }

    TempFolder folder;
    std::string target;
    int saved = -1;
};

TEST(LocalTimeString, FormatsTheLocalTimeToTheSecond) {
    EXPECT_EQ(localTimeString(localMoment(2024, 1, 31, 9, 5, 0)), "2024-01-31 09:05:00");
    EXPECT_EQ(localTimeString(localMoment(1999, 12, 31, 23, 59, 59)), "1999-12-31 23:59:59");
    EXPECT_TRUE(isTimeText(localTimeString())) << localTimeString();
}

struct FormatCase {
    google::LogSeverity severity;
    std::string message;
    const char* file;
    int line;
    std::string expected;
};

class LoggerServerSinkFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(LoggerServerSinkFormat, BuildsTheLogLine) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(LoggerServerSink::formatLine(c.severity, "2024-01-31 09:05:00", "VoskmereDisplay", c.message, c.file,
                                           c.line),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LoggerServerSinkFormat,
    testing::Values(
        FormatCase{google::GLOG_INFO, "abc", "x", 17, "<INFO> 2024-01-31 09:05:00 [VoskmereDisplay]: abc      (x:17)"},
        FormatCase{google::GLOG_WARNING, "w", "a.cpp", 1,
                   "<WARNING> 2024-01-31 09:05:00 [VoskmereDisplay]: w      (a.cpp:1)"},
        FormatCase{google::GLOG_ERROR, "e", "b.cpp", 20000,
                   "<ERROR> 2024-01-31 09:05:00 [VoskmereDisplay]: e      (b.cpp:20000)"},
        FormatCase{google::GLOG_FATAL, "f", "c.h", 0, "<FATAL> 2024-01-31 09:05:00 [VoskmereDisplay]: f      (c.h:0)"},
        // Conversion characters in the message are text, not format.
        FormatCase{google::GLOG_INFO, "100% %s %d", "x", 2,
                   "<INFO> 2024-01-31 09:05:00 [VoskmereDisplay]: 100% %s %d      (x:2)"}));

struct SendCase {
    std::string message;
    // The message part of the printed line; nothing printed when absent.
    std::optional<std::string> printed;
};

class DisabledLoggerServerSink : public testing::TestWithParam<SendCase> {};

TEST_P(DisabledLoggerServerSink, PrintsTheLineToStandardOutput) {
    const SendCase& c = GetParam();
    LoggerServerSink sink("Probe", false);
    StandardOutputCapture capture;
    sink.send(google::GLOG_WARNING, "/src/full/path.cpp", "path.cpp", 12, google::LogMessageTime(),
              c.message.data(), c.message.size());
    const std::string printed = capture.text();
    if (!c.printed) {
        EXPECT_EQ(printed, "");
        return;
    }
    const std::string head = "<WARNING> ";
    ASSERT_EQ(printed.rfind(head, 0), 0u) << printed;
    const std::string time = printed.substr(head.size(), 19);
    EXPECT_TRUE(isTimeText(time)) << printed;
    EXPECT_EQ(printed,
              LoggerServerSink::formatLine(google::GLOG_WARNING, time, "Probe", *c.printed, "path.cpp", 12) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Messages, DisabledLoggerServerSink,
                         testing::Values(SendCase{"", std::nullopt}, SendCase{"a", std::nullopt},
                                         SendCase{"\n", std::nullopt}, SendCase{"ab", "ab"}, SendCase{"ab\n", "ab"},
                                         SendCase{"ab\n\n", "ab\n"}, SendCase{"\n\n", "\n"},
                                         SendCase{"a\nb", "a\nb"}));

TEST(LoggerServerSinkProcessWide, FirstCallMakesTheSinkLaterArgumentsAreIgnored) {
    LoggerServerSink* first = getLoggerServerSink("LoggingTest", false);
    EXPECT_EQ(getLoggerServerSink("Other", true), first);
    StandardOutputCapture capture;
    const std::string message = "same sink";
    first->send(google::GLOG_INFO, "", "f.cpp", 3, google::LogMessageTime(), message.data(), message.size());
    EXPECT_NE(capture.text().find("[LoggingTest]: same sink      (f.cpp:3)\n"), std::string::npos);
}

struct PaddingCase {
    std::string name;
    std::string glogName;
};

class InitLoggingName : public testing::TestWithParam<PaddingCase> {};

// glog names its log files after the name it was given; the WARNING file's
// link shows it whole.
TEST_P(InitLoggingName, ReachesGlogPaddedTo16Bytes) {
    const PaddingCase& c = GetParam();
    TempFolder logs;
    ChildProcess probe(binPath("logging-probe"), {"server", c.name, logs.path()});
    ASSERT_EQ(probe.wait(), 0);
    // No log server: the lines are lost, and nothing is printed instead.
    EXPECT_EQ(probe.output(), "logged\n");
    EXPECT_TRUE(std::filesystem::is_symlink(logs.file(c.glogName + ".WARNING")))
        << testing::PrintToString(folderEntries(logs.path()));
}

INSTANTIATE_TEST_SUITE_P(Names, InitLoggingName,
                         testing::Values(PaddingCase{"VoskmereDisplay", " VoskmereDisplay"},
                                         PaddingCase{"x", std::string(15, ' ') + "x"},
                                         PaddingCase{"SixteenBytesName", "SixteenBytesName"},
                                         PaddingCase{"ANameLongerThanSixteen", "ANameLongerThanSixteen"}));

// glog stamps every line through mktime(), which looks at /etc/localtime
// again for every line while TZ is unset: the zone is named once instead,
// and a zone that is set stays as it is.
TEST(InitLogging, NamesTheDefaultTimeZoneOnlyWhenNoneIsSet) {
    struct ZoneCase {
        const char* given;
        std::string seen;
    };
    const char* const saved = std::getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    for (const ZoneCase& c : {ZoneCase{nullptr, "TZ=:/etc/localtime\n"}, ZoneCase{"UTC", "TZ=UTC\n"}}) {
        if (c.given) {
            ::setenv("TZ", c.given, 1);
        } else {
            ::unsetenv("TZ");
        }
        TempFolder logs;
        ChildProcess probe(binPath("logging-probe"), {"stderr", "Zone", logs.path(), "show-tz"});
        EXPECT_EQ(probe.wait(), 0);
        EXPECT_EQ(probe.output(), c.seen + "logged\n");
    }
    if (saved) {
        ::setenv("TZ", savedZone.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
}

TEST(InitLogging, StandardErrorModeWritesEveryLineWithoutPrefixAndNoFileNorPipe) {
    ChildProcess server(binPath("voskmere-log-server"), {});
    TempFolder logs;
    // A server-mode process first, to know that the log server takes lines.
    ChildProcess marker(binPath("logging-probe"), {"server", "Marker", logs.path(), "stream"});
    ASSERT_TRUE(server.waitForOutput("[Marker]: tick", kLogServerPatience));

    TempFolder stderrLogs;
    auto probe = probeStandardError({"stderr", "ToStderr", stderrLogs.path()});
    ASSERT_EQ(probe->wait(), 0);
    EXPECT_EQ(probe->output(), "probe info\nprobe warning\n");
    EXPECT_TRUE(folderEntries(stderrLogs.path()).empty());

    // Whatever the probe had sent would have arrived by the time the marker
    // has sent a few more lines.
    const size_t ticks = countOccurrences(server.output(), "[Marker]: tick");
    ASSERT_TRUE(voskmere::test::waitForOccurrences(server, "[Marker]: tick", ticks + 5));
    EXPECT_EQ(server.output().find("[ToStderr]"), std::string::npos);
}

struct SecondInitCase {
    std::vector<std::string> arguments;
    std::string standardError;
    std::vector<std::string> logFolder;
};

class InitLoggingTwice : public testing::TestWithParam<SecondInitCase> {};

TEST_P(InitLoggingTwice, SecondCallChangesNothing) {
    const SecondInitCase& c = GetParam();
    TempFolder logs;
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin() + 2, logs.path());
    auto probe = probeStandardError(arguments);
    ASSERT_EQ(probe->wait(), 0);
    EXPECT_EQ(probe->output(), c.standardError);
    std::vector<std::string> links;
    for (const std::string& name : folderEntries(logs.path())) {
        if (std::filesystem::is_symlink(logs.file(name))) links.push_back(name);
    }
    EXPECT_EQ(links, c.logFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InitLoggingTwice,
    testing::Values(
        // Still every line on standard error, still no file.
        SecondInitCase{{"stderr", "First", "again", "server", "Second"}, "probe info\nprobe warning\n", {}},
        // Still no INFO or WARNING on standard error, still the first name.
        SecondInitCase{
            {"server", "First", "again", "stderr", "Second"}, "", {std::string(11, ' ') + "First.WARNING"}}));

TEST(LoggerServerSinkForwarding, LinesAreLostWhileTheServerIsAbsentAndArriveOnceItAnswers) {
    TempFolder logs;
    ChildProcess probe(binPath("logging-probe"), {"server", "Streamer", logs.path(), "stream"});
    ASSERT_TRUE(probe.waitForOutput("logged-before\n"));
    ChildProcess server(binPath("voskmere-log-server"), {});
    // The sink's channel tries again every 5000 ms.
    ASSERT_TRUE(voskmere::test::waitForOccurrences(server, "[Streamer]: tick", 3, kLogServerPatience));

    // "before server" was lost, every "x" dropped, one line feed taken off
    // "lf\n"; what arrived is whole lines of the log line format.
    for (const std::string& received : outputLines(server.output())) {
        EXPECT_TRUE(isStreamedLine(received)) << received;
    }
}

// ---------------------------------------------------------------------------
// A log server that stalls must not stall the program

// A log call must come back at once whatever the log server does. The bound
// is generous so that it holds in sanitizer builds on a busy machine, where
// a thread may lose the processor for a while; a call that waits for the log
// server waits seconds or for ever.
constexpr long long kPromptLogCallMs = 500;

// The sink takes part in glog's logging for as long as this lives.
class AddedSink {
public:
    explicit AddedSink(google::LogSink* sink) : sink(sink) { google::AddLogSink(sink); }
    ~AddedSink() { google::RemoveLogSink(sink); }
    AddedSink(const AddedSink&) = delete;
    AddedSink& operator=(const AddedSink&) = delete;

private:
    google::LogSink* sink;
};

// Logs `lines` lines on a thread of its own and keeps the longest time that
// one LOG call took. One thread: with more, that time would include the wait
// for glog's own lock, which is not fair.
class LoggingThread {
public:
    explicit LoggingThread(int lines)
        : running([this, lines] {
              for (int i = 0; i < lines; ++i) {
                  const auto start = Clock::now();
                  LOG(INFO) << "line " << i << " of a thread that must not wait";
                  const auto took = Clock::now() - start;
                  std::lock_guard<std::mutex> lock(mutex);
                  longestCall = std::max(longestCall, took);
              }
              std::lock_guard<std::mutex> lock(mutex);
              finished = true;
              changed.notify_all();
          }) {}
    ~LoggingThread() { join(); }

    bool waitForEnd(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return finished; });
    }

    void join() {
        if (running.joinable()) running.join();
    }

    long long longestMs() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(longestCall).count();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    Clock::duration longestCall{};
    // Last: it starts once the members it uses are there.
    std::thread running;
};

bool isHandshake(const std::string& text) { return text.find(R"("message_type":"CONNECT")") != std::string::npos; }

std::string okReply() {
    std::string reply = R"({"client_id":"log","message_type":"STRING_RESPONSE","text":"ok"})";
    reply.push_back('\0');
    return reply;
}

// The channel's connected flag has no signal of its own: looked at again
// and again, as a GUI test's QTRY_VERIFY does.
bool becomesConnected(const LoggerServerSink& sink) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!sink.logChannel()->connected()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(LoggerServerSinkStart, aLineRightAfterTheStartReachesAServerThatAnswersAtOnce) {
    MessageInbox<std::string> lines;
    ScriptedPeer server(loggerPipePath(""), [&](const NamedPipeHandle& pipe, int) {
        if (!isHandshake(ScriptedPeer::readText(pipe))) return;
        ScriptedPeer::writeText(pipe, okReply());
        for (std::string text = ScriptedPeer::readText(pipe); !text.empty(); text = ScriptedPeer::readText(pipe)) {
            lines.push(text);
        }
    });
    ASSERT_TRUE(server.ready());

    LoggerServerSink sink("Early", true);
    const std::string message = "first words";
    sink.send(google::GLOG_INFO, "", "early.cpp", 1, google::LogMessageTime(), message.data(), message.size());

    const auto first = lines.at(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find("[Early]: first words      (early.cpp:1)"), std::string::npos) << *first;
}

TEST(LoggerServerSinkStall, aServerThatNeverAnswersTheHandshakeHoldsUpNeitherTheStartNorALogCall) {
    MessageInbox<int> handshakes;
    auto server = std::make_unique<ScriptedPeer>(loggerPipePath(""), [&](const NamedPipeHandle& pipe, int) {
        if (isHandshake(ScriptedPeer::readText(pipe))) handshakes.push(0);
        // Never answers; holds the connection until the sink gives up.
        while (!ScriptedPeer::readText(pipe).empty()) {
        }
    });
    ASSERT_TRUE(server->ready());

    const auto start = Clock::now();
    LoggerServerSink sink("Silent", true);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(sink.logChannel()->reconnectPeriod(), 5000);

    // The handshake now waits for its answer.
    ASSERT_TRUE(handshakes.waitForCount(1));
    {
        AddedSink added(&sink);
        LoggingThread logging(2000);
        logging.join();
        EXPECT_LT(logging.longestMs(), kPromptLogCallMs);
    }
    EXPECT_FALSE(sink.logChannel()->connected());
    // Gone first, so that the sink's pending handshake fails at once.
    server.reset();
}

TEST(LoggerServerSinkStall, aServerThatStopsReadingCostsLinesButNeitherTimeNorTheLink) {
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    std::atomic<int> connections{0};
    MessageInbox<std::string> marker;
    ScriptedPeer server(loggerPipePath(""), [&](const NamedPipeHandle& pipe, int) {
        ++connections;
        if (!isHandshake(ScriptedPeer::readText(pipe))) return;
        ScriptedPeer::writeText(pipe, okReply());
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return reading; });
        }
        for (std::string text = ScriptedPeer::readText(pipe); !text.empty(); text = ScriptedPeer::readText(pipe)) {
            if (text.find("after the stall") != std::string::npos) marker.push(text);
        }
    });
    ASSERT_TRUE(server.ready());
    LoggerServerSink sink("Stalled", true);
    ASSERT_TRUE(becomesConnected(sink));
    AddedSink added(&sink);

    // Far more than the pipe holds. Should the calls block, the server reads
    // again after the time-out, so that the test ends either way.
    LoggingThread logging(20000);
    const bool finishedWhileStalled = logging.waitForEnd(std::chrono::seconds(60));
    {
        std::lock_guard<std::mutex> lock(mutex);
        reading = true;
    }
    changed.notify_all();
    logging.join();
    EXPECT_TRUE(finishedWhileStalled);
    EXPECT_LT(logging.longestMs(), kPromptLogCallMs);

    // A full pipe is a slow reader, not a lost one: the same connection
    // carries the next line once the server reads again.
    EXPECT_TRUE(sink.logChannel()->connected());
    // Until the server has caught up, the marker may meet a full pipe too.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    do {
        LOG(INFO) << "after the stall";
    } while (!marker.waitForCount(1, std::chrono::milliseconds(100)) && Clock::now() < deadline);
    EXPECT_GE(marker.size(), 1u);
    EXPECT_EQ(connections.load(), 1);
}


// ---------------------------------------------------------------------------
// The queue: a log server that falls behind costs no line, one that stalls
// costs bounded memory

// The text between "]: " and the source part of a forwarded line.
std::string messageOf(const std::string& line) {
    const size_t start = line.find("]: ");
    const size_t end = line.rfind("      (");
    if (start == std::string::npos || end == std::string::npos || end < start) return line;
    return line.substr(start + 3, end - start - 3);
}

// A log server that answers the handshake and then reads at the pace of
// `pause` per line, once `reading` allows it, collecting the texts.
class PacedLogServer {
public:
    PacedLogServer(std::chrono::microseconds pause, bool readAtOnce)
        : pause(pause),
          reading(readAtOnce),
          server(loggerPipePath(""), [this](const NamedPipeHandle& pipe, int) { serve(pipe); }) {}

    bool ready() const { return server.ready(); }

    void startReading() {
        std::lock_guard<std::mutex> lock(mutex);
        reading = true;
        changed.notify_all();
    }

    // Waits until a received text contains `part`; all texts so far.
    std::vector<std::string> waitFor(const std::string& part) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return !texts.empty() && texts.back().find(part) != std::string::npos;
        });
        return texts;
    }

private:
    void serve(const NamedPipeHandle& pipe) {
        if (!isHandshakeText(ScriptedPeer::readText(pipe))) return;
        ScriptedPeer::writeText(pipe, okReplyText());
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return reading; });
        }
        for (std::string text = ScriptedPeer::readText(pipe); !text.empty(); text = ScriptedPeer::readText(pipe)) {
            const auto message = nlohmann::json::parse(text.c_str());
            {
                std::lock_guard<std::mutex> lock(mutex);
                texts.push_back(message.at("text").get<std::string>());
                changed.notify_all();
            }
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
    }

    static bool isHandshakeText(const std::string& text) {
        return text.find(R"("message_type":"CONNECT")") != std::string::npos;
    }
    static std::string okReplyText() {
        std::string reply = R"({"client_id":"log","message_type":"STRING_RESPONSE","text":"ok"})";
        reply.push_back('\0');
        return reply;
    }

    const std::chrono::microseconds pause;
    std::mutex mutex;
    std::condition_variable changed;
    bool reading;
    std::vector<std::string> texts;
    // Last: its threads start once the members they use are there.
    ScriptedPeer server;
};

// "line N of a thread that must not wait" for N = 0, 1, ...: the count of
// such texts at the front of `texts`, in order, and whatever follows them.
size_t linesInOrder(const std::vector<std::string>& texts, std::vector<std::string>& after) {
    size_t count = 0;
    for (const std::string& text : texts) {
        if (messageOf(text) == "line " + std::to_string(count) + " of a thread that must not wait") {
            ++count;
        } else if (messageOf(text).rfind("line ", 0) != 0) {
            after.push_back(text);
        }
    }
    return count;
}

// Ten threads add lines while the sending waits: what the queue takes stays
// within its bound, every line taken is delivered in its thread's order,
// and the lines refused are the ones reported lost, once.
// The numbers N of the "line N of a thread that must not wait" texts, in
// the order they came, and the other texts after them.
std::vector<int> lineNumbers(const std::vector<std::string>& texts, std::vector<std::string>& after) {
    std::vector<int> numbers;
    const std::string tail = " of a thread that must not wait";
    for (const std::string& text : texts) {
        const std::string message = messageOf(text);
        if (message.rfind("line ", 0) == 0 && message.size() > tail.size() &&
            message.compare(message.size() - tail.size(), tail.size(), tail) == 0) {
            numbers.push_back(std::stoi(message.substr(5)));
        } else {
            after.push_back(text);
        }
    }
    return numbers;
}

TEST(LogLineQueue, theBoundHoldsUnderTenThreadsAndEveryRefusedLineIsReported) {
    constexpr int kThreads = 10;
    constexpr int kLinesEach = 2000;
    constexpr size_t kText = 40;
    constexpr size_t kFitting = 300;
    constexpr size_t kBound = kFitting * (kText + LogLineQueue::kLineOverhead);
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> delivered;
    std::vector<uint64_t> reports;
    {
        LogLineQueue queue(
            kBound,
            [&](const PendingLogLine& line, const std::atomic<bool>&) {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return released; });
                delivered.push_back(line.text);
            },
            [&](uint64_t lost, const std::atomic<bool>&) {
                std::lock_guard<std::mutex> lock(mutex);
                reports.push_back(lost);
                changed.notify_all();
            });
        std::atomic<size_t> taken{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLinesEach; ++i) {
                    std::string text = std::to_string(t) + ":" + std::to_string(i);
                    text.resize(kText, '.');
                    if (queue.push(PendingLogLine{0, "f.cpp", 1, 0, text})) ++taken;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        // The line being delivered has left the queue's count only once sent.
        EXPECT_LE(taken.load(), kFitting);
        EXPECT_GT(taken.load(), 0u);
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        ASSERT_TRUE(queue.drain(std::chrono::seconds(20)));
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(delivered.size(), taken.load());
        EXPECT_EQ(reports, std::vector<uint64_t>{kThreads * kLinesEach - taken.load()});
    }
    // Each thread's lines in the order it added them.
    std::vector<int> next(kThreads, -1);
    for (const std::string& text : delivered) {
        const int thread = std::stoi(text);
        const int index = std::stoi(text.substr(text.find(':') + 1));
        EXPECT_GT(index, next[thread]) << text;
        next[thread] = index;
    }
}

TEST(LoggerServerSinkQueue, aServerThatReadsOneLineAMillisecondGetsEveryLineOfABurstInOrder) {
    constexpr int kLines = 20000;
    PacedLogServer server(std::chrono::milliseconds(1), true);
    ASSERT_TRUE(server.ready());
    LoggerServerSink sink("Paced", true);
    ASSERT_TRUE(becomesConnected(sink));
    {
        AddedSink added(&sink);
        LoggingThread logging(kLines);
        logging.join();
        // The burst is over long before the server has read a tenth of it.
        EXPECT_LT(logging.longestMs(), kPromptLogCallMs);
        LOG(INFO) << "burst over";
    }
    std::vector<std::string> after;
    EXPECT_EQ(linesInOrder(server.waitFor("burst over"), after), size_t{kLines});
    ASSERT_EQ(after.size(), 1u) << testing::PrintToString(after);
    EXPECT_EQ(messageOf(after[0]), "burst over");
}

TEST(LoggerServerSinkQueue, aServerThatStopsReadingCostsBoundedLinesCountedOnceItReadsAgain) {
    constexpr int kLines = 5000;
    constexpr size_t kBound = 64 * 1024;
    PacedLogServer server(std::chrono::microseconds(0), false);
    ASSERT_TRUE(server.ready());
    LoggerServerSink sink("Bounded", true, kBound);
    ASSERT_TRUE(becomesConnected(sink));
    {
        AddedSink added(&sink);
        LoggingThread logging(kLines);
        logging.join();
        EXPECT_LT(logging.longestMs(), kPromptLogCallMs);
        server.startReading();
        // After the report: the queue has drained by then.
        sink.drain(std::chrono::seconds(20));
        LOG(INFO) << "after the stall";
    }
    std::vector<std::string> after;
    // Lines are dropped only while the queue is at its bound: what the
    // sink moved on into the pipe meanwhile made room for later ones.
    const std::vector<int> arrived = lineNumbers(server.waitFor("after the stall"), after);
    EXPECT_TRUE(std::is_sorted(arrived.begin(), arrived.end()));
    EXPECT_EQ(std::adjacent_find(arrived.begin(), arrived.end()), arrived.end());
    // What the pipe holds besides the queue is far less than the burst.
    EXPECT_LT(arrived.size(), size_t{kLines} / 2);
    ASSERT_EQ(after.size(), 2u) << testing::PrintToString(after);
    const std::string report = "LoggerServerSink : " + std::to_string(kLines - arrived.size()) +
                               " log lines lost, the log server did not keep up.";
    EXPECT_EQ(after[0].rfind("<WARNING> ", 0), 0u) << after[0];
    EXPECT_EQ(messageOf(after[0]), report);
    EXPECT_NE(after[0].find("[Bounded]: "), std::string::npos) << after[0];
    EXPECT_NE(after[0].find("      (LoggerServerSink.cpp:"), std::string::npos) << after[0];
    EXPECT_EQ(messageOf(after[1]), "after the stall");
}

TEST(LoggerServerSinkQueue, linesQueuedWhenTheProcessEndsReachAServerThatReads) {
    // Few enough for the end's bounded wait also in a sanitizer build; far
    // more than the sink sends before the process is gone without the wait.
    constexpr int kLines = 1000;
    PacedLogServer server(std::chrono::microseconds(0), true);
    ASSERT_TRUE(server.ready());
    TempFolder logs;
    ChildProcess probe(binPath("logging-probe"),
                      {"server", "Ender", logs.path(), "burst-exit", std::to_string(kLines)});
    EXPECT_EQ(probe.wait(), 0);
    const std::vector<std::string> texts = server.waitFor("tick " + std::to_string(kLines - 1));
    std::vector<std::string> ticks;
    for (const std::string& text : texts) {
        if (messageOf(text).rfind("tick ", 0) == 0) ticks.push_back(messageOf(text));
    }
    ASSERT_EQ(ticks.size(), size_t{kLines});
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(ticks[i], "tick " + std::to_string(i));
}
}  // namespace
