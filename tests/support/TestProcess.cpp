/*
 * Starts a program with posix_spawn, its standard output on a pipe, and reads that pipe on the
 * calling thread only while one of its methods runs. drain() reads at most one chunk per call. At
 * end of file it closes the pipe and sets outFd to -1, which wait(), waitForOutput() and output()
 * all check. The exit code is reaped once and cached, so later wait() calls return it and kill()
 * does nothing.
 */
#include "TestProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace voskmere::test {

namespace {

// The folder of the running program: the helper programs are built beside
// the tests, so a test started on its own, outside CTest, finds them too.
std::string ownFolder() {
    std::error_code error;
    // Falls back to the working folder when the link cannot be read.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

}  // namespace

std::string binPath(const std::string& program) {
    const char* dir = std::getenv("VOSKMERE_BIN_DIR");
    return (dir && *dir ? std::string(dir) : ownFolder()) + "/" + program;
}

std::vector<char*> spawnArguments(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

TestProcess::TestProcess(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    // Both ends are close-on-exec. dup2 onto stdout gives the child a copy without the flag, and
    // no other program inherits either end.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv = spawnArguments(program, args);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so that the read end sees end of file once the child and
    // whatever inherited its stdout have closed it.
    close(fds[1]);
    outFd = fds[0];
}

TestProcess::~TestProcess() {
    kill();
    if (outFd >= 0) close(outFd);
}

void TestProcess::drain(int timeoutMs) {
    if (outFd < 0) return;
    pollfd p{outFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    ssize_t n = read(outFd, buffer, sizeof buffer);
    if (n > 0) {
        captured.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
        close(outFd);
        outFd = -1;
    }
}

std::optional<int> TestProcess::wait(std::chrono::milliseconds timeout) {
    if (exitCode || pid <= 0) return exitCode;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // An exit with code 3 gives 3; death by SIGKILL gives -9.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            while (outFd >= 0) drain(100);
            return exitCode;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Draining keeps a chatty child from blocking on a full pipe.
        drain(10);
    }
}

bool TestProcess::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (captured.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || outFd < 0) return false;
        drain(20);
    }
    return true;
}

std::string TestProcess::output() {
    while (outFd >= 0) {
        pollfd p{outFd, POLLIN, 0};
        // Takes only what is readable right now; a poll with a zero timeout never blocks.
        if (poll(&p, 1, 0) <= 0) break;
        drain(0);
    }
    return captured;
}

void TestProcess::kill() {
    if (pid > 0 && !exitCode) {
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        exitCode = -SIGKILL;
    }
}

}  // namespace voskmere::test
