#include "Logging.h"

#include <glog/logging.h>

#include <atomic>
#include <cstdlib>

#include "LoggerServerSink.h"
#include "NoDestructor.h"

namespace {

constexpr size_t kPaddedNameBytes = 16;

// Set once the process-wide sink exists; read by the process end.
std::atomic<LoggerServerSink*> processSink{nullptr};

std::string paddedName(const std::string& name) {
    if (name.size() >= kPaddedNameBytes) return name;
    return std::string(kPaddedNameBytes - name.size(), ' ') + name;
}

}  // namespace

// glog's time stamp calls mktime() for every line, and with TZ unset the C
// library then looks at /etc/localtime again each time (a stat per line).
// Named explicitly, the same zone is read once. Children inherit the
// setting, which names the zone they would have used anyway.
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
        return;
    }
    FLAGS_alsologtostderr = true;
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_INFO;
    FLAGS_log_prefix = false;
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
    if (sink) sink->finish(patience);
}
