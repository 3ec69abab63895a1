#include "ProcessExit.h"

#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "Logging.h"
#include "NamedPipeServer.h"
#include "Settings.h"

namespace {

// How long a standard stream, or glog's own lock, may stay held by another
// thread (one that blocks on a full pipe, say) before its buffer is given
// up.
constexpr auto kStreamPatience = std::chrono::milliseconds(200);
constexpr auto kStreamRetry = std::chrono::milliseconds(1);
// How long the lines still queued for the log server may take to get there.
constexpr auto kLogServerPatience = std::chrono::milliseconds(300);

std::atomic<bool> ending{false};

[[noreturn]] void waitForTheEnd() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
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

// glog's flush takes glog's own lock, which a thread that logs holds for as
// long as its write to standard error blocks; glog offers no way to try
// that lock. So the flush runs on a thread of its own, and the end waits
// for it only a while; the thread is left behind when it does not come back.
void flushGlogFiles() {
    struct Flushed {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto flushed = std::make_shared<Flushed>();
    try {
        std::thread([flushed] {
            google::FlushLogFiles(google::GLOG_INFO);
            std::lock_guard<std::mutex> lock(flushed->mutex);
            flushed->done = true;
            flushed->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return;
    }
    std::unique_lock<std::mutex> lock(flushed->mutex);
    flushed->changed.wait_for(lock, kStreamPatience, [&] { return flushed->done; });
}

void flushLogs() {
    drainLogServerLines(kLogServerPatience);
    flushGlogFiles();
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

void exitProcess(int code) {
    if (ending.exchange(true)) waitForTheEnd();
    // First, and quick: a process that is killed while it waits for what
    // follows leaves nothing behind in the pipe folder.
    NamedPipeServer::removeServedNames();
    Settings::saveBeforeExit();
    flushLogs();
    ::_exit(code);
}
