#pragma once

#include <chrono>
#include <thread>

namespace voskmere::test {

// Looks at `condition` again every couple of milliseconds until it holds,
// for at most `timeout`; true when it did. Only for what gives no signal to
// wait on: another process's doing, a thread's state in /proc, a flag that
// nobody notifies.
template <typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace voskmere::test
