#include <absl/cleanup/cleanup.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileDescriptor.h"
#include "IpcChannelJson.h"
#include "LocalTime.h"
#include "LogCapture.h"
#include "LogLineQueue.h"
#include "LogText.h"
#include "LoggerServerSink.h"
#include "Logging.h"
#include "MessageInbox.h"
#include "PipePaths.h"
#include "PollUntil.h"
#include "ProcessOutput.h"
#include "ScriptedPeer.h"
#include "StderrSink.h"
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

// ---------------------------------------------------------------------------
// Text from outside in a log line

std::string utf8(char32_t character) {
    std::string bytes;
    if (character < 0x80) {
        bytes += static_cast<char>(character);
    } else if (character < 0x800) {
        bytes += static_cast<char>(0xc0 | (character >> 6));
        bytes += static_cast<char>(0x80 | (character & 0x3f));
    } else if (character < 0x10000) {
        bytes += static_cast<char>(0xe0 | (character >> 12));
        bytes += static_cast<char>(0x80 | ((character >> 6) & 0x3f));
        bytes += static_cast<char>(0x80 | (character & 0x3f));
    } else {
        bytes += static_cast<char>(0xf0 | (character >> 18));
        bytes += static_cast<char>(0x80 | ((character >> 12) & 0x3f));
        bytes += static_cast<char>(0x80 | ((character >> 6) & 0x3f));
        bytes += static_cast<char>(0x80 | (character & 0x3f));
    }
    return bytes;
}

std::string hex(unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0x0f];
    return text;
}

// What a reader of the log does to get the original bytes back.
std::string readBack(const std::string& shown) {
    std::string original;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            original += shown[i];
        } else if (shown.at(i + 1) == '\\') {
            original += '\\';
            i += 1;
        } else if (shown.at(i + 1) == 'x') {
            original += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            EXPECT_EQ(shown.at(i + 1), 'u') << shown;
            original += utf8(static_cast<char32_t>(std::stoi(shown.substr(i + 2, 4), nullptr, 16)));
            i += 5;
        }
    }
    return original;
}

// Characters that break a line or turn its reading order where it is shown.
std::vector<char32_t> layoutControls() {
    std::vector<char32_t> characters;
    for (char32_t c = 0x80; c <= 0x9f; ++c) characters.push_back(c);
    for (char32_t c = 0x202a; c <= 0x202e; ++c) characters.push_back(c);
    for (char32_t c = 0x2066; c <= 0x2069; ++c) characters.push_back(c);
    for (char32_t c : {0x061cU, 0x200eU, 0x200fU, 0x2028U, 0x2029U}) characters.push_back(c);
    return characters;
}

std::vector<std::pair<std::string, std::string>> escapingCases() {
    std::vector<std::pair<std::string, std::string>> cases;
    for (unsigned byte = 0; byte < 0x20; ++byte) cases.emplace_back(std::string(1, char(byte)), "\\x" + hex(byte, 2));
    cases.emplace_back("\x7f", "\\x7f");
    for (const char32_t c : layoutControls()) cases.emplace_back(utf8(c), "\\u" + hex(c, 4));
    // The neighbours of those ranges are shown as they are.
    for (const char32_t c : {0x7eU, 0xa0U, 0x061bU, 0x061dU, 0x200dU, 0x2027U, 0x202fU, 0x2065U, 0x206aU, 0x1f600U}) {
        cases.emplace_back(utf8(c), utf8(c));
    }
    const std::vector<std::pair<std::string, std::string>> named{
        {"", ""},
        {"\\", "\\\\"},
        // Not to be read as an escaped line feed.
        {"\\x0a", "\\\\x0a"},
        {"a\nb", "a\\x0ab"},
        {"\\\\.\\pipe\\LoggerServer.ipc", "\\\\\\\\.\\\\pipe\\\\LoggerServer.ipc"},
        {"d\xc3\xa9j\xc3\xa0 \xe4\xb8\xad", "d\xc3\xa9j\xc3\xa0 \xe4\xb8\xad"},
        // Bytes that are not well-formed UTF-8, one escape each.
        {"\x80", "\\x80"},
        {"\xff", "\\xff"},
        {"\xc3", "\\xc3"},
        {"\xc3(", "\\xc3("},
        {"\xe2\x80", "\\xe2\\x80"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // A C1 control written as its bytes' escapes would be, and as it is.
        {"\\xc2\\x85", "\\\\xc2\\\\x85"},
        {"ok\xc2\x85<INFO> forged", "ok\\u0085<INFO> forged"},
    };
    cases.insert(cases.end(), named.begin(), named.end());
    return cases;
}

TEST(PrintableForLog, EscapesEveryControlAndLayoutCharacterAndTheBackslash) {
    for (const auto& [text, shown] : escapingCases()) {
        EXPECT_EQ(printableForLog(text), shown) << testing::PrintToString(text);
        EXPECT_EQ(readBack(printableForLog(text)), text) << testing::PrintToString(text);
    }
}

// Whatever the bytes: one line, no character that a viewer acts on, always
// sendable to the log server, and the bytes can be told back.
TEST(PrintableForLog, AnyBytesComeOutAsOneSendableLineThatReadsBack) {
    std::string alphabet = "\\xu0a ";
    for (const char* piece : {"\n", "\r", "\x1f", "\x7f", "\x80", "\xc2", "\x85", "\xe2", "\xa8", "\xff", "\xed",
                              "\xf4", "\x8f", "\xd8", "\x9c", "\xa0"}) {
        alphabet += piece;
    }
    std::mt19937 random(17);
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 12, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const std::string shown = printableForLog(text);
        ASSERT_EQ(readBack(shown), text) << testing::PrintToString(text);
        for (const char c : shown) {
            const auto byte = static_cast<unsigned char>(c);
            ASSERT_TRUE(byte >= 0x20 && byte != 0x7f) << testing::PrintToString(text);
        }
        for (const char32_t control : layoutControls()) {
            ASSERT_EQ(shown.find(utf8(control)), std::string::npos) << testing::PrintToString(text);
        }
        // Throws on bytes that are not well-formed UTF-8.
        EXPECT_NO_THROW(nlohmann::json(shown).dump()) << testing::PrintToString(text);
    }
}

