#include "LogLineQueue.h"

#include <system_error>
#include <utility>

namespace {

std::size_t costOf(const PendingLogLine& line) { return line.text.size() + LogLineQueue::kLineOverhead; }

}  // namespace

LogLineQueue::LogLineQueue(std::size_t boundBytes, Deliver deliver, ReportLoss reportLoss)
    : boundBytes(boundBytes), deliver(std::move(deliver)), reportLoss(std::move(reportLoss)) {
    started = true;
    try {
        sender = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Nothing can be sent without the thread: every line counts as lost.
        started = false;
    }
}

LogLineQueue::~LogLineQueue() { stop(); }

uint64_t LogLineQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wakeSender.notify_all();
    drained.notify_all();
    // `deliver` and `reportLoss` return soon once `stopping` is set, and the
    // thread counts what it leaves undelivered before it ends.
    if (sender.joinable()) sender.join();
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t untold = lost + lines.size();
    lost = 0;
    lines.clear();
    queuedBytes = 0;
    return untold;
}

bool LogLineQueue::push(PendingLogLine line) {
    const std::size_t cost = costOf(line);
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!started || stopping || queuedBytes + cost > boundBytes) {
            ++lost;
            return false;
        }
        queuedBytes += cost;
        lines.push_back(std::move(line));
        // One wake-up per wait: while the sender is busy, adding a line
        // costs no system call.
        wake = std::exchange(senderWaiting, false);
    }
    if (wake) wakeSender.notify_one();
    return true;
}

bool LogLineQueue::drain(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex);
    drained.wait_for(lock, patience, [this] {
        return !started || stopping || (lines.empty() && !delivering && (lost == 0 || lossReportWaiting));
    });
    return started && lines.empty() && !delivering && lost == 0;
}

bool LogLineQueue::hasWork() const { return stopping || !lines.empty() || lost > 0; }

void LogLineQueue::run() {
    std::deque<PendingLogLine> batch;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        senderWaiting = true;
        if (lossReportWaiting) {
            // The link has no signal of its own for coming back: the report
            // is tried again with the next line, or after a while without.
            wakeSender.wait_for(lock, kLossReportRetry, [this] { return stopping || !lines.empty(); });
            lossReportWaiting = false;
        } else {
            wakeSender.wait(lock, [this] { return hasWork(); });
        }
        senderWaiting = false;
        if (stopping) return;
        delivering = true;
        uint64_t untold = std::exchange(lost, 0);
        // The whole batch keeps counting against the bound until it is
        // sent: its memory is held until then.
        batch.swap(lines);
        lock.unlock();
        // A loss is told before the lines that follow it, or those lines
        // wait: a line that would go while the report could not counts as
        // lost too (the link was down a moment ago).
        bool reportFailed = false;
        const auto told = [&] {
            if (untold > 0 && !stopping) {
                reportFailed = !reportLoss(untold, stopping);
                if (!reportFailed) untold = 0;
            }
            return untold == 0;
        };
        told();
        std::size_t batchBytes = 0;
        for (const PendingLogLine& line : batch) {
            batchBytes += costOf(line);
            if (stopping || !told() || !deliver(line, stopping)) ++untold;
        }
        batch.clear();
        lock.lock();
        queuedBytes -= batchBytes;
        lost += untold;
        // Otherwise the report is tried again at once.
        lossReportWaiting = untold > 0 && reportFailed;
        delivering = false;
        drained.notify_all();
    }
}
