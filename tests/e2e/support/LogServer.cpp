#include "LogServer.h"

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "ChildProcess.h"

namespace voskmere::e2e {

namespace {

constexpr char kTextStart[] = "]: ";
constexpr char kSourceStart[] = "      (";

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

size_t countTexts(const std::string& out, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : splitLines(out)) {
        if (logText(line) == text) ++count;
    }
    return count;
}

bool pipeServed() {
    const char* folder = std::getenv("VOSKMERE_PIPE_DIR");
    struct stat info {};
    return folder && ::stat((std::string(folder) + "/LoggerServer.ipc").c_str(), &info) == 0;
}

}  // namespace

std::string logText(const std::string& line) {
    const size_t start = line.find(kTextStart);
    const size_t end = line.rfind(kSourceStart);
    if (start == std::string::npos || end == std::string::npos || end < start) return line;
    return line.substr(start + 3, end - start - 3);
}

LogServer::LogServer() : process(voskmere::test::binPath("voskmere-log-server"), {}) {
    // The display's sink tries once at its start and then only every 5 s:
    // the pipe must be there before the display starts.
    for (int i = 0; i < 1000 && !pipeServed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<std::string> LogServer::lines() const { return splitLines(process.output()); }

std::vector<std::string> LogServer::texts() const {
    std::vector<std::string> texts;
    for (const std::string& line : lines()) texts.push_back(logText(line));
    return texts;
}

bool LogServer::waitForText(const std::string& text, std::chrono::milliseconds timeout, size_t times) {
    return process.waitForOutput([&](const std::string& out) { return countTexts(out, text) >= times; }, timeout);
}

bool LogServer::waitForTextStart(const std::string& prefix, std::chrono::milliseconds timeout) {
    return process.waitForOutput(
        [&](const std::string& out) {
            for (const std::string& line : splitLines(out)) {
                if (logText(line).rfind(prefix, 0) == 0) return true;
            }
            return false;
        },
        timeout);
}

}  // namespace voskmere::e2e
