#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace voskmere::test {

namespace {

// Reads of one drain at most: far more than a pipe holds, so that a drain
// takes in everything written before it, yet a program that writes without
// pause cannot keep one drain going.
constexpr int kReadsPerDrain = 64;

// The folder of the running program: the helper programs are built beside
// the tests, so a test started on its own, outside CTest, finds them too.
std::string ownFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string binPath(const std::string& program) {
    const char* dir = std::getenv("VOSKMERE_BIN_DIR");
    return (dir && *dir ? std::string(dir) : ownFolder()) + "/" + program;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], outPipe[2], errPipe[2], stop[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    input = FileDescriptor(in[1]);
    FileDescriptor childIn(in[0]);
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
    out.pipe = FileDescriptor(outPipe[0]);
    FileDescriptor childOut(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return;
    err.pipe = FileDescriptor(errPipe[0]);
    FileDescriptor childErr(errPipe[1]);
    if (::pipe2(stop, O_CLOEXEC) != 0) return;
    stopRead = FileDescriptor(stop[0]);
    stopWrite = FileDescriptor(stop[1]);
    ::fcntl(out.pipe.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err.pipe.get(), F_SETFL, O_NONBLOCK);
    errorEcho = FileDescriptor(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childErr.get(), STDERR_FILENO);
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) {
        // Opened before anything reaps the program, so it names this one.
        ended = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    }
    // The program's ends close with these; without a program the collecting
    // thread then meets the end of both streams at once.
    collector = std::thread([this] { collect(); });
}

ChildProcess::~ChildProcess() {
    kill();
    closeInput();
    stopWrite.reset();
    if (collector.joinable()) collector.join();
}

void ChildProcess::drainLocked(Stream& stream) const {
    char buffer[8192];
    for (int reads = 0; !stream.ended && reads < kReadsPerDrain; ++reads) {
        const ssize_t n = ::read(stream.pipe.get(), buffer, sizeof buffer);
        if (n > 0) {
            stream.text.append(buffer, static_cast<size_t>(n));
            if (&stream == &err && errorEcho) writeAll(errorEcho.get(), buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            stream.ended = true;
        }
    }
}

void ChildProcess::collect() {
    for (;;) {
        pollfd fds[3];
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (collectedLocked()) break;
            // A stream that has ended is left out; its descriptor stays open
            // until the object goes, so the number is never another file's.
            fds[0] = {out.ended ? -1 : out.pipe.get(), POLLIN, 0};
            fds[1] = {err.ended ? -1 : err.pipe.get(), POLLIN, 0};
        }
        fds[2] = {stopRead.get(), POLLIN, 0};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents != 0) break;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (fds[0].revents != 0) drainLocked(out);
            if (fds[1].revents != 0) drainLocked(err);
        }
        changed.notify_all();
    }
    {
        // Stopped from outside: nothing more is taken in.
        std::lock_guard<std::mutex> lock(mutex);
        out.ended = true;
        err.ended = true;
    }
    changed.notify_all();
}

bool ChildProcess::writeInput(const std::string& text) {
    if (!input) return false;
    // A program that has gone must not take the test with it: SIGPIPE is
    // held back on this thread, and one that the write raised is taken off
    // again before it is let through.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    size_t done = 0;
    bool written = true;
    while (done < text.size()) {
        const ssize_t n = ::write(input.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (errno == EPIPE) {
                const timespec none{0, 0};
                sigtimedwait(&pipeSignal, nullptr, &none);
            }
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

void ChildProcess::closeInput() { input.reset(); }

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> lock(mutex);
    drainLocked(out);
    return out.text;
}

std::string ChildProcess::errorOutput() const {
    std::lock_guard<std::mutex> lock(mutex);
    drainLocked(err);
    return err.text;
}

bool ChildProcess::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
    return waitForOutput([&](const std::string& text) { return text.find(needle) != std::string::npos; }, timeout);
}

bool ChildProcess::waitForOutput(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [&] {
        drainLocked(out);
        return out.ended || done(out.text);
    });
    return done(out.text);
}

// Once the end is known, what the program wrote is in the pipes, and every
// read of the output takes in what they hold: nothing more to wait for, also
// when a child of the program keeps them open.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (exitCode || pid <= 0) return exitCode;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (ended) {
            pollfd end{ended.get(), POLLIN, 0};
            ::poll(&end, 1, static_cast<int>(left.count()));
        } else {
            ::usleep(5000);
        }
    }
    return exitCode;
}

void ChildProcess::kill() {
    if (pid > 0 && !exitCode) {
        ::kill(pid, SIGKILL);
        wait(std::chrono::seconds(10));
    }
}

}  // namespace voskmere::test
