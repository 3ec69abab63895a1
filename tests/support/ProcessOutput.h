#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "TestProcess.h"

namespace voskmere::test {

// Reads the process's standard output until `done` holds for all of it so
// far, or the timeout passes.
inline bool waitForOutputWhere(TestProcess& process, const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(process.output())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A needle that never comes: reads whatever arrives for 20 ms.
        process.waitForOutput(std::string(1, '\0'), std::chrono::milliseconds(20));
    }
}

inline size_t countOccurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Waits until `needle` has appeared at least `times` times.
inline bool waitForOccurrences(TestProcess& process, const std::string& needle, size_t times,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitForOutputWhere(
        process, [&](const std::string& output) { return countOccurrences(output, needle) >= times; }, timeout);
}

// The output's complete lines, without their line feeds.
inline std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

}  // namespace voskmere::test
