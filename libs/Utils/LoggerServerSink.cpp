#include "LoggerServerSink.h"

#include <absl/strings/str_format.h>

#include <cstdio>

#include "IpcChannelJson.h"
#include "LocalTime.h"
#include "PipePaths.h"

namespace {

constexpr int32_t kNoServerMode = 0;
constexpr int32_t kEagerClientMode = 1;
// Off: the sink's own channel must never log into the sink it serves.
constexpr bool kChannelLog = false;
constexpr int32_t kReconnectPeriodMs = 5000;
// glog calls the sink under its own lock on every thread that logs: a log
// server that stalls must cost a line, never a thread.
constexpr IpcChannelJson::SendPolicy kSendPolicy = IpcChannelJson::SendPolicy::NeverBlock;

const char* severityName(google::LogSeverity severity) {
    static const char* const kNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
    return severity >= 0 && severity < 4 ? kNames[severity] : "UNKNOWN";
}

}  // namespace

LoggerServerSink::LoggerServerSink(const std::string& name, bool enabled) : name(name), enabled(enabled) {
    if (enabled) {
        channel = std::make_unique<IpcChannelJson>(name, std::string(), kNoServerMode, loggerPipePath(""),
                                                   kEagerClientMode, kChannelLog, kReconnectPeriodMs, kSendPolicy);
    }
}

LoggerServerSink::~LoggerServerSink() = default;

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
    const std::string formatted = formatLine(severity, localTimeString(), name, text, baseFilename, line);
    if (enabled && channel) {
        // Not examined: a line that cannot be sent is lost.
        channel->sendText("log_message", formatted);
        return;
    }
    std::fwrite(formatted.data(), 1, formatted.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
