#pragma once

#include <algorithm>
#include <chrono>

// What is left of `deadline` in whole milliseconds, rounded up and never
// below zero: the time-out of a system call (poll) that must not end before
// the deadline, nor wait once it has passed.
inline int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left, 0));
}
