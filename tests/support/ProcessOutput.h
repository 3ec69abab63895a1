/*
 * Helpers that count and split the text a ChildProcess has collected. waitForOccurrences recounts
 * the whole output each time the process checks its condition.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace voskmere::test {

inline size_t countOccurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Each search resumes after the end of the last match, so matches never overlap: "aa" occurs
    // twice in "aaaa", not three times.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Waits until `needle` has appeared at least `times` times.
inline bool waitForOccurrences(ChildProcess& process, const std::string& needle, size_t times,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return process.waitForOutput([&](const std::string& output) { return countOccurrences(output, needle) >= times; },
                                 timeout);
}

// The output's complete lines, without their line feeds.
inline std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A trailing piece without a line feed is left out: "a\nb" gives just {"a"}.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

}  // namespace voskmere::test
