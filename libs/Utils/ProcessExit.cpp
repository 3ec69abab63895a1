#include "ProcessExit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

std::atomic<bool> ending{false};
std::atomic<int> pendingCode{0};

[[noreturn]] void waitForTheEnd() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs inside exit(): after every handler registered later than itself (the
// settings store registers its save at first use, in main or later), before
// the static objects of the libraries that were loaded before the program
// (glog's lock and strings among them). Those objects are still in use by
// the threads that exit() does not stop, so the process ends here.
void finishExit() {
    if (!ending.exchange(true)) {
        // exit() of main's own return, not ours: let it run to its end. A
        // later exitProcess() then waits instead of entering exit() twice.
        return;
    }
    std::fflush(nullptr);
    ::_exit(pendingCode.load());
}

// Registered while the program's static objects are built, that is after
// the shared libraries' and before anything that main registers.
[[maybe_unused]] const int finishExitRegistered = std::atexit(&finishExit);

}  // namespace

void exitProcess(int code) {
    if (ending.exchange(true)) waitForTheEnd();
    pendingCode.store(code);
    std::exit(code);
}
