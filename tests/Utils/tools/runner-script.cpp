// A child for the runner tests that acts out its arguments in order:
//   out:TEXT  writes TEXT and a line feed to standard output
//   err:TEXT  the same on standard error
//   sleep:MS  pauses
//   exit:N    ends with exit status N (the default is 0)
//   signal:N  ends by signal N
//   bulk:N    writes N bytes "x" to standard output, as fast as it can
//   pid       writes "pid:" and its process id to standard output
//   spawn:MS  starts a process that keeps standard output and standard
//             error open for MS milliseconds, and writes "spawned:" and its
//             process id to standard output
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(100);
}

void writeBulk(std::size_t count) {
    const std::string chunk(65536, 'x');
    while (count > 0) {
        const std::size_t size = std::min(count, chunk.size());
        if (::write(STDOUT_FILENO, chunk.data(), size) != static_cast<ssize_t>(size)) std::exit(100);
        count -= size;
    }
}

void spawn(int ms) {
    const pid_t pid = ::fork();
    if (pid < 0) std::exit(101);
    if (pid == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::_exit(0);
    }
    writeLine(STDOUT_FILENO, "spawned:" + std::to_string(pid));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (verb == "out") {
            writeLine(STDOUT_FILENO, value);
        } else if (verb == "err") {
            writeLine(STDERR_FILENO, value);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
        } else if (verb == "exit") {
            return std::stoi(value);
        } else if (verb == "signal") {
            const int number = std::stoi(value);
            std::signal(number, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, number);
            sigprocmask(SIG_UNBLOCK, &one, nullptr);
            std::raise(number);
        } else if (verb == "bulk") {
            writeBulk(std::stoul(value));
        } else if (verb == "pid") {
            writeLine(STDOUT_FILENO, "pid:" + std::to_string(::getpid()));
        } else if (verb == "spawn") {
            spawn(std::stoi(value));
        } else {
            return 99;
        }
    }
    return 0;
}
