#include "LogServer.h"

#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "NamedPipeHandle.h"
#include "PipePaths.h"
#include "PollUntil.h"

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

}  // namespace

bool logServerAnswers(std::chrono::milliseconds timeout) {
    NamedPipeHandle pipe;
    int error = 0;
    if (NamedPipeHandle::open(loggerPipePath(""), 0, pipe, error) != NamedPipeHandle::OpenResult::Opened) return false;
    // The log sink's own handshake: a server that answers it takes the
    // display's lines.
    static const std::string connect = std::string(R"({"client_id":"unknow","message_type":"CONNECT"})") + '\0';
    if (!pipe.write(connect.data(), connect.size(), error)) return false;
    char reply[512];
    const NamedPipeHandle::ReadResult result = pipe.read(reply, sizeof reply, static_cast<int>(timeout.count()));
    if (result.status != NamedPipeHandle::ReadStatus::Received || result.size > sizeof reply) return false;
    const std::string text(reply, result.size);
    return text.find(R"("message_type":"STRING_RESPONSE")") != std::string::npos &&
           text.find(R"("text":"ok")") != std::string::npos;
}

std::string logText(const std::string& line) {
    const size_t start = line.find(kTextStart);
    const size_t end = line.rfind(kSourceStart);
    if (start == std::string::npos || end == std::string::npos || end < start) return line;
    return line.substr(start + 3, end - start - 3);
}

LogServer::LogServer() : process(voskmere::test::binPath("voskmere-log-server"), {}) {
    // The display's sink tries once at its start and then only every 5 s:
    // the server must answer before the display starts. Its socket file
    // proves nothing: a killed server leaves its own behind, which the new
    // one unlinks before it binds anew. Nobody tells when a process has
    // bound its socket, so the handshake is tried again after a short pause.
    if (!voskmere::test::pollUntil([] { return logServerAnswers(std::chrono::seconds(1)); })) {
        ADD_FAILURE() << "the log server does not answer: " << process.errorOutput();
    }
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
