#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <absl/strings/string_view.h>
#include <glog/logging.h>

class IpcChannelJson;

// A glog sink that formats every line and sends it as a "log_message" to the
// log server's pipe, or, when not enabled, prints it to standard output.
// While the log server is absent, lines are lost; the channel retries the
// connection every 5000 ms. Sending never waits: a line that the pipe cannot
// take at once, or that comes while the channel reconnects, is lost too.
class LoggerServerSink : public google::LogSink {
public:
    // When enabled, builds and starts the channel. Its first try to reach
    // the log server runs on the channel's timer thread; the constructor
    // waits for it only a moment.
    LoggerServerSink(const std::string& name, bool enabled);
    ~LoggerServerSink() override;
    LoggerServerSink(const LoggerServerSink&) = delete;
    LoggerServerSink& operator=(const LoggerServerSink&) = delete;

    // Called by glog on the logging thread, one call at a time, under glog's
    // logging lock; nothing on this path logs or waits.
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, size_t messageLen) override;

    // "<%s> %s [%s]: %s      (%s:%d)": severity name, local time, program
    // name, message, base file name, line.
    static std::string formatLine(google::LogSeverity severity, const std::string& localTime,
                                  const std::string& name, absl::string_view message, const char* baseFilename,
                                  int line);

    // The channel to the log server; null when not enabled.
    const IpcChannelJson* logChannel() const { return channel.get(); }

private:
    std::unique_ptr<IpcChannelJson> channel;
    std::string name;
    bool enabled;
};
