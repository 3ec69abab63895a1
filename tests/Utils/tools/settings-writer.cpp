// Plays one process that uses the settings store, for the tests that need
// the store's life to end with a real process. Commands run in order:
//   get KEY DEFAULT   prints "get KEY=<value>"
//   set KEY VALUE     prints "set KEY <result>"; KEY and VALUE may hold the
//                     escapes \n, \r, \0 and \\ (the line is printed with
//                     KEY as given)
//   wait FIFO         opens FIFO, prints "waiting", and blocks until every
//                     writer of FIFO has closed it
//   exit-racing       ends the process with exitProcess(0) from a second
//                     thread while this thread keeps reading and writing the
//                     store
//   exit-process      ends the process with exitProcess(0) on this thread
//   user ID           goes on as user and group ID (the process runs as
//                     root), before the store is first used
// Without an exit command the process ends by returning 0 from main. Every
// log line is printed as "LOG <text>".
#include "Settings.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "NoDestructor.h"
#include "ProcessExit.h"
#include "ToolSupport.h"

namespace {

using voskmere::tool::say;

std::string unescape(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char escaped = text[++i];
        plain += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == '0' ? '\0' : escaped;
    }
    return plain;
}

void waitForGate(const char* fifo) {
    int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(3);
    say("waiting");
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::close(fd);
}

[[noreturn]] void exitRacing() {
    std::thread([] { exitProcess(0); }).detach();
    Settings& store = Settings::instance();
    for (unsigned long round = 0;; ++round) {
        store.setValue(kSettingCustomTitle, std::to_string(round));
        store.getValue(kSettingTheme, "0");
    }
}

void echoLogLines(const char* argv0) {
    voskmere::tool::nameDefaultTimeZone();
    google::InitGoogleLogging(argv0);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::FATAL;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");
    static NoDestructor<voskmere::tool::EchoSink> echo(nullptr, nullptr);
    google::AddLogSink(echo.get());
}

}  // namespace

int main(int argc, char** argv) {
    echoLogLines(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "get" && i + 2 < argc) {
            say("get " + std::string(argv[i + 1]) + "=" + Settings::instance().getValue(argv[i + 1], argv[i + 2]));
            i += 2;
        } else if (command == "set" && i + 2 < argc) {
            const int result = Settings::instance().setValue(unescape(argv[i + 1]), unescape(argv[i + 2]));
            say("set " + std::string(argv[i + 1]) + " " + std::to_string(result));
            i += 2;
        } else if (command == "wait" && i + 1 < argc) {
            waitForGate(argv[++i]);
        } else if (command == "user" && i + 1 < argc) {
            const auto id = static_cast<uid_t>(std::strtoul(argv[++i], nullptr, 10));
            if (::setgid(id) != 0 || ::setuid(id) != 0) return 4;
        } else if (command == "exit-racing") {
            exitRacing();
        } else if (command == "exit-process") {
            exitProcess(0);
        } else {
            std::fprintf(stderr, "settings-writer: bad command %s\n", command.c_str());
            return 2;
        }
    }
    return 0;
}
