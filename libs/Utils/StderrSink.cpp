/*
 * Carries glog's lines to a descriptor with bounded waits. send() drops lines below the floor,
 * then under `writing` either counts a line as lost at once (when stalled and no room) or passes
 * it to writeAfterLoss(). That writes the loss report first when lines are untold, then the line,
 * both through writeUntil(). `stalled`, `midLine` and `untold` are shared under `writing`, so
 * finish() and writeBetweenLines() take that lock before a deadline and never write inside a line.
 */
#include "StderrSink.h"

#include <absl/strings/str_format.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>
#include <unistd.h>

#include "Deadline.h"
#include "LocalTime.h"
#include "LoggerServerSink.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

StderrSink::StderrSink(google::LogSeverity floor, std::string name, int fd, std::chrono::milliseconds patience)
    : floor(floor), name(std::move(name)), fd(fd), patience(patience) {}

std::size_t StderrSink::writeUntil(int fd, absl::string_view text, Clock::time_point deadline) {
    std::size_t written = 0;
    while (written < text.size()) {
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, millisecondsUntil(deadline));
        // An interrupted poll is retried, with the wait taken anew against the same deadline.
        if (ready < 0 && errno == EINTR) continue;
        // A poll that fails or times out ends the write with the bytes written so far.
        if (ready <= 0 || (room.revents & (POLLERR | POLLNVAL)) != 0) break;
        // Room in a pipe is at least one atomic piece: a piece no larger
        // than that cannot block, where a larger one could wait for good
        // once it has written what fits.
        const std::size_t piece = std::min<std::size_t>(text.size() - written, PIPE_BUF);
        const ssize_t now = ::write(fd, text.data() + written, piece);
        // Back to poll() to wait for room rather than spinning on the write.
        if (now < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (now <= 0) break;
        written += static_cast<std::size_t>(now);
    }
    return written;
}

std::string StderrSink::lossText(uint64_t lost) {
    return absl::StrFormat("StderrSink : %d log lines lost on the way to standard error.", lost);
}

void StderrSink::writeLine(absl::string_view text, Clock::time_point deadline) {
    const std::size_t written = writeUntil(fd, text, deadline);
    if (written == text.size()) {
        stalled = false;
        midLine = false;
        return;
    }
    stalled = true;
    // A cut line stays marked until a full write clears it: 100 of 300 bytes written sets it,
    // while 0 bytes keeps the earlier mark.
    midLine = midLine || written > 0;
    ++untold;
    ++lost;
}

bool StderrSink::tellLoss(Clock::time_point deadline) {
    // The leading line feed keeps the report off the end of a cut-short line.
    const std::string report =
        std::string(midLine ? "\n" : "") +
        LoggerServerSink::formatLine(google::GLOG_WARNING, localTimeString(), name, lossText(untold),
                                     LoggerServerSink::baseFilename(__FILE__), __LINE__) +
        "\n";
    const std::size_t written = writeUntil(fd, report, deadline);
    if (written == report.size()) {
        untold = 0;
        midLine = false;
        return true;
    }
    stalled = true;
    midLine = midLine || written > 0;
    return false;
}

void StderrSink::writeAfterLoss(absl::string_view text, Clock::time_point deadline) {
    // When the report itself does not get through, the line is not tried and is counted, so the
    // next report includes it.
    if (untold > 0 && !tellLoss(deadline)) {
        ++untold;
        ++lost;
        return;
    }
    writeLine(text, deadline);
}

void StderrSink::send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
                      const char* message, size_t messageLen) {
    if (severity < floor) return;
    std::lock_guard<std::mutex> lock(writing);
    if (stalled) {
        // The reader stopped reading: look for room, but do not wait for it.
        pollfd room{fd, POLLOUT, 0};
        // A zero timeout: only an immediate POLLOUT lets the line be tried.
        if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) {
            ++untold;
            ++lost;
            return;
        }
    }
    // glog hands over the message without the line feed that it writes.
    std::string text(message, messageLen);
    text += '\n';
    writeAfterLoss(text, Clock::now() + patience);
}

bool StderrSink::finish(std::chrono::milliseconds patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    // A line being written holds the lock for its patience at most.
    const std::unique_lock<std::mutex> lock = lockBefore(writing, deadline);
    // The lock was not free in time: the untold lines stay untold.
    if (!lock.owns_lock()) return false;
    return untold == 0 || tellLoss(deadline);
}

bool StderrSink::writeBetweenLines(const std::function<std::string()>& makeLine, std::chrono::milliseconds patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    const std::unique_lock<std::mutex> lock = lockBefore(writing, deadline);
    if (!lock.owns_lock()) return false;
    writeAfterLoss(makeLine(), deadline);
    // writeLine() clears `stalled` only on a full write, so this is true only when the line got
    // through.
    return !stalled;
}
