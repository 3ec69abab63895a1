#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One log line as the logging thread hands it over: the line is formatted
// and packed later, on the queue's own thread.
struct PendingLogLine {
    int severity = 0;
    // glog's base file name: a string literal, valid for the whole run.
    const char* baseFilename = "";
    int line = 0;
    std::time_t when = 0;
    std::string text;
};

// The lines on their way to the log server. Logging threads add lines
// without ever waiting for the sending; one thread of the queue's own hands
// them, in order, to `deliver`, which may wait (on a full pipe) as long as
// the log server takes, as long as it returns soon once `stopping` is set.
//
// No line goes without being counted: a line that would take the queue over
// `boundBytes` (memory is bounded), a line that `deliver` could not send,
// and a line still queued when the queue stops all count as lost. Before
// the next line is sent (at once when there is none), `reportLoss` runs on
// the queue's thread with the count since the last report; when it cannot
// tell (the link is down), the count is kept and tried again with the next
// line, or after kLossReportRetry without one; whatever was never told is
// what stop() returns.
class LogLineQueue {
public:
    // Both return whether the line (the report) got to the log server.
    using Deliver = std::function<bool(const PendingLogLine& line, const std::atomic<bool>& stopping)>;
    using ReportLoss = std::function<bool(uint64_t lost, const std::atomic<bool>& stopping)>;

    // While a loss report waits for the link: how often it is tried again
    // when no line comes to try it with.
    static constexpr std::chrono::milliseconds kLossReportRetry{250};

    // What a queued line costs besides its text.
    static constexpr std::size_t kLineOverhead = sizeof(PendingLogLine) + 32;

    LogLineQueue(std::size_t boundBytes, Deliver deliver, ReportLoss reportLoss);
    // Stops the thread: lines still queued are dropped.
    ~LogLineQueue();
    LogLineQueue(const LogLineQueue&) = delete;
    LogLineQueue& operator=(const LogLineQueue&) = delete;

    // Any thread; never waits for the sending. False when the line was
    // dropped at the bound (or no thread could be started to send it).
    bool push(PendingLogLine line);

    // Waits until every line pushed so far has been delivered and every
    // loss told, at most `patience`; true when they were. Returns early,
    // false, when all that is left is a loss report that waits for the link.
    bool drain(std::chrono::milliseconds patience);

    // For the end of the process: stops the thread (which ends its current
    // line within a moment) and returns how many lines were lost and never
    // told since the last call, those still queued included. Later lines
    // are dropped and counted for the next call, so that an end can count
    // up to the moment it writes its report.
    uint64_t stop();

private:
    void run();
    // With the lock held: true when a line or a loss waits, or the queue
    // stops.
    bool hasWork() const;

    const std::size_t boundBytes;
    const Deliver deliver;
    const ReportLoss reportLoss;

    std::mutex mutex;
    std::condition_variable wakeSender;
    std::condition_variable drained;
    std::deque<PendingLogLine> lines;
    std::size_t queuedBytes = 0;
    uint64_t lost = 0;
    // The last loss report found the link down; tried again later.
    bool lossReportWaiting = false;
    // A batch taken from `lines` is being delivered.
    bool delivering = false;
    bool senderWaiting = false;
    // Also read by `deliver`, without the lock, as its own loop condition.
    std::atomic<bool> stopping{false};
    bool started = false;
    // Last: started once everything it uses is there.
    std::thread sender;
};
