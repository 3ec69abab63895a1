// A process in which glog is not set up yet, for the logging tests.
//
//   logging-probe server|stderr NAME LOGDIR [again server|stderr NAME2] [stream]
//
// Points glog's log folder at LOGDIR, calls initLogging (and, with "again",
// a second time), then logs "probe info" (INFO) and "probe warning"
// (WARNING) and prints "logged". With "stream" it first logs "before
// server" and prints "logged-before", then logs for as long as it runs:
// every 50 ms "x" (one byte), "lf" followed by a line feed, and "tick N".
// With "prepare-env" it calls prepareLoggingEnvironment first. With
// "show-tz" it prints "TZ=" and the zone setting after initLogging.
// With "burst-exit N" it waits until the log server has answered, logs
// "tick 0" .. "tick N-1" at once, prints "ending at T" (T: the steady
// clock's count in nanoseconds) and ends through exitProcess(0).
// With "shapes" it logs messages of every shape that glog treats apart
// (empty, one byte, own line feeds, inner line feeds, each severity) and
// returns 0. With "fatal" it logs "fatal words" as FATAL. With
// "cut-stderr-then-end" (standard error a pipe or FIFO that the test does
// not read yet) it shrinks that pipe to one page, logs an ERROR line of
// 20000 "e" that does not fit, prints "cut" once the line has been given
// up, waits for room on standard error, logs "not sent" and ends through
// exitProcess(0).
#include <glog/logging.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "IpcChannelJson.h"
#include "LoggerServerSink.h"
#include "Logging.h"
#include "ProcessExit.h"
#include "ToolSupport.h"

namespace {

bool hasWord(int argc, char** argv, const std::string& word) {
    for (int i = 4; i < argc; ++i) {
        if (word == argv[i]) return true;
    }
    return false;
}

[[noreturn]] void burstAndExit(const std::string& name, int lines) {
    const IpcChannelJson* channel = getLoggerServerSink(name, true)->logChannel();
    // The channel tries again every 5 s; the test starts its server at the
    // same time as this program.
    for (int i = 0; i < 2000 && !channel->connected(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int tick = 0; tick < lines; ++tick) LOG(INFO) << "tick " << tick;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    voskmere::tool::say("ending at " + std::to_string(std::chrono::nanoseconds(now).count()));
    exitProcess(0);
}

[[noreturn]] void cutStandardErrorThenEnd() {
    ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, 4096);
    LOG(ERROR) << std::string(20000, 'e');
    voskmere::tool::say("cut");
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    while (::poll(&room, 1, -1) < 0 && errno == EINTR) {
    }
    LOG(INFO) << "not sent";
    exitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    if (hasWord(argc, argv, "prepare-env")) prepareLoggingEnvironment();
    FLAGS_log_dir = argv[3];
    initLogging(std::string(argv[1]) == "server", argv[2]);
    if (argc >= 7 && std::string(argv[4]) == "again") initLogging(std::string(argv[5]) == "server", argv[6]);

    if (hasWord(argc, argv, "show-tz")) {
        const char* zone = std::getenv("TZ");
        voskmere::tool::say(std::string("TZ=") + (zone ? zone : "<unset>"));
    }
    if (argc >= 6 && std::string(argv[4]) == "burst-exit") burstAndExit(argv[2], std::stoi(argv[5]));
    if (hasWord(argc, argv, "shapes")) {
        LOG(INFO) << "";
        LOG(INFO) << "x";
        LOG(INFO) << "lf\n";
        LOG(INFO) << "two lf\n\n";
        LOG(INFO) << "inner\nline feed";
        LOG(WARNING) << "warning shape";
        LOG(ERROR) << "error shape";
        LOG(ERROR) << "error lf\n";
        LOG(ERROR) << std::string(70000, 'e');
        return 0;
    }
    if (hasWord(argc, argv, "fatal")) LOG(FATAL) << "fatal words";
    if (hasWord(argc, argv, "cut-stderr-then-end")) cutStandardErrorThenEnd();
    if (hasWord(argc, argv, "stream")) {
        LOG(INFO) << "before server";
        voskmere::tool::say("logged-before");
        for (unsigned long tick = 0;; ++tick) {
            LOG(INFO) << "x";
            LOG(INFO) << "lf\n";
            LOG(INFO) << "tick " << tick;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    LOG(INFO) << "probe info";
    LOG(WARNING) << "probe warning";
    voskmere::tool::say("logged");
    return 0;
}