// The channel's own lines that quote a peer's text, or the text it sends.
TEST(PrintableForLog, theChannelsWriteAndErrorLinesShowOutsideTextEscaped) {
    const std::string text = "a\nb\\x0a\xe2\x80\xae\xff";
    const std::string shown = "a\\x0ab\\\\x0a\\u202e\\xff";
    IpcChannelJson channel("esc", "", 0, "", 0, true, 0);
    channel.setHandler([](const nlohmann::json* request, nlohmann::json*) {
        throw std::runtime_error("bad " + request->at("text").get<std::string>());
    });
    voskmere::test::LogCapture logs;
    channel.sendText("type\n", text);
    std::string reply;
    const std::string peerText = "a\nb\\x0a\xe2\x80\xae";
    channel.onServerMessage(nlohmann::json{{"message_type", "x"}, {"client_id", "p"}, {"text", peerText}}.dump() + '\0',
                            reply);
    EXPECT_TRUE(logs.contains("<esc> IpcChannelJson : write:type\\x0a value:" + shown))
        << testing::PrintToString(logs.lines());
    EXPECT_TRUE(logs.contains("<esc> IpcChanelJson : req format error!bad a\\x0ab\\\\x0a\\u202e"))
        << testing::PrintToString(logs.lines());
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
// and a zone that is set stays as it is. Only the preparation that main
// calls before any thread exists touches the environment; initLogging,
// which runs with the toolkit's threads about, must not.
TEST(InitLogging, OnlyThePreparationNamesTheDefaultTimeZoneAndOnlyWhenNoneIsSet) {
    struct ZoneCase {
        const char* given;
        bool prepare;
        std::string seen;
    };
    const char* const saved = std::getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    for (const ZoneCase& c : {ZoneCase{nullptr, true, "TZ=:/etc/localtime\n"}, ZoneCase{"UTC", true, "TZ=UTC\n"},
                              ZoneCase{nullptr, false, "TZ=<unset>\n"}}) {
        if (c.given) {
            ::setenv("TZ", c.given, 1);
        } else {
            ::unsetenv("TZ");
        }
        TempFolder logs;
        std::vector<std::string> arguments{"stderr", "Zone", logs.path(), "show-tz"};
        if (c.prepare) arguments.push_back("prepare-env");
        ChildProcess probe(binPath("logging-probe"), arguments);
        EXPECT_EQ(probe.wait(), 0);
        EXPECT_EQ(probe.output(), c.seen + "logged\n") << (c.given ? c.given : "unset") << " " << c.prepare;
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
    // Server mode without a log server: the probe's two lines are not sent,
    // and the end says so on standard error.
    std::string lossLine;
};

class InitLoggingTwice : public testing::TestWithParam<SecondInitCase> {};

TEST_P(InitLoggingTwice, SecondCallChangesNothing) {
    const SecondInitCase& c = GetParam();
    TempFolder logs;
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin() + 2, logs.path());
    auto probe = probeStandardError(arguments);
    ASSERT_EQ(probe->wait(), 0);
    std::string standardError = probe->output();
    if (!c.lossLine.empty()) {
        const size_t at = standardError.find(c.lossLine);
        ASSERT_NE(at, std::string::npos) << standardError;
        const size_t before = standardError.rfind('\n', at);
        const size_t begin = before == std::string::npos ? 0 : before + 1;
        standardError.erase(begin, standardError.find('\n', at) + 1 - begin);
    }
    EXPECT_EQ(standardError, c.standardError);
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
        SecondInitCase{{"stderr", "First", "again", "server", "Second"}, "probe info\nprobe warning\n", {}, ""},
        // Still no INFO or WARNING on standard error, still the first name.
        SecondInitCase{
            {"server", "First", "again", "stderr", "Second"},
            "",
            {std::string(11, ' ') + "First.WARNING"},
            "[First]: " + LoggerServerSink::noServerText(2) + "      (LoggerServerSink.cpp:"}));

// What reaches standard error, byte for byte, and which log files glog
// writes, for messages of every shape: empty, one byte, with their own line
// feeds, over glog's own length limit (cut at 29998 bytes), each severity.
struct OutputShapeCase {
    std::string mode;
    std::string standardError;
    // The severities of glog's log files, by file name.
    std::vector<std::string> logFiles;
};

class StandardErrorShapes : public testing::TestWithParam<OutputShapeCase> {};

