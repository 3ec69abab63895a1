#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <absl/strings/string_view.h>
#include <glog/logging.h>

// A glog sink that writes the lines glog would have written to standard
// error, in glog's own shape with no prefix (the message and one line
// feed), without ever blocking for long.
//
// glog writes to standard error while it holds its logging lock. When the
// reader of that stream stops reading, such a write never returns, and every
// other thread that logs, the one that is ending the process included, waits
// behind it. So glog is told to write nothing there, and this sink writes
// instead: it waits at most its patience for room, and gives up the rest of
// a line that does not fit by then. Once a line has been given up, later
// lines only look whether there is room, so a reader that is gone costs one
// patience, not one per line. The lines given up are counted and told, in
// one WARNING line, before the next line that gets through, or at the end
// (finish).
//
// The descriptor is never made non-blocking: its file description is shared
// with the parent process. Instead it is written in pieces no larger than
// the pipe's atomic size, each after poll() has found room.
class StderrSink : public google::LogSink {
public:
    static constexpr std::chrono::milliseconds kLinePatience{200};

    // Writes lines of `floor` and above to `fd`; `name` goes into the loss
    // report.
    StderrSink(google::LogSeverity floor, std::string name, int fd = 2,
               std::chrono::milliseconds patience = kLinePatience);
    StderrSink(const StderrSink&) = delete;
    StderrSink& operator=(const StderrSink&) = delete;

    // Called by glog on the logging thread, one call at a time, under glog's
    // logging lock.
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, size_t messageLen) override;

    // For the end of the process: tells the lines given up and not yet told,
    // waiting at most `patience` for room (and for a line being written on
    // another thread). True when nothing is left untold.
    bool finish(std::chrono::milliseconds patience);

    // For a line that does not come through glog (another sink's report at
    // the end, with its line feed): written between this sink's lines, never
    // inside one, and otherwise as one of them (after this sink's own loss
    // report when one is due, counted when given up). `makeLine` runs once
    // the lock is held, so that a count it reports is taken as late as
    // possible. Waits at most `patience`, for the lock and for room
    // together. True when the line was written.
    bool writeBetweenLines(const std::function<std::string()>& makeLine, std::chrono::milliseconds patience);

    // Lines given up, in part or whole, since the process started.
    uint64_t lostLines() const { return lost.load(); }

    // The text of the loss report.
    static std::string lossText(uint64_t lost);

    // Writes `text` to `fd`, waiting for room at most until `deadline`;
    // returns the bytes written. Never blocks past the deadline on a pipe
    // that nobody else writes to.
    static std::size_t writeUntil(int fd, absl::string_view text, std::chrono::steady_clock::time_point deadline);

private:
    // Under `writing`.
    bool tellLoss(std::chrono::steady_clock::time_point deadline);
    void writeLine(absl::string_view text, std::chrono::steady_clock::time_point deadline);
    // Under `writing`: the loss report when one is due, then `text`, which
    // counts as lost when it is given up.
    void writeAfterLoss(absl::string_view text, std::chrono::steady_clock::time_point deadline);

    const google::LogSeverity floor;
    const std::string name;
    const int fd;
    const std::chrono::milliseconds patience;
    std::mutex writing;
    // Under `writing`: a line was given up and no line has got through since.
    bool stalled = false;
    // Under `writing`: the last line was cut short, so the next output starts
    // a line of its own.
    bool midLine = false;
    // Under `writing`: lines given up and not yet told.
    uint64_t untold = 0;
    std::atomic<uint64_t> lost{0};
};
