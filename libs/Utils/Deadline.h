#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

// What is left of `deadline` in whole milliseconds, rounded up and never
// below zero: the time-out of a system call (poll) that must not end before
// the deadline, nor wait once it has passed.
inline int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left, 0));
}

// Takes `mutex` unless `deadline` passes first (the lock returned then owns
// nothing). Polled, since a timed lock is invisible to the thread checker:
// for locks held briefly, or for a bounded time, by the thread that holds
// them.
inline std::unique_lock<std::mutex> lockBefore(std::mutex& mutex, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    while (!lock.owns_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    return lock;
}
