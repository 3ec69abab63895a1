#pragma once

#include <glog/logging.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace voskmere::test {

// Records every glog line (message text only, no prefix) while it lives, so
// tests can assert the exact texts the library writes. Lines logged on any
// thread are collected; waitFor() blocks until a matching line arrives.
class LogCapture : public google::LogSink {
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const struct ::tm* tmTime, const char* message, size_t messageLen) override;

    std::vector<std::string> lines() const;
    std::vector<std::string> severities() const;
    // True when some line equals `text` exactly.
    bool contains(const std::string& text) const;
    // True when some line contains `needle` as a substring.
    bool containsSubstring(const std::string& needle) const;
    size_t count(const std::string& text) const;
    // Waits until a line equal to `text` has been seen at least `times` times.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 size_t times = 1) const;
    void clear();

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> captured;
    std::vector<std::string> capturedSeverities;
};

// Sets glog up for a test program once: no log files, nothing on stderr
// below FATAL, every severity delivered to sinks.
void initTestLogging(const char* argv0);

}  // namespace voskmere::test
