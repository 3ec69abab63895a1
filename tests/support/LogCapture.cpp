/*
 * Implements the glog sink. send() appends each line's text and its severity name to two parallel
 * vectors under one mutex, then wakes any waiters. The readers take the same mutex and copy or
 * count the lines. The sink stays registered for the object's whole life, so send() may run on any
 * logging thread at the same time as the readers.
 */
#include "LogCapture.h"

#include <algorithm>

namespace voskmere::test {

LogCapture::LogCapture() { google::AddLogSink(this); }

LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
                      const char* message, size_t messageLen) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        captured.emplace_back(message, messageLen);
        capturedSeverities.emplace_back(google::GetLogSeverityName(severity));
    }
    // Notified after the lock is released, so a waitFor() that wakes up can take the mutex at
    // once.
    changed.notify_all();
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return captured;
}

std::vector<std::string> LogCapture::severities() const {
    std::lock_guard<std::mutex> lock(mutex);
    return capturedSeverities;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

bool LogCapture::containsSubstring(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(captured.begin(), captured.end(),
                       [&](const std::string& line) { return line.find(needle) != std::string::npos; });
}

size_t LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count(captured.begin(), captured.end(), text));
}

bool LogCapture::waitFor(const std::string& text, std::chrono::milliseconds timeout, size_t times) const {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate recounts every line on each wake-up, and lines captured before the call count
    // too. So a wait for times 2, after one earlier match, needs only one more.
    return changed.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count(captured.begin(), captured.end(), text)) >= times;
    });
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    captured.clear();
    capturedSeverities.clear();
}

void initTestLogging(const char* argv0) {
    // Returns at once when glog is already set up, leaving its flags as they are.
    if (google::IsGoogleLoggingInitialized()) return;
    google::InitGoogleLogging(argv0);
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_minloglevel = 0;
    // Only FATAL reaches stderr. Setting minloglevel to 0 keeps INFO and above flowing to the
    // sinks, and the empty destinations mean no log files.
    FLAGS_stderrthreshold = google::FATAL;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
}

}  // namespace voskmere::test
