#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "FileDescriptor.h"

namespace voskmere::test {

// Path of a program built into build/bin: VOSKMERE_BIN_DIR (set by CTest)
// when set, else the folder of the running test program.
std::string binPath(const std::string& program);

// One program that a test starts. Its standard input is a pipe the test
// writes to; its standard output and standard error are collected by a
// thread of their own, so that a chatty program never blocks on a full pipe
// and the test can wait for what it shows. Standard error also goes on to
// the test's own standard error, as an inherited one would, so that what the
// program reports stays in the test's log. The program is killed if it still
// runs when the object goes.
//
// One test thread drives the object; the collecting thread is its own.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    // False when the program no longer reads its input (or it was closed).
    bool writeInput(const std::string& text);
    void closeInput();

    // What the program has written so far, including whatever sits in the
    // pipe at the moment of the call.
    std::string output() const;
    std::string errorOutput() const;
    // Wait until `needle` appears in the standard output, or `done` holds for
    // all of it so far. False at the timeout, and at once when the program's
    // standard output has ended without it.
    bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForOutput(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Exit code, or -signal; empty on timeout. Once it is known, output()
    // and errorOutput() hold all that the program wrote.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void kill();

private:
    struct Stream {
        FileDescriptor pipe;  // read end, non-blocking
        std::string text;
        bool ended = false;
    };

    void collect();
    // With `mutex` held: takes in what the stream's pipe holds now.
    void drainLocked(Stream& stream) const;
    bool collectedLocked() const { return out.ended && err.ended; }

    pid_t pid = -1;
    FileDescriptor input;
    // Readable once the program has ended (a pidfd); empty where the kernel
    // has none, and the end is then polled for.
    FileDescriptor ended;
    // Where standard error goes on to: the test's own, as it was at the start.
    FileDescriptor errorEcho;
    // Closing `stopWrite` ends the collecting thread, also while a child of
    // the program still holds the output pipes open.
    FileDescriptor stopRead;
    FileDescriptor stopWrite;

    // Reading the pipes happens under it too, so that output() can take in
    // what the collecting thread has not read yet.
    mutable std::mutex mutex;
    std::condition_variable changed;
    mutable Stream out;
    mutable Stream err;
    std::thread collector;
    std::optional<int> exitCode;
};

}  // namespace voskmere::test
