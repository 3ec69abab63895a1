#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

#include <absl/strings/string_view.h>
#include <glog/logging.h>

class IpcChannelJson;
class LogLineQueue;
class StderrSink;
struct PendingLogLine;

// A glog sink that formats every line and sends it as a "log_message" to the
// log server's pipe, or, when not enabled, prints it to standard output.
//
// A logging thread only hands its line to a bounded queue; the sink's own
// thread formats and sends the lines in order, waiting on the pipe while the
// log server reads. So a log server that falls behind for a moment costs no
// line and no caller time; one that stalls for good costs at most the
// queue's bound, after which lines are dropped. While the log server is
// absent, lines are lost; the channel retries the connection every 5000 ms.
// Every lost line is counted, and a WARNING line tells the log server how
// many before the next line it gets; what it never got told goes to
// standard error at the end (reportUntold), in words of its own when no
// log server ever answered. A line too long for one message is cut to fit,
// with a mark that says how much was left out.
class LoggerServerSink : public google::LogSink {
public:
    // What the queue holds at most, lines and their bookkeeping: about
    // 200,000 lines, a second or two of the busiest progress, so that a log
    // server that stalls for a moment under a burst costs no line.
    static constexpr std::size_t kQueueBoundBytes = 32 * 1024 * 1024;

    // When enabled, builds and starts the channel. Its first try to reach
    // the log server runs on the channel's timer thread; the constructor
    // waits for it only a moment.
    LoggerServerSink(const std::string& name, bool enabled, std::size_t queueBoundBytes = kQueueBoundBytes);
    // Lines still queued are dropped.
    ~LoggerServerSink() override;
    LoggerServerSink(const LoggerServerSink&) = delete;
    LoggerServerSink& operator=(const LoggerServerSink&) = delete;

    // Called by glog on the logging thread, one call at a time, under glog's
    // logging lock; nothing on this path logs or waits.
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, size_t messageLen) override;

    // Waits, at most `patience`, until every line handed over so far has
    // been sent and every loss told; true when they were.
    bool drain(std::chrono::milliseconds patience);

    // For the end of the process: drain(patience), then stops the sending.
    // Lines logged later are not sent; they count as lost.
    void stop(std::chrono::milliseconds patience);

    // For the end of the process, after stop(): writes one WARNING line to
    // standard error with the count of lines that the log server never got
    // and was never told of, when there are any; the count is taken as the
    // line is made, so that lines logged after stop() are in it. The line
    // goes through `standardError`, so that it never lands inside one of
    // that sink's lines (straight to descriptor 2 when null), and waits for
    // it at most StderrSink::kLinePatience. Returns the count.
    uint64_t reportUntold(StderrSink* standardError);

    // The text of the loss report.
    static std::string lossText(uint64_t lost);
    // The text of the end's report when no log server ever answered.
    static std::string noServerText(uint64_t lost);

    // What a line too long for one message keeps of its message text, and
    // the mark that ends it. `room` is how many bytes the message text may
    // take once escaped for JSON, the mark included. The cut never falls
    // inside a character nor inside an escape of printableForLog, so that
    // what is kept still reads back to the bytes it stands for.
    static std::string cutToFit(absl::string_view message, std::size_t room);

    // "<%s> %s [%s]: %s      (%s:%d)": severity name, local time, program
    // name, message, base file name, line.
    static std::string formatLine(google::LogSeverity severity, const std::string& localTime,
                                  const std::string& name, absl::string_view message, const char* baseFilename,
                                  int line);

    // What glog gives as the base file name of `path` (a source file's
    // __FILE__): the part after the last slash.
    static const char* baseFilename(const char* path);

    // The channel to the log server; null when not enabled.
    const IpcChannelJson* logChannel() const { return channel.get(); }

private:
    // On the queue's thread.
    bool deliver(const PendingLogLine& line, const std::atomic<bool>& stopping);
    bool reportLoss(uint64_t lost, const std::atomic<bool>& stopping);
    // The end's WARNING line for `count` lines, with its line feed; empty
    // when there are none.
    std::string endReport(uint64_t count) const;
    const std::string& localTimeOf(std::time_t when);

    std::unique_ptr<IpcChannelJson> channel;
    std::string name;
    bool enabled;
    // The queue's thread only: the time text of the last second seen, and
    // the buffer the lines are packed into.
    std::time_t shownSecond = -1;
    std::string shownTime;
    std::string wire;
    // A "log_message" with an empty text, packed: what a line costs besides
    // its text. 0 until the first line is sent.
    std::size_t emptyMessageBytes = 0;
    // The thread that ends the process only: lines lost and never told,
    // counted by stop() and not yet reported.
    uint64_t untold = 0;
    // Last: its thread starts once everything it uses is there, and goes
    // before the channel does.
    std::unique_ptr<LogLineQueue> queue;
};
