// A child for the runner tests that acts out its arguments in order:
//   out:TEXT  writes TEXT and a line feed to standard output
//   err:TEXT  the same on standard error
//   sleep:MS  pauses
//   exit:N    ends with exit status N (the default is 0)
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(100);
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
        } else {
            return 99;
        }
    }
    return 0;
}
