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

LogLineQueue::~LogLineQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wakeSender.notify_all();
    drained.notify_all();
    if (sender.joinable()) sender.join();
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
    return drained.wait_for(lock, patience, [this] {
        return !started || stopping || (lines.empty() && !delivering && lost == 0);
    });
}

bool LogLineQueue::hasWork() const { return stopping || !lines.empty() || lost > 0; }

void LogLineQueue::run() {
    std::deque<PendingLogLine> batch;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        senderWaiting = true;
        wakeSender.wait(lock, [this] { return hasWork(); });
        senderWaiting = false;
        if (stopping) return;
        delivering = true;
        std::size_t batchBytes = 0;
        if (!lines.empty()) {
            // The whole batch keeps counting against the bound until it is
            // sent: its memory is held until then.
            batch.swap(lines);
            lock.unlock();
            for (const PendingLogLine& line : batch) {
                batchBytes += costOf(line);
                if (!stopping) deliver(line, stopping);
            }
            batch.clear();
            lock.lock();
        } else {
            // Drained, and lines were lost on the way: said once, now.
            const uint64_t count = std::exchange(lost, 0);
            lock.unlock();
            reportLoss(count, stopping);
            lock.lock();
        }
        queuedBytes -= batchBytes;
        delivering = false;
        if (lines.empty() && lost == 0) drained.notify_all();
    }
}