TEST_P(StandardErrorShapes, AreWhatGlogWritesAndTheLogFilesStayAsTheyWere) {
    const OutputShapeCase& c = GetParam();
    TempFolder logs;
    auto probe = probeStandardError({c.mode, "Shapes", logs.path(), "shapes"});
    ASSERT_EQ(probe->wait(), 0);
    std::string standardError = probe->output();
    if (c.mode == "server") {
        // No log server: the end tells of the lines that none got.
        const size_t at = standardError.rfind("<WARNING> ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(standardError.find("[Shapes]: " + LoggerServerSink::noServerText(7), at), std::string::npos);
        standardError.erase(at);
    }
    EXPECT_EQ(standardError, c.standardError);
    std::vector<std::string> files;
    for (const std::string& name : folderEntries(logs.path())) {
        if (std::filesystem::is_symlink(logs.file(name))) continue;
        for (const char* severity : {"INFO", "WARNING", "ERROR", "FATAL"}) {
            if (name.find(std::string(".log.") + severity + ".") != std::string::npos) files.push_back(severity);
        }
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.logFiles);
}

const std::string kLongLine = std::string(29998, 'e') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Modes, StandardErrorShapes,
    testing::Values(
        OutputShapeCase{"stderr",
                        "\nx\nlf\ntwo lf\n\ninner\nline feed\nwarning shape\nerror shape\nerror lf\n" + kLongLine,
                        {}},
        OutputShapeCase{"server", "error shape\nerror lf\n" + kLongLine, {"ERROR", "WARNING"}}),
    [](const auto& info) { return info.param.mode == "server" ? "ToTheLogServer" : "ToStandardError"; });

// FATAL still ends the process, its line written first. No core file is
// left behind.
TEST(StandardErrorFatal, TheLineIsWrittenThenTheProcessAborts) {
    for (const char* mode : {"stderr", "server"}) {
        TempFolder logs;
        auto probe = std::make_unique<ChildProcess>(
            "/bin/sh", std::vector<std::string>{"-c", "ulimit -c 0; exec \"$0\" \"$@\" 2>&1 >/dev/null",
                                                binPath("logging-probe"), mode, "Fatal", logs.path(), "fatal"});
        EXPECT_EQ(probe->wait(), -SIGABRT) << mode;
        EXPECT_EQ(probe->output().rfind("fatal words\n", 0), 0u) << mode << ": " << probe->output();
    }
}

// A pipe whose read end nobody reads until the test says so; `depth` bytes
// deep when given (whole pages), else the system's default.
class UnreadPipe {
public:
    explicit UnreadPipe(int depth = 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        readSide = FileDescriptor(ends[0]);
        writeSide = FileDescriptor(ends[1]);
        if (depth > 0) ::fcntl(writeSide.get(), F_SETPIPE_SZ, depth);
    }

    int writeEnd() const { return writeSide.get(); }
    std::string readAll() {
        std::string text;
        const int flags = ::fcntl(readSide.get(), F_GETFL);
        ::fcntl(readSide.get(), F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(readSide.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        ::fcntl(readSide.get(), F_SETFL, flags);
        return text;
    }
    // Lets a writer that is stuck for good go: its write fails.
    void closeReadEnd() { readSide.reset(); }

private:
    FileDescriptor readSide;
    FileDescriptor writeSide;
};

// Runs `work` on a thread and waits for it at most `limit`; a thread still
// writing then is let go by closing the pipe's read end, so a broken sink
// fails the test instead of hanging it.
bool doneWithin(UnreadPipe& pipe, std::chrono::milliseconds limit, const std::function<void()>& work) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> lock(mutex);
        inTime = changed.wait_for(lock, limit, [&] { return done; });
    }
    if (!inTime) pipe.closeReadEnd();
    worker.join();
    return inTime;
}

void logTo(StderrSink& sink, google::LogSeverity severity, const std::string& text) {
    sink.send(severity, "full/x.cpp", "x.cpp", 1, google::LogMessageTime(), text.data(), text.size());
}

