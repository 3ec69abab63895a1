// Small pieces shared by the test programs that play one end of the
// user-interface link or of the log pipe. Included by one source file per
// program.
#pragma once

#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace voskmere::tool {

// Prints one line on standard output at once: the test reads it while the
// program still runs, and the program may end without flushing.
inline void say(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Echoes every log line as "LOG " + text on standard output, so that the
// test sees the library's exact texts in order. `onLine` (optional) sees
// every line first; lines for which `skip` says true are not echoed.
class EchoSink : public google::LogSink {
public:
    EchoSink(std::function<bool(const std::string&)> skip, std::function<void(const std::string&)> onLine)
        : skip(std::move(skip)), onLine(std::move(onLine)) {}

    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t messageLen) override {
        const std::string text(message, messageLen);
        if (onLine) onLine(text);
        if (!skip || !skip(text)) say("LOG " + text);
    }

private:
    std::function<bool(const std::string&)> skip;
    std::function<void(const std::string&)> onLine;
};

// With TZ unset, glibc's mktime() (which glog calls for every line) frees
// and re-reads the zone name each time under a lock that ThreadSanitizer
// cannot see, so two threads that log at once look like a race. Naming the
// default zone explicitly selects the same zone and keeps that path quiet.
inline void nameDefaultTimeZone() {
    const char* zone = std::getenv("TZ");
    if (!zone) ::setenv("TZ", ":/etc/localtime", 1);
}

}  // namespace voskmere::tool
