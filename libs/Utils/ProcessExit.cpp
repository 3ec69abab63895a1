#include "ProcessExit.h"

#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "IniFileWriter.h"
#include "Logging.h"
#include "NamedPipeServer.h"
#include "Settings.h"
#include "StderrSink.h"

namespace {

// How long a standard stream, or glog's own lock, may stay held by another
// thread (one that blocks on a full pipe, say) before its buffer is given
// up.
constexpr auto kStreamPatience = std::chrono::milliseconds(200);
constexpr auto kStreamRetry = std::chrono::milliseconds(1);
// How long the lines still queued for the log server may take to get there.
constexpr auto kLogServerPatience = std::chrono::milliseconds(300);
// How long the caller's last log lines may wait for glog's lock.
constexpr auto kLastWordsPatience = std::chrono::milliseconds(200);
// The end's deadline. It must not cut short an end that nothing holds up
// but its own bounded waits: the settings lock that another process holds
// (its whole patience), the last words, the log server's lines, the two
// loss reports on standard error (the log server's and standard error's
// own) and the three flushes; on top of those, room for the disk (the
// settings file and its folder are synced) and for a loaded machine. Past
// it only what no bound reaches is left: a log line behind glog's lock (the
// save's WARNING, say) while another thread never lets it go.
constexpr auto kBoundedWaits = IniFileWriter::kLockPatience + kLastWordsPatience + kLogServerPatience +
                               2 * StderrSink::kLinePatience + 3 * kStreamPatience;
constexpr auto kEndDeadline = kBoundedWaits + std::chrono::seconds(2);
// Past the deadline, how long the watchdog waits for a settings save to
// finish creating or renaming its temporary file (quick, unless the disk
// hangs) before it ends the process without removing it.
constexpr auto kAbandonPatience = std::chrono::milliseconds(100);

std::atomic<bool> ending{false};

[[noreturn]] void waitForTheEnd() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The watchdog: a thread of its own, started once by the thread that begins
// the end and owned by nobody, since the process goes with it either way.
// It sleeps until the deadline and then ends the process with the end's
// code; when the end finishes first, _exit() takes it along asleep. A
// settings save that the deadline cuts short would leave its temporary file
// behind: it goes first.
void armTheDeadline(int code) {
    const auto deadline = std::chrono::steady_clock::now() + kEndDeadline;
    try {
        std::thread([code, deadline] {
            std::this_thread::sleep_until(deadline);
            Settings::abandonSave(kAbandonPatience);
            ::_exit(code);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the end goes on without a deadline, as it did
        // before there was one.
    }
}

// Runs `work` on a thread of its own and waits for it at most `patience`;
// a thread that does not come back in time is left behind. For work that
// takes glog's lock, which a thread that logs holds for as long as its
// write to standard error blocks, and which glog offers no way to try.
void runForAWhile(std::function<void()> work, std::chrono::milliseconds patience) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    try {
        std::thread([done, work] {
            work();
            std::lock_guard<std::mutex> lock(done->mutex);
            done->done = true;
            done->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: here then. Should the work wait on glog's lock
        // for ever, the deadline ends the process.
        work();
        return;
    }
    std::unique_lock<std::mutex> lock(done->mutex);
    done->changed.wait_for(lock, patience, [&] { return done->done; });
}

// A thread may hold the stream's lock for as long as its write blocks:
// flushing must not wait for it without end.
void flushStream(FILE* stream) {
    const auto deadline = std::chrono::steady_clock::now() + kStreamPatience;
    while (::ftrylockfile(stream) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(kStreamRetry);
    }
    ::fflush_unlocked(stream);
    ::funlockfile(stream);
}

void flushLogs() {
    drainLogServerLines(kLogServerPatience);
    runForAWhile([] { google::FlushLogFiles(google::GLOG_INFO); }, kStreamPatience);
    flushStream(stdout);
    flushStream(stderr);
}

// Runs inside exit() after main's return (and after every handler that was
// registered later than this one, the settings store's save included): from
// then on the exit processing owns the end, and a later exitProcess() waits
// for it. When exitProcess() got there first, the exit processing waits here
// for it instead, so that the libraries' static objects stay whole until the
// process is gone.
void claimTheEnd() {
    if (ending.exchange(true)) waitForTheEnd();
    NamedPipeServer::removeServedNames();
    drainLogServerLines(kLogServerPatience);
}

// Registered while the program's static objects are built, that is after
// the shared libraries' and before anything that main registers.
[[maybe_unused]] const int claimTheEndRegistered = std::atexit(&claimTheEnd);

}  // namespace

void exitProcess(int code, const std::function<void()>& lastWords) {
    if (ending.exchange(true)) waitForTheEnd();
    armTheDeadline(code);
    // First, and quick: a process that is killed while it waits for what
    // follows leaves nothing behind in the pipe folder.
    NamedPipeServer::removeServedNames();
    if (lastWords) runForAWhile(lastWords, kLastWordsPatience);
    Settings::saveBeforeExit();
    flushLogs();
    ::_exit(code);
}