class StderrSinkTest : public testing::Test {
protected:
    // Writing to a pipe whose read end the test closed must fail, not end
    // the test program.
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(StderrSinkTest, aReaderThatStopsCostsOnePatienceThenLinesAreCountedAndToldOnceItReads) {
    constexpr auto kPatience = std::chrono::milliseconds(100);
    UnreadPipe pipe(8192);
    StderrSink sink(google::GLOG_INFO, "Sink", pipe.writeEnd(), kPatience);

    // More than the pipe holds: what fits is written, the rest given up
    // once the patience has passed.
    const auto start = Clock::now();
    ASSERT_TRUE(doneWithin(pipe, std::chrono::seconds(2),
                           [&] { logTo(sink, google::GLOG_ERROR, std::string(10000, 'a')); }));
    EXPECT_GE(Clock::now() - start, kPatience);
    // The reader is still gone: no more waiting.
    const auto second = Clock::now();
    ASSERT_TRUE(doneWithin(pipe, std::chrono::seconds(2), [&] {
        for (int i = 0; i < 20; ++i) logTo(sink, google::GLOG_INFO, "dropped");
    }));
    EXPECT_LT(Clock::now() - second, kPatience);
    EXPECT_EQ(sink.lostLines(), 21u);
    // Told at the end, if it can be: here it cannot, and that costs only
    // the end's patience.
    const auto ending = Clock::now();
    EXPECT_FALSE(sink.finish(kPatience));
    EXPECT_LT(Clock::now() - ending, std::chrono::seconds(1));

    EXPECT_EQ(pipe.readAll(), std::string(8192, 'a'));
    ASSERT_TRUE(doneWithin(pipe, std::chrono::seconds(2), [&] { logTo(sink, google::GLOG_INFO, "back"); }));
    const std::string told = pipe.readAll();
    const std::string report = "[Sink]: " + StderrSink::lossText(21) + "      (StderrSink.cpp:";
    // The cut line is ended before the report begins.
    EXPECT_EQ(told.rfind("\n<WARNING> ", 0), 0u) << told;
    EXPECT_NE(told.find(report), std::string::npos) << told;
    EXPECT_EQ(told.substr(told.find(")\n") + 2), "back\n") << told;
    EXPECT_TRUE(sink.finish(kPatience));
    EXPECT_EQ(pipe.readAll(), "");
}

TEST_F(StderrSinkTest, writesOnlyFromItsFloorUpEachMessageWithOneLineFeed) {
    UnreadPipe pipe;
    StderrSink sink(google::GLOG_ERROR, "Sink", pipe.writeEnd());
    ASSERT_TRUE(doneWithin(pipe, std::chrono::seconds(2), [&] {
        logTo(sink, google::GLOG_INFO, "info");
        logTo(sink, google::GLOG_WARNING, "warning");
        logTo(sink, google::GLOG_ERROR, "error");
        logTo(sink, google::GLOG_FATAL, "");
    }));
    EXPECT_EQ(pipe.readAll(), "error\n\n");
    EXPECT_EQ(sink.lostLines(), 0u);
}

// The state letter of one of this process's threads ('S' asleep).
char threadState(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The name, in parentheses, may hold blanks: the state follows its end.
    const size_t nameEnd = line.rfind(") ");
    return nameEnd == std::string::npos || nameEnd + 2 >= line.size() ? 0 : line[nameEnd + 2];
}

// The log server's count at the end comes from the thread that ends the
// process, while another thread may be halfway through a line on standard
// error, waiting for room: the count must land after that line, not inside
// it.
TEST_F(StderrSinkTest, aLineFromElsewhereLandsBetweenTheSinksLinesNeverInsideOne) {
    UnreadPipe pipe(4096);
    StderrSink sink(google::GLOG_INFO, "Sink", pipe.writeEnd(), std::chrono::seconds(30));
    const std::string longLine(20000, 'a');
    std::atomic<int> finished{0};
    std::thread writer([&] {
        logTo(sink, google::GLOG_ERROR, longLine);
        ++finished;
    });
    ASSERT_TRUE(voskmere::test::pollUntil([&] {
        pollfd room{pipe.writeEnd(), POLLOUT, 0};
        return ::poll(&room, 1, 0) == 0;
    }));
    MessageInbox<pid_t> reporter;
    std::atomic<bool> reported{false};
    std::thread report([&] {
        reporter.push(static_cast<pid_t>(::syscall(SYS_gettid)));
        reported = sink.writeBetweenLines([] { return std::string("report\n"); }, std::chrono::seconds(30));
        ++finished;
    });
    const std::optional<pid_t> reporting = reporter.at(0);
    ASSERT_TRUE(reporting.has_value());
    // Asleep: waiting for its turn, or for room.
    EXPECT_TRUE(voskmere::test::pollUntil([&] { return threadState(*reporting) == 'S' || finished > 0; }));

    std::string written;
    const std::string expected = longLine + "\nreport\n";
    EXPECT_TRUE(voskmere::test::pollUntil([&] {
        const bool bothDone = finished == 2;
        written += pipe.readAll();
        return bothDone || written.size() >= expected.size();
    }));
    if (written.size() < expected.size()) pipe.closeReadEnd();
    writer.join();
    report.join();
    EXPECT_TRUE(reported);
    EXPECT_EQ(written, expected);
}

TEST(LoggerServerSinkForwarding, LinesLostWhileTheServerIsAbsentAreCountedOnceItAnswers) {
    TempFolder logs;
    ChildProcess probe(binPath("logging-probe"), {"server", "Streamer", logs.path(), "stream"});
    ASSERT_TRUE(probe.waitForOutput("logged-before\n"));
    ChildProcess server(binPath("voskmere-log-server"), {});
    // The sink's channel tries again every 5000 ms.
    ASSERT_TRUE(voskmere::test::waitForOccurrences(server, "[Streamer]: tick", 3, kLogServerPatience));

    // First the count of what was lost: "before server", then "lf" and
    // "tick N" for each N before the first tick that arrived ("x" is too
    // short to be sent at all, and no loss).
    const std::vector<std::string> received = outputLines(server.output());
    ASSERT_GE(received.size(), 3u);
    const std::string report = received[0];
    EXPECT_EQ(report.rfind("<WARNING> ", 0), 0u) << report;
    EXPECT_NE(report.find("[Streamer]: "), std::string::npos) << report;
    const bool lfFirst = isStreamedLine(received[1]) && received[1].find("]: lf      (") != std::string::npos;
    const std::string firstTick = received[lfFirst ? 2 : 1];
    ASSERT_TRUE(isStreamedLine(firstTick)) << firstTick;
    const int tick = std::stoi(firstTick.substr(firstTick.find("]: tick ") + 8));
    const int lost = 1 + 2 * tick + (lfFirst ? 0 : 1);
    EXPECT_EQ(report.substr(report.find("]: ") + 3, report.rfind("      (") - report.find("]: ") - 3),
              LoggerServerSink::lossText(lost));
    // And after it whole lines of the log line format, one line feed taken
    // off "lf\n".
    for (size_t i = 1; i < received.size(); ++i) EXPECT_TRUE(isStreamedLine(received[i])) << received[i];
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

// The text between "]: " and the source part of a forwarded line.
std::string messageOf(const std::string& line) {
    const size_t start = line.find("]: ");
    const size_t end = line.rfind("      (");
    if (start == std::string::npos || end == std::string::npos || end < start) return line;
    return line.substr(start + 3, end - start - 3);
}

// A log server's script: answers the handshake, then collects every line
// it reads until the sink hangs up.
ScriptedPeer::Script collectLines(MessageInbox<std::string>& lines) {
    return [&lines](const NamedPipeHandle& pipe, int) {
        if (!isHandshake(ScriptedPeer::readText(pipe))) return;
        ScriptedPeer::writeText(pipe, okReply());
        for (std::string text = ScriptedPeer::readText(pipe); !text.empty(); text = ScriptedPeer::readText(pipe)) {
            lines.push(text);
        }
    };
}

// The channel's connected flag has no signal of its own: looked at again
// and again, as a GUI test's QTRY_VERIFY does.
bool becomesConnected(const LoggerServerSink& sink) {
    return voskmere::test::pollUntil([&] { return sink.logChannel()->connected(); });
}

TEST(LoggerServerSinkStart, aLineRightAfterTheStartReachesAServerThatAnswersAtOnce) {
    MessageInbox<std::string> lines;
    ScriptedPeer server(loggerPipePath(""), collectLines(lines));
    ASSERT_TRUE(server.ready());

    LoggerServerSink sink("Early", true);
    const std::string message = "first words";
    sink.send(google::GLOG_INFO, "", "early.cpp", 1, google::LogMessageTime(), message.data(), message.size());

    const auto first = lines.at(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find("[Early]: first words      (early.cpp:1)"), std::string::npos) << *first;
}

// A line that one message cannot carry is cut to fit, whatever its
// characters cost once escaped for JSON, and says how much it left out.
TEST(LoggerServerSinkStart, aLineTooLongForOneMessageArrivesCutToFitWithAMark) {
    MessageInbox<std::string> received;
    ScriptedPeer server(loggerPipePath(""), collectLines(received));
    ASSERT_TRUE(server.ready());
    LoggerServerSink sink("Long", true);
    ASSERT_TRUE(becomesConnected(sink));

    std::string twoByteCharacters;
    for (int i = 0; i < 6000; ++i) twoByteCharacters += "\xc3\xa9";
    std::string threeByteCharacters;
    for (int i = 0; i < 4000; ++i) threeByteCharacters += "\xe4\xb8\xad";
    // 1, 2 and 6 bytes each once escaped; characters of two and three bytes,
    // cut at either side of a character's middle. At 50000
    // bytes the count in the mark is as wide as the message's length.
    const std::vector<std::string> messages{std::string(20000, 'a'), std::string(50000, 'a'), std::string(20000, '"'),
                                            std::string(20000, '\x01'), twoByteCharacters, "x" + twoByteCharacters,
                                            threeByteCharacters, std::string(9000, 'b')};
    for (const std::string& message : messages) {
        sink.send(google::GLOG_INFO, "", "long.cpp", 7, google::LogMessageTime(), message.data(), message.size());
    }
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::optional<std::string> wire = received.at(i);
        ASSERT_TRUE(wire.has_value()) << i;
        EXPECT_LE(wire->size(), IpcChannelJson::kMaxMessageBytes) << i;
        EXPECT_EQ(wire->back(), '\0');
        const std::string line = nlohmann::json::parse(wire->c_str()).at("text").get<std::string>();
        EXPECT_NE(line.find("[Long]: "), std::string::npos);
        const std::string place = "      (long.cpp:7)";
        EXPECT_EQ(line.substr(line.size() - place.size()), place);
        const std::string shown = messageOf(line);
        const std::string& message = messages[i];
        if (message.size() == 9000) {
            EXPECT_EQ(shown, message);
            continue;
        }
        // Cut where the next character would not fit: the text fills the
        // message to within one escaped character and the mark's width.
        EXPECT_GE(wire->size(), IpcChannelJson::kMaxMessageBytes - 6 - 8) << i;
        const size_t mark = shown.rfind(" [... ");
        ASSERT_NE(mark, std::string::npos) << i;
        const std::string kept = shown.substr(0, mark);
        EXPECT_EQ(message.compare(0, kept.size(), kept), 0) << i;
        EXPECT_EQ(shown.substr(mark), " [... " + std::to_string(message.size() - kept.size()) + " bytes cut]");
    }
}

// What nlohmann's compact dump makes of `text` inside a JSON string.
size_t jsonTextSize(const std::string& text) { return nlohmann::json(text).dump().size() - 2; }

// Lines that quote text from outside hold escapes (\\, \x1f, \u0085). A
// cut inside one leaves a lone backslash, or half an escape, that reads
// back as other bytes than the line held: the cut falls before it, as late
// as the room allows.
TEST(LoggerServerSinkCut, neverFallsInsideAnEscapeOrACharacter) {
    const std::vector<std::string> outside{"\\", "\x1f", "\xc2\x85", "\xff", "\xe4\xb8\xad", "a", "\""};
    std::mt19937 random(29);
    for (int round = 0; round < 2000; ++round) {
        std::string message;
        // Where each escape or character of the message begins.
        std::vector<size_t> boundaries{0};
        for (int i = 0; i < 30; ++i) {
            message += printableForLog(outside[random() % outside.size()]);
            boundaries.push_back(message.size());
        }
        const std::string widestMark = " [... " + std::to_string(message.size()) + " bytes cut]";
        const size_t room = widestMark.size() + random() % (jsonTextSize(message) - widestMark.size());
        const std::string cut = LoggerServerSink::cutToFit(message, room);
        const std::string kept = cut.substr(0, cut.rfind(" [... "));
        const auto at = std::find(boundaries.begin(), boundaries.end(), kept.size());
        ASSERT_NE(at, boundaries.end()) << testing::PrintToString(message) << " room " << room;
        ASSERT_EQ(message.compare(0, kept.size(), kept), 0);
        EXPECT_LE(jsonTextSize(cut), room);
        // The next escape or character would not have fitted.
        ASSERT_NE(at + 1, boundaries.end());
        EXPECT_GT(jsonTextSize(message.substr(0, *(at + 1))) + widestMark.size(), room);
    }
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

// The default bound holds every line of the burst: the stall is waited out.
TEST(LoggerServerSinkStall, aServerThatStopsReadingHoldsUpNoLogCallAndKeepsTheLink) {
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
    const auto startReading = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reading = true;
        }
        changed.notify_all();
    };
    // However the test ends, the server's script does not wait for good.
    const absl::Cleanup readAtTheEnd = startReading;
    ASSERT_TRUE(server.ready());
    LoggerServerSink sink("Stalled", true);
    ASSERT_TRUE(becomesConnected(sink));
    AddedSink added(&sink);

