#include "LoggerServerSink.h"

#include <absl/strings/str_format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "IpcChannelJson.h"
#include "LocalTime.h"
#include "LogLineQueue.h"
#include "LogText.h"
#include "PipePaths.h"
#include "StderrSink.h"

namespace {

constexpr int32_t kNoServerMode = 0;
constexpr int32_t kEagerClientMode = 1;
// Off: the sink's own channel must never log into the sink it serves.
constexpr bool kChannelLog = false;
constexpr int32_t kReconnectPeriodMs = 5000;
// Reconnections run on the channel's timer thread, never on the sink's
// thread, and a write never blocks: the sink's thread waits for room in
// the pipe itself, in slices, so that it can stop.
constexpr IpcChannelJson::SendPolicy kSendPolicy = IpcChannelJson::SendPolicy::NeverBlock;
constexpr int kRoomWaitSliceMs = 50;

const char* severityName(google::LogSeverity severity) {
    static const char* const kNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
    return severity >= 0 && severity < 4 ? kNames[severity] : "UNKNOWN";
}

// The bytes that nlohmann's compact dump writes for one byte of a string,
// characters outside ASCII left as they are.
std::size_t jsonEscapedSize(unsigned char byte) {
    switch (byte) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            return 2;
        default:
            return byte < 0x20 ? 6 : 1;
    }
}

std::size_t jsonEscapedSize(absl::string_view text) {
    std::size_t size = 0;
    for (const char c : text) size += jsonEscapedSize(static_cast<unsigned char>(c));
    return size;
}

std::string cutMark(std::size_t leftOut) { return absl::StrFormat(" [... %d bytes cut]", leftOut); }

// How many bytes from the front of `text` a cut must keep together: an
// escape that printableForLog writes ("\\\\", "\\xHH", "\\uHHHH"), or a
// character with its continuation bytes. Read from the start of the
// message, the escapes pair up as they were written, so that "\\\\x41" is a
// backslash followed by "x41". A backslash of the program's own text that
// happens to stand before an "x" or a "u" costs at most a few bytes of room.
std::size_t unitLength(absl::string_view text) {
    if (text[0] == '\\' && text.size() > 1) {
        const std::size_t escape = text[1] == '\\' ? 2 : text[1] == 'x' ? 4 : text[1] == 'u' ? 6 : 1;
        return std::min(escape, text.size());
    }
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) ++length;
    return length;
}

}  // namespace

LoggerServerSink::LoggerServerSink(const std::string& name, bool enabled, std::size_t queueBoundBytes)
    : name(name), enabled(enabled) {
    if (!enabled) return;
    channel = std::make_unique<IpcChannelJson>(name, std::string(), kNoServerMode, loggerPipePath(""),
                                               kEagerClientMode, kChannelLog, kReconnectPeriodMs, kSendPolicy);
    queue = std::make_unique<LogLineQueue>(
        queueBoundBytes,
        [this](const PendingLogLine& line, const std::atomic<bool>& stopping) { return deliver(line, stopping); },
        [this](uint64_t lost, const std::atomic<bool>& stopping) { return reportLoss(lost, stopping); });
}

LoggerServerSink::~LoggerServerSink() {
    // The queue's thread uses the channel: it goes first.
    queue.reset();
}

