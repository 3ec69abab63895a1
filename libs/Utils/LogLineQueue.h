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
// Memory is bounded: a line that would take the queue over `boundBytes` is
// dropped and counted, and once the queue has drained again `reportLoss`
// runs on the queue's thread with the count of lines lost since the last
// report.
class LogLineQueue {
public:
    using Deliver = std::function<void(const PendingLogLine& line, const std::atomic<bool>& stopping)>;
    using ReportLoss = std::function<void(uint64_t lost, const std::atomic<bool>& stopping)>;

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

    // Waits until every line pushed so far has been delivered, at most
    // `patience`; true when it was.
    bool drain(std::chrono::milliseconds patience);

private:
    void run();
    // With the lock held: true when a line waits or the queue stops.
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
    // A batch taken from `lines` is being delivered.
    bool delivering = false;
    bool senderWaiting = false;
    // Also read by `deliver`, without the lock, as its own loop condition.
    std::atomic<bool> stopping{false};
    bool started = false;
    // Last: started once everything it uses is there.
    std::thread sender;
};
