#include "Logging.h"

#include <glog/logging.h>

#include "LoggerServerSink.h"
#include "NoDestructor.h"

namespace {

constexpr size_t kPaddedNameBytes = 16;

std::string paddedName(const std::string& name) {
    if (name.size() >= kPaddedNameBytes) return name;
    return std::string(kPaddedNameBytes - name.size(), ' ') + name;
}

}  // namespace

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
    return sink.get();
}
