// Ends itself with exitProcess() from a second thread, for the tests of the
// process end. Before that it leaves work that only an orderly end
// finishes or that only a full exit processing would run:
//   - a settings value set ("SProbe" = "1");
//   - an INFO line in a glog log file that glog still buffers
//     ("last words", after "first words", in LOGDIR/probe-info.*);
//   - a line on standard output in the stream's buffer ("buffered words");
//   - an exit handler and a static object whose destructor print a line.
//
//   process-exit-probe LOGDIR CODE [hold-stdout]
//
// The main thread blocks meanwhile, as the GUI thread in a dialog would;
// with hold-stdout it holds the lock of standard output while it blocks, as
// a thread whose write to a full pipe never returns does.
#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "ProcessExit.h"
#include "Settings.h"
#include "ToolSupport.h"

namespace {

using voskmere::tool::say;

struct TornDown {
    ~TornDown() { say("static destructor ran"); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    voskmere::tool::nameDefaultTimeZone();
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::FATAL;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");
    google::SetLogDestination(google::GLOG_INFO, (std::string(argv[1]) + "/probe-info.").c_str());

    static TornDown tornDown;
    std::atexit([] { say("exit handler ran"); });
    Settings::instance().setValue("SProbe", "1");
    // glog writes a file's first line at once and buffers the ones that
    // follow for up to 30 s.
    LOG(INFO) << "first words";
    LOG(INFO) << "last words";
    std::fputs("buffered words\n", stdout);

    const int code = std::atoi(argv[2]);
    if (argc == 4 && std::string(argv[3]) == "hold-stdout") ::flockfile(stdout);
    std::thread([code] { exitProcess(code); }).detach();
    for (;;) ::pause();
}