    // Far more than the pipe holds. Should the calls block, the server reads
    // again after the time-out, so that the test ends either way.
    LoggingThread logging(20000);
    const bool finishedWhileStalled = logging.waitForEnd(std::chrono::seconds(60));
    startReading();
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

// The end's count on standard error: lines lost after a link existed are
// told as lost; when no log server ever answered, the line says that no
// server was there, at which pipe, and how many lines were not sent. Either
// way lines logged after the sending stopped, while the end goes on, are in
// the count.
struct EndReportCase {
    const char* name;
    bool serverAnsweredFirst;
};

std::ostream& operator<<(std::ostream& out, const EndReportCase& c) { return out << c.name; }

class LoggerServerSinkEnd : public testing::TestWithParam<EndReportCase> {};

TEST_P(LoggerServerSinkEnd, countsEveryLineTheLogServerNeverGotInWordsThatFitWhatHappened) {
    MessageInbox<std::string> received;
    auto server = std::make_unique<ScriptedPeer>(loggerPipePath(""), collectLines(received));
    if (!GetParam().serverAnsweredFirst) server.reset();
    LoggerServerSink sink("Ending", true);
    if (server) {
        ASSERT_TRUE(server->ready());
        ASSERT_TRUE(becomesConnected(sink));
        server.reset();
    }
    const auto log = [&](const std::string& message) {
        sink.send(google::GLOG_INFO, "", "end.cpp", 1, google::LogMessageTime(), message.data(), message.size());
    };
    for (int i = 0; i < 3; ++i) log("before the stop");
    sink.stop(std::chrono::milliseconds(0));
    for (int i = 0; i < 2; ++i) log("after the stop");

    UnreadPipe standardError;
    StderrSink stderrSink(google::GLOG_INFO, "Ending", standardError.writeEnd());
    EXPECT_EQ(sink.reportUntold(&stderrSink), 5u);
    const std::string text =
        GetParam().serverAnsweredFirst ? LoggerServerSink::lossText(5) : LoggerServerSink::noServerText(5);
    const std::string written = standardError.readAll();
    EXPECT_EQ(written.rfind("<WARNING> ", 0), 0u) << written;
    EXPECT_NE(written.find("[Ending]: " + text + "      (LoggerServerSink.cpp:"), std::string::npos) << written;
    EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
    // Counted once.
    EXPECT_EQ(sink.reportUntold(&stderrSink), 0u);
    EXPECT_EQ(standardError.readAll(), "");
}

INSTANTIATE_TEST_SUITE_P(Links, LoggerServerSinkEnd,
                         testing::Values(EndReportCase{"AfterTheLogServerWent", true},
                                         EndReportCase{"WithNoLogServerEver", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// At the end of a real process, the count goes through the standard-error
// sink: after a line that sink had to give up halfway, the count starts a
// line of its own, behind the sink's own loss report.
TEST(LoggerServerSinkEnd, theProcessEndsCountStartsALineOfItsOwnOnStandardError) {
    TempFolder folder;
    const std::string fifo = folder.file("stderr");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Open before the probe opens its end, so that its open does not wait.
    const FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    TempFolder logs;
    ChildProcess probe("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>\"" + fifo + "\"", binPath("logging-probe"), "server",
                                  "CutEnd", logs.path(), "cut-stderr-then-end"});
    // The probe's ERROR line has filled the pipe and been given up.
    ASSERT_TRUE(probe.waitForOutput("cut\n"));

    std::string written;
    for (;;) {
        pollfd ready{reader.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 20000), 1) << written;
        char buffer[4096];
        const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) written.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(probe.wait(), 0);

    const std::vector<std::string> lines = outputLines(written);
    ASSERT_EQ(lines.size(), 3u) << written;
    EXPECT_EQ(lines[0], std::string(4096, 'e'));
    EXPECT_EQ(lines[1].rfind("<WARNING> ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("[CutEnd]: " + StderrSink::lossText(1) + "      (StderrSink.cpp:"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("<WARNING> ", 0), 0u) << lines[2];
    // The ERROR line and "not sent".
    EXPECT_NE(lines[2].find("[CutEnd]: " + LoggerServerSink::noServerText(2) + "      (LoggerServerSink.cpp:"),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(written.back(), '\n');
}

TEST(LoggerServerSinkEnd, theNoServerLineNamesThePipeAsTextFromOutside) {
    EXPECT_EQ(LoggerServerSink::noServerText(1021),
              "LoggerServerSink : no log server answered at \\\\\\\\.\\\\pipe\\\\LoggerServer.ipc; 1021 log lines "
              "were not sent.");
}

// ---------------------------------------------------------------------------
// The queue: a log server that falls behind costs no line, one that stalls
// costs bounded memory

// A log server that answers the handshake and then reads at the pace of
// `pause` per line, once `reading` allows it, collecting the texts.
class PacedLogServer {
public:
    PacedLogServer(std::chrono::microseconds pause, bool readAtOnce)
        : pause(pause),
          reading(readAtOnce),
          server(loggerPipePath(""), [this](const NamedPipeHandle& pipe, int) { serve(pipe); }) {}
    // Before the server goes: a test that ends early leaves no script
    // waiting for good.
    ~PacedLogServer() { startReading(); }

    bool ready() const { return server.ready(); }

    void startReading() {
        std::lock_guard<std::mutex> lock(mutex);
        reading = true;
        changed.notify_all();
    }

    // Waits until the writer has closed its end and everything it wrote is
    // read; all texts.
    std::vector<std::string> waitForWriterGone() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return writerGone; });
        return texts;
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
        if (!isHandshake(ScriptedPeer::readText(pipe))) return;
        ScriptedPeer::writeText(pipe, okReply());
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
        std::lock_guard<std::mutex> lock(mutex);
        writerGone = true;
        changed.notify_all();
    }

    const std::chrono::microseconds pause;
    std::mutex mutex;
    std::condition_variable changed;
    bool reading;
    bool writerGone = false;
    std::vector<std::string> texts;
    // Last: its threads start once the members they use are there.
    ScriptedPeer server;
};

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

// Ten threads add lines while the sending waits: what the queue takes stays
// within its bound, every line taken is delivered in its thread's order,
// and the lines refused are the ones reported lost, once.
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
                return true;
            },
            [&](uint64_t lost, const std::atomic<bool>&) {
                std::lock_guard<std::mutex> lock(mutex);
                reports.push_back(lost);
                changed.notify_all();
                return true;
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
        // Told as they come, before the lines that follow them; none twice.
        EXPECT_EQ(std::accumulate(reports.begin(), reports.end(), uint64_t{0}), kThreads * kLinesEach - taken.load());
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

// The log server is away when the loss falls due: the count is kept, told
// once the link is back even when no line follows, and whatever was never
// told is what the end gets to write.
TEST(LogLineQueue, aLossFoundWithTheLinkDownIsToldOnceItIsBackOrLeftForTheEnd) {
    std::atomic<bool> linkUp{false};
    MessageInbox<uint64_t> reports;
    MessageInbox<std::string> delivered;
    LogLineQueue queue(
        1024 * 1024,
        [&](const PendingLogLine& line, const std::atomic<bool>&) {
            if (!linkUp) return false;
            delivered.push(line.text);
            return true;
        },
        [&](uint64_t lost, const std::atomic<bool>&) {
            if (!linkUp) return false;
            reports.push(lost);
            return true;
        });
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.push(PendingLogLine{0, "f.cpp", 1, 0, "while down"}));
    // Nothing more can be done while the link is down: no wait for it.
    const auto start = Clock::now();
    EXPECT_FALSE(queue.drain(std::chrono::seconds(20)));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(reports.size(), 0u);

    linkUp = true;
    const std::optional<uint64_t> told = reports.at(0, std::chrono::seconds(10));
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(*told, 10u);
    ASSERT_TRUE(queue.push(PendingLogLine{0, "f.cpp", 1, 0, "back"}));
    EXPECT_TRUE(queue.drain(std::chrono::seconds(20)));
    EXPECT_EQ(delivered.at(0), std::optional<std::string>("back"));

    linkUp = false;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.push(PendingLogLine{0, "f.cpp", 1, 0, "down again"}));
    EXPECT_FALSE(queue.drain(std::chrono::seconds(20)));
    EXPECT_EQ(queue.stop(), 3u);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(delivered.size(), 1u);
}

// Stopped while the sending waits for a log server that does not read: the
// line on its way and those behind it are counted, none twice, and the stop
// does not wait for the log server.
TEST(LogLineQueue, aStopWhileTheSendingWaitsCountsEveryLineLeft) {
    MessageInbox<int> waiting;
    LogLineQueue queue(
        1024 * 1024,
        [&](const PendingLogLine&, const std::atomic<bool>& stopping) {
            waiting.push(0);
            while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        },
        [](uint64_t, const std::atomic<bool>&) { return true; });
    ASSERT_TRUE(queue.push(PendingLogLine{0, "f.cpp", 1, 0, "stuck"}));
    ASSERT_TRUE(waiting.waitForCount(1));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.push(PendingLogLine{0, "f.cpp", 1, 0, "behind"}));
    EXPECT_FALSE(queue.drain(std::chrono::milliseconds(50)));
    EXPECT_EQ(queue.stop(), 5u);
    // Too late to be sent, not too late to be counted.
    EXPECT_FALSE(queue.push(PendingLogLine{0, "f.cpp", 1, 0, "after"}));
    EXPECT_FALSE(queue.push(PendingLogLine{0, "f.cpp", 1, 0, "after"}));
    EXPECT_EQ(queue.stop(), 2u);
    EXPECT_EQ(queue.stop(), 0u);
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
    std::vector<int> expected(kLines);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(lineNumbers(server.waitFor("burst over"), after), expected);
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
        ASSERT_TRUE(sink.drain(std::chrono::seconds(20)));
        LOG(INFO) << "after the stall";
    }
    const std::vector<std::string> texts = server.waitFor("after the stall");
    std::vector<std::string> after;
    // Lines are dropped only while the queue is at its bound: what the
    // sink moved on into the pipe meanwhile made room for later ones.
    const std::vector<int> arrived = lineNumbers(texts, after);
    EXPECT_TRUE(std::is_sorted(arrived.begin(), arrived.end()));
    EXPECT_EQ(std::adjacent_find(arrived.begin(), arrived.end()), arrived.end());
    // What the pipe holds besides the queue is far less than the burst.
    EXPECT_LT(arrived.size(), size_t{kLines} / 2);
    ASSERT_GE(after.size(), 2u) << testing::PrintToString(after);
    EXPECT_EQ(messageOf(after.back()), "after the stall");

    // Each loss is told before the lines that follow it, and no line is
    // lost untold: the reports add up to the lines that did not arrive.
    const std::string reportStart = "LoggerServerSink : ";
    uint64_t told = 0;
    size_t arrivedSoFar = 0;
    for (const std::string& text : texts) {
        const std::string message = messageOf(text);
        if (message.rfind(reportStart, 0) == 0) {
            EXPECT_EQ(text.rfind("<WARNING> ", 0), 0u) << text;
            EXPECT_NE(text.find("[Bounded]: "), std::string::npos) << text;
            EXPECT_NE(text.find("      (LoggerServerSink.cpp:"), std::string::npos) << text;
            const uint64_t count = std::stoull(message.substr(reportStart.size()));
            EXPECT_EQ(message, LoggerServerSink::lossText(count));
            told += count;
        } else if (message.rfind("line ", 0) == 0) {
            const int number = std::stoi(message.substr(5));
            EXPECT_GE(told, uint64_t(number) - arrivedSoFar) << text;
            ++arrivedSoFar;
        }
    }
    EXPECT_GT(told, 0u);
    EXPECT_EQ(told, kLines - arrived.size());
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
// The end gives the queued lines 300 ms to reach a log server that reads
// one line every 2 ms: far too slow for all of them, so the end waits all
// its patience, and every line that did not get there is counted on
// standard error. A shorter patience would end the process sooner.
TEST(LoggerServerSinkQueue, theEndWaitsItsPatienceForASlowServerAndCountsWhatDidNotArrive) {
    constexpr int kLines = 5000;
    constexpr auto kPatience = std::chrono::milliseconds(300);
    PacedLogServer server(std::chrono::milliseconds(2), true);
    ASSERT_TRUE(server.ready());
    TempFolder logs;
    ChildProcess probe("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", binPath("logging-probe"), "server", "Ender",
                                  logs.path(), "burst-exit", std::to_string(kLines)});
    EXPECT_EQ(probe.wait(), 0);
    const auto ended = Clock::now();
    const std::string output = probe.output();

    const std::string stamp = "ending at ";
    const size_t at = output.find(stamp);
    ASSERT_NE(at, std::string::npos) << output;
    const Clock::time_point ending(std::chrono::nanoseconds(std::stoll(output.substr(at + stamp.size()))));
    EXPECT_GE(ended - ending, kPatience) << output;

    const std::string reportStart = "[Ender]: LoggerServerSink : ";
    const size_t report = output.find(reportStart);
    ASSERT_NE(report, std::string::npos) << output;
    EXPECT_EQ(output.rfind("<WARNING> ", report), output.find('\n', at) + 1) << output;
    const uint64_t lost = std::stoull(output.substr(report + reportStart.size()));
    EXPECT_NE(output.find(LoggerServerSink::lossText(lost) + "      (LoggerServerSink.cpp:", report), std::string::npos)
        << output;

    std::vector<int> arrived;
    for (const std::string& text : server.waitForWriterGone()) {
        const std::string message = messageOf(text);
        ASSERT_EQ(message.rfind("tick ", 0), 0u) << text;
        arrived.push_back(std::stoi(message.substr(5)));
    }
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(arrived.size() + lost, size_t{kLines});
    // The lines that got there are the first ones, in order.
    for (size_t i = 0; i < arrived.size(); ++i) ASSERT_EQ(arrived[i], int(i));
}
}  // namespace