const char* LoggerServerSink::baseFilename(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string LoggerServerSink::formatLine(google::LogSeverity severity, const std::string& localTime,
                                         const std::string& name, absl::string_view message,
                                         const char* baseFilename, int line) {
    return absl::StrFormat("<%s> %s [%s]: %s      (%s:%d)", severityName(severity), localTime, name, message,
                           baseFilename ? baseFilename : "", line);
}

void LoggerServerSink::send(google::LogSeverity severity, const char*, const char* baseFilename, int line,
                            const google::LogMessageTime&, const char* message, size_t messageLen) {
    if (messageLen < 2) return;
    absl::string_view text(message, messageLen);
    if (text.back() == '\n') text.remove_suffix(1);
    if (enabled && queue) {
        // Formatted and packed on the queue's thread: the logging thread
        // only copies the text.
        queue->push(PendingLogLine{severity, baseFilename ? baseFilename : "", line, std::time(nullptr),
                                   std::string(text)});
        return;
    }
    const std::string formatted = formatLine(severity, localTimeString(), name, text, baseFilename, line);
    std::fwrite(formatted.data(), 1, formatted.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool LoggerServerSink::drain(std::chrono::milliseconds patience) { return !queue || queue->drain(patience); }

void LoggerServerSink::stop(std::chrono::milliseconds patience) {
    if (!queue) return;
    queue->drain(patience);
    untold += queue->stop();
}

uint64_t LoggerServerSink::reportUntold(StderrSink* standardError) {
    if (!queue) return 0;
    uint64_t reported = 0;
    const auto report = [&] {
        untold += queue->stop();
        reported = std::exchange(untold, 0);
        return endReport(reported);
    };
    if (standardError) {
        standardError->writeBetweenLines(report, StderrSink::kLinePatience);
    } else {
        // No lock to share: no other sink writes there. No stdio either: a
        // thread blocked on a full stream may hold its lock.
        StderrSink::writeUntil(STDERR_FILENO, report(), std::chrono::steady_clock::now() + StderrSink::kLinePatience);
    }
    return reported;
}

std::string LoggerServerSink::endReport(uint64_t count) const {
    if (count == 0) return {};
    // With no log server ever there, no line was lost on its way to one.
    const std::string text = channel->everConnected() ? lossText(count) : noServerText(count);
    return formatLine(google::GLOG_WARNING, localTimeString(), name, text, baseFilename(__FILE__), __LINE__) + "\n";
}

std::string LoggerServerSink::lossText(uint64_t lost) {
    return absl::StrFormat("LoggerServerSink : %d log lines lost on the way to the log server.", lost);
}

std::string LoggerServerSink::noServerText(uint64_t lost) {
    return absl::StrFormat("LoggerServerSink : no log server answered at %s; %d log lines were not sent.",
                           printableForLog(loggerPipePath("")), lost);
}

std::string LoggerServerSink::cutToFit(absl::string_view message, std::size_t room) {
    if (jsonEscapedSize(message) <= room) return std::string(message);
    // The mark as long as it can get; the real one is no longer.
    const std::size_t markRoom = cutMark(message.size()).size();
    std::size_t kept = 0;
    std::size_t used = 0;
    while (kept < message.size()) {
        const std::size_t length = unitLength(message.substr(kept));
        const std::size_t cost = jsonEscapedSize(message.substr(kept, length));
        if (used + cost + markRoom > room) break;
        used += cost;
        kept += length;
    }
    return std::string(message.substr(0, kept)) + cutMark(message.size() - kept);
}

const std::string& LoggerServerSink::localTimeOf(std::time_t when) {
    if (when != shownSecond) {
        shownTime = localTimeString(when);
        shownSecond = when;
    }
    return shownTime;
}

bool LoggerServerSink::deliver(const PendingLogLine& line, const std::atomic<bool>& stopping) {
    // Lost while the link is down: not worth formatting.
    if (!channel->connected()) return false;
    if (emptyMessageBytes == 0) {
        nlohmann::json empty;
        empty["message_type"] = "log_message";
        empty["text"] = "";
        if (!channel->pack(empty, wire)) return false;
        emptyMessageBytes = wire.size();
    }
    const std::string& time = localTimeOf(line.when);
    nlohmann::json message;
    message["message_type"] = "log_message";
    message["text"] = formatLine(line.severity, time, name, line.text, line.baseFilename, line.line);
    const std::size_t room = IpcChannelJson::kMaxMessageBytes - emptyMessageBytes;
    if (jsonEscapedSize(message["text"].get_ref<const std::string&>()) > room) {
        const std::size_t frame =
            jsonEscapedSize(formatLine(line.severity, time, name, "", line.baseFilename, line.line));
        message["text"] = formatLine(line.severity, time, name, cutToFit(line.text, room > frame ? room - frame : 0),
                                     line.baseFilename, line.line);
    }
    // Invalid UTF-8: the line cannot be sent.
    if (!channel->pack(message, wire)) return false;
    // Written, or lost because the link is down (as while the log server
    // is absent); a full pipe is waited out.
    for (;;) {
        switch (channel->writeNow(wire)) {
            case IpcClient::WriteResult::Written:
                return true;
            case IpcClient::WriteResult::Full:
                if (stopping) return false;
                channel->waitForRoom(kRoomWaitSliceMs);
                break;
            case IpcClient::WriteResult::Failed:
                return false;
        }
    }
}

bool LoggerServerSink::reportLoss(uint64_t lost, const std::atomic<bool>& stopping) {
    return deliver(
        PendingLogLine{google::GLOG_WARNING, baseFilename(__FILE__), __LINE__, std::time(nullptr), lossText(lost)},
        stopping);
}
