#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace voskmere::test {

// Path of a program built into build/bin: VOSKMERE_BIN_DIR (set by CTest)
// when set, else the folder of the running test program.
std::string binPath(const std::string& program);

// The argument vector posix_spawn takes: the program, `args`, a null end.
// Its pointers refer into the strings given, which must outlive it.
std::vector<char*> spawnArguments(const std::string& program, const std::vector<std::string>& args);

// One child program for two-process tests. The child's stdout is captured
// into a pipe that output() drains; the child is killed if still running
// when the object goes.
class TestProcess {
public:
    TestProcess(const std::string& program, const std::vector<std::string>& args);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool started() const { return pid > 0; }
    // Exit code, or -signal when killed by a signal; empty on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Reads stdout until `needle` appears in it or the timeout passes.
    bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string output();
    void kill();

private:
    void drain(int timeoutMs);

    pid_t pid = -1;
    int outFd = -1;
    std::string captured;
    std::optional<int> exitCode;
};

}  // namespace voskmere::test
