#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace voskmere::e2e {

// The test log server, started before the display so that the display's log
// lines reach it from the first one.
class LogServer {
public:
    // Returns once the server answers a handshake (a test failure after 10 s).
    LogServer();

    // Every line received so far, as the display formatted it.
    std::vector<std::string> lines() const;
    // The message part of each line: between "]: " and the "      (file:line)".
    std::vector<std::string> texts() const;
    // Waits until some message text equals `text`, `times` times.
    bool waitForText(const std::string& text, std::chrono::milliseconds timeout, size_t times = 1);
    bool waitForTextStart(const std::string& prefix, std::chrono::milliseconds timeout);

private:
    voskmere::test::ChildProcess process;
};

std::string logText(const std::string& line);

// One "CONNECT" handshake with the log server, as the display's sink makes
// it: true when the answer is "STRING_RESPONSE" with "ok" within `timeout`.
bool logServerAnswers(std::chrono::milliseconds timeout);

}  // namespace voskmere::e2e
