#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace voskmere::e2e {

// One program started for an end-to-end test: its standard input is a pipe
// the test writes to, its standard output and standard error are collected
// by a thread each, so that the test can wait for what they show. The
// program is killed if it still runs when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    bool writeInput(const std::string& text);
    void closeInput();

    std::string output() const;
    std::string errorOutput() const;
    // Waits until `done` holds for the standard output collected so far.
    bool waitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout);

    // Exit code, or -signal; empty on timeout. Once it is known, what the
    // program wrote to its standard output and error has been collected.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill();

private:
    void collect(int fd, std::string& into);

    pid_t pid = -1;
    int inputFd = -1;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string out;
    std::string err;
    int closedStreams = 0;  // standard output and error read to their end
    std::thread outReader;
    std::thread errReader;
    std::optional<int> exitCode;
};

}  // namespace voskmere::e2e
