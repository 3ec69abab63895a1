#include "Logging.h"

#include <glog/logging.h>

#include <atomic>
#include <cstdlib>

#include "LoggerServerSink.h"
#include "NoDestructor.h"
#include "StderrSink.h"

namespace {

constexpr size_t kPaddedNameBytes = 16;

// Set once the process-wide sink exists; read by the process end.
std::atomic<LoggerServerSink*> processSink{nullptr};
std::atomic<StderrSink*> processStderrSink{nullptr};

// No severity reaches it: glog itself writes nothing to standard error.
constexpr int kNoStderrSeverity = google::NUM_SEVERITIES;

void writeNoLogFiles() {
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");
}

// glog would write to standard error under its logging lock, and a reader
// that stops reading would then hold up every thread that logs: the sink
// writes the same lines instead, bounded. What glog copied there is taken
// from its flags as they stand now, the environment's settings included.
// `toStderr`: the mode that logs every line to standard error and no file.
void moveStandardErrorToTheSink(const std::string& name, bool toStderr) {
    const bool everyLine = toStderr || FLAGS_logtostderr || FLAGS_alsologtostderr;
    const google::LogSeverity floor = everyLine ? google::GLOG_INFO : FLAGS_stderrthreshold;
    // glog writes no log file while it writes every line to standard
    // error; with that off, it would start to.
    if (toStderr || FLAGS_logtostderr) writeNoLogFiles();
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = kNoStderrSeverity;
    static NoDestructor<StderrSink> sink(floor, name);
    processStderrSink.store(sink.get());
    google::AddLogSink(sink.get());
}

std::string paddedName(const std::string& name) {
    if (name.size() >= kPaddedNameBytes) return name;
    return std::string(kPaddedNameBytes - name.size(), ' ') + name;
}

}  // namespace

// glog's time stamp calls mktime() for every line, and with TZ unset the C
// library then looks at /etc/localtime again each time (a stat per line).
// Named explicitly, the same zone is read once. Children started with the
// process's environment inherit the setting, which names the zone they
// would have used anyway (the display's updater is started without it).
void prepareLoggingEnvironment() {
    if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
}

void initLogging(bool toServer, std::string name) {
    if (google::IsGoogleLoggingInitialized()) return;
    // glog keeps the pointer it is given for the rest of the process.
    static const NoDestructor<std::string> glogName(paddedName(name));
    google::InitGoogleLogging(glogName->c_str());
    FLAGS_log_prefix = false;
    google::SetLogDestination(google::GLOG_INFO, "");
    if (toServer) {
        google::AddLogSink(getLoggerServerSink(name, true));
    } else {
        FLAGS_minloglevel = google::GLOG_INFO;
    }
    moveStandardErrorToTheSink(name, !toServer);
}

LoggerServerSink* getLoggerServerSink(const std::string& name, bool enabled) {
    // Never destroyed: glog may call it on any thread until the process is
    // gone, and the sink is never removed from glog.
    static NoDestructor<LoggerServerSink> sink(name, enabled);
    processSink.store(sink.get());
    return sink.get();
}

void drainLogServerLines(std::chrono::milliseconds patience) {
    LoggerServerSink* sink = processSink.load();
    StderrSink* stderrSink = processStderrSink.load();
    if (sink) {
        sink->stop(patience);
        sink->reportUntold(stderrSink);
    }
    if (stderrSink) stderrSink->finish(StderrSink::kLinePatience);
}
