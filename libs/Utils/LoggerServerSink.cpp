#include "LoggerServerSink.h"

#include <absl/strings/str_format.h>

#include <cstdio>
#include <cstring>

#include "IpcChannelJson.h"
#include "LocalTime.h"
#include "LogLineQueue.h"
#include "PipePaths.h"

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

// What glog gives as the base file name of this file.
const char* thisFileBaseName() {
    const char* slash = std::strrchr(__FILE__, '/');
    return slash ? slash + 1 : __FILE__;
}

}  // namespace

LoggerServerSink::LoggerServerSink(const std::string& name, bool enabled, std::size_t queueBoundBytes)
    : name(name), enabled(enabled) {
    if (!enabled) return;
    channel = std::make_unique<IpcChannelJson>(name, std::string(), kNoServerMode, loggerPipePath(""),
                                               kEagerClientMode, kChannelLog, kReconnectPeriodMs, kSendPolicy);
    queue = std::make_unique<LogLineQueue>(
        queueBoundBytes,
        [this](const PendingLogLine& line, const std::atomic<bool>& stopping) { deliver(line, stopping); },
        [this](uint64_t lost, const std::atomic<bool>& stopping) { reportLoss(lost, stopping); });
}

LoggerServerSink::~LoggerServerSink() {
    // The queue's thread uses the channel: it goes first.
    queue.reset();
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

const std::string& LoggerServerSink::localTimeOf(std::time_t when) {
    if (when != shownSecond) {
        shownTime = localTimeString(when);
        shownSecond = when;
    }
    return shownTime;
}

void LoggerServerSink::deliver(const PendingLogLine& line, const std::atomic<bool>& stopping) {
    // Lost while the link is down: not worth formatting.
    if (!channel->connected()) return;
    nlohmann::json message;
    message["message_type"] = "log_message";
    message["text"] = formatLine(line.severity, localTimeOf(line.when), name, line.text, line.baseFilename, line.line);
    // Invalid UTF-8 or too long: the line cannot be sent and is lost.
    if (!channel->pack(message, wire)) return;
    // Written, or lost because the link is down (as while the log server
    // is absent); a full pipe is waited out.
    while (channel->writeNow(wire) == IpcClient::WriteResult::Full && !stopping) {
        channel->waitForRoom(kRoomWaitSliceMs);
    }
}

void LoggerServerSink::reportLoss(uint64_t lost, const std::atomic<bool>& stopping) {
    const std::string text = absl::StrFormat(
        "LoggerServerSink : %d log lines lost, the log server did not keep up.", lost);
    deliver(PendingLogLine{google::GLOG_WARNING, thisFileBaseName(), __LINE__, std::time(nullptr), text}, stopping);
}
