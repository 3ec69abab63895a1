/*
 * Starts a program with its three standard streams on pipes and watches it for a test. Two reader
 * threads append standard output and standard error to strings under one mutex, and notify a
 * condition variable after each chunk and at each stream's end; waitForOutput() and wait() sleep
 * on that variable. wait() reaps the child and caches its exit code, and kill() sends SIGKILL and
 * then waits. The destructor kills, closes input and joins the readers, in that order.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "TestProcess.h"
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace voskmere::e2e {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the parent's ends out of the child, and dup2 clears the flag on descriptors
    // 0 to 2 in the child, so only those copies stay open there. On an early return pid stays -1
    // and no reader starts, so the destructor joins nothing.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<char*> argv = voskmere::test::spawnArguments(program, args);
    // A failed spawn still starts the readers below; with no child holding the write ends, they
    // read end of file at once.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Without these closes the readers would never see end of file, and the child would never see
    // its standard input end.
    close(in[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    inputFd = in[1];
    outReader = std::thread([this, fd = outPipe[0]] { collect(fd, out); });
    errReader = std::thread([this, fd = errPipe[0]] { collect(fd, err); });
}

ChildProcess::~ChildProcess() {
    kill();
    closeInput();
    // The readers end when the program's end closes its side of the pipes.
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
}

void ChildProcess::collect(int fd, std::string& into) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal interruption retries; zero bytes (every writer closed) or any other error ends
        // the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        {
            std::lock_guard<std::mutex> lock(mutex);
            into.append(buffer, static_cast<size_t>(n));
        }
        changed.notify_all();
    }
    close(fd);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // When this reaches 2, wait() knows both streams are drained.
        ++closedStreams;
    }
    changed.notify_all();
}

bool ChildProcess::writeInput(const std::string& text) {
    if (inputFd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop resumes after what was written.
        const ssize_t n = write(inputFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput() {
    if (inputFd >= 0) close(inputFd);
    inputFd = -1;
}

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> lock(mutex);
    return out;
}

std::string ChildProcess::errorOutput() const {
    std::lock_guard<std::mutex> lock(mutex);
    return err;
}

bool ChildProcess::waitForOutput(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate runs while the mutex is held, on every notification, so `done` must not call
    // output() or errorOutput(). At the timeout this returns the predicate's last result.
    return changed.wait_for(lock, timeout, [&] { return done(out); });
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (exitCode || pid <= 0) return exitCode;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child's end is awaited on a descriptor that becomes readable
    // when it ends; without one (an old kernel), in 5 ms steps.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // A normal exit gives its status, and a death by signal gives the negated signal
            // number; for example SIGKILL gives -9.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (ended >= 0) {
            pollfd end{ended, POLLIN, 0};
            poll(&end, 1, static_cast<int>(left.count()));
        } else {
            usleep(5000);
        }
    }
    if (ended >= 0) close(ended);
    if (exitCode) {
        // What the program wrote just before its end may still be in the
        // pipes: the readers take it in until the program's side closes
        // (bounded, as a child of its own may hold them open).
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [this] { return closedStreams == 2; });
    }
    return exitCode;
}

void ChildProcess::kill() {
    if (pid > 0 && !exitCode) {
        ::kill(pid, SIGKILL);
        wait(std::chrono::seconds(10));
    }
}

}  // namespace voskmere::e2e
