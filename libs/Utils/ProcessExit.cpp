#include "ProcessExit.h"

#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "Settings.h"

namespace {

// How long a standard stream may stay locked by another thread (one that
// blocks on a full pipe, say) before its buffer is given up.
constexpr auto kStreamPatience = std::chrono::milliseconds(200);
constexpr auto kStreamRetry = std::chrono::milliseconds(1);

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

void flushLogs() {
    google::FlushLogFiles(google::GLOG_INFO);
    flushStream(stdout);
    flushStream(stderr);
}

// Runs inside exit() after main's return (and after every handler that was
// registered later than this one): from then on the exit processing owns
// the end, and a later exitProcess() waits for it. When exitProcess() got
// there first, the exit processing waits here for it instead, so that the
// libraries' static objects stay whole until the process is gone.
void claimTheEnd() {
    if (ending.exchange(true)) waitForTheEnd();
}

// Registered while the program's static objects are built, that is after
// the shared libraries' and before anything that main registers.
[[maybe_unused]] const int claimTheEndRegistered = std::atexit(&claimTheEnd);

}  // namespace

void exitProcess(int code) {
    if (ending.exchange(true)) waitForTheEnd();
    Settings::saveBeforeExit();
    flushLogs();
    ::_exit(code);
}
