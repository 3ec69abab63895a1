// Ends itself with exitProcess() from a second thread, for the tests of the
// process end. Before that it leaves work that only an orderly end
// finishes or that only a full exit processing would run:
//   - a settings value set ("SProbe" = "1");
//   - an INFO line in a glog log file that glog still buffers
//     ("last words", after "first words", in LOGDIR/probe-info.*);
//   - a line on standard output in the stream's buffer ("buffered words");
//   - an exit handler and a static object whose destructor print a line.
//
//   process-exit-probe LOGDIR CODE [WORD]...
//
// The main thread blocks meanwhile, as the GUI thread in a dialog would.
// Words:
//   hold-stdout    it holds the lock of standard output while it blocks, as
//                  a thread whose write to a full pipe never returns does;
//   hold-glog      first a thread blocks inside glog, writing an ERROR line
//                  to a standard error that is a full pipe nobody reads;
//   second-caller  once the settings file holds SProbe (the first caller
//                  is past the save), the main thread calls
//                  exitProcess(CODE + 1);
//                  with hold-stdout it holds that stream itself, so its
//                  own flush of it would not wait, while the first
//                  caller's does;
//   last-words     the thread that ends the process logs an INFO line
//                  ("exit..........") as the end's last words, as the
//                  "exit" handlers do;
//   serve NAME     first serves the pipe "\\.\pipe\NAME" and prints
//                  "serving" once its socket and lock files are there;
//   ipc-serve NAME serves the pipe "\\.\pipe\NAME" as the link's server
//                  does (ten clients at once, logging), answers every
//                  message with "ok", and ends the process on a message
//                  "exit", on the reader thread that received it; in its
//                  last words a second server tries "NAME-late" and prints
//                  "late: interrupted" when told that the process is
//                  ending. It prints "serving" once clients can connect,
//                  and does not end otherwise;
//   return         returns CODE from main instead of calling exitProcess;
//   hold-save-write
//   hold-save-folder
//                  the settings save stands still for good, as on a disk
//                  that hangs, in its fsync() of the new file (written, not
//                  yet in place) or of the settings folder (the file is in
//                  place): only the end's deadline ends the process then.
#include <glog/logging.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IpcServer.h"
#include "NamedPipePath_posix.h"
#include "NamedPipeServer.h"
#include "NoDestructor.h"
#include "PipePaths.h"
#include "ProcessExit.h"
#include "Settings.h"
#include "TempFolder.h"
#include "ToolSupport.h"

namespace {

using voskmere::tool::say;

enum class SaveHold { None, NewFile, Folder };
std::atomic<SaveHold> saveHold{SaveHold::None};

// The settings save's new file: "Voskmere.ini." and six characters.
bool isTheSavesNewFile(int fd) {
    char link[PATH_MAX];
    const ssize_t size = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (size <= 0) return false;
    return std::string(link, static_cast<size_t>(size)).find("/Voskmere.ini.") != std::string::npos;
}

bool isFolder(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

struct TornDown {
    ~TornDown() { say("static destructor ran"); }
};

// Standard error becomes a pipe that is full and never read, and a thread
// logs an ERROR line into it: it stays inside glog, holding glog's lock and
// the stream's. Returns once that thread is stuck.
void blockAThreadInsideGlog() {
    int ends[2];
    if (::pipe(ends) != 0) std::exit(3);
    ::dup2(ends[1], STDERR_FILENO);
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(STDERR_FILENO, block.data(), block.size()) > 0) {
    }
    ::fcntl(STDERR_FILENO, F_SETFL, flags);
    FLAGS_stderrthreshold = google::GLOG_ERROR;
    std::thread([] { LOG(ERROR) << "stuck on a full standard error"; }).detach();
    // The stuck thread holds the stream's lock for as long as its write
    // blocks.
    while (::ftrylockfile(stderr) == 0) {
        ::funlockfile(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

[[noreturn]] void exitOnceTheSettingsAreSaved(int code) {
    const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Voskmere.ini";
    while (voskmere::test::readFileBytes(file).value_or("").find("SProbe = 1") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    exitProcess(code);
}

// A server that tries to claim its name once the end has begun; never
// closed, as no server is at the end.
void serveLate(const std::string& name) {
    static NoDestructor<NamedPipeServer> late(pipePath(name, ""), 10);
    int error = 0;
    const bool interrupted = late->createInstance(error) == NamedPipeServer::Result::Interrupted;
    say(interrupted ? "late: interrupted" : "late: not interrupted");
}

}  // namespace

// Takes the place of the C library's fsync() for every caller in this
// program, the settings store included.
extern "C" int fsync(int fd) {
    const SaveHold hold = saveHold.load();
    if ((hold == SaveHold::NewFile && isTheSavesNewFile(fd)) || (hold == SaveHold::Folder && isFolder(fd))) {
        for (;;) ::pause();
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::vector<std::string> words(argv + 3, argv + argc);
    const auto has = [&](const std::string& word) {
        for (const std::string& given : words) {
            if (given == word) return true;
        }
        return false;
    };
    voskmere::tool::nameDefaultTimeZone();
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::FATAL;
    for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");
    google::SetLogDestination(google::GLOG_INFO, (std::string(argv[1]) + "/probe-info.").c_str());

    std::unique_ptr<NamedPipeServer> served;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "serve") continue;
        served = std::make_unique<NamedPipeServer>(pipePath(words[i + 1], ""), 10);
        int error = 0;
        if (served->createInstance(error) != NamedPipeServer::Result::Ready) return 4;
        const auto path = NamedPipePath::resolve(pipePath(words[i + 1], ""), error);
        struct stat info {};
        if (path && ::lstat(path->socketPath().c_str(), &info) == 0 && ::lstat(path->lockPath().c_str(), &info) == 0) {
            say("serving");
        }
    }

    std::unique_ptr<IpcServer> link;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "ipc-serve") continue;
        const std::string name = words[i + 1];
        link = std::make_unique<IpcServer>("probe", pipePath(name, ""), 2, true);
        link->setHandler([code = std::atoi(argv[2]), name](const std::string& request, std::string& reply) {
            if (request == std::string("exit", 5)) exitProcess(code, [name] { serveLate(name + "-late"); });
            reply = "ok";
            return std::string();
        });
        link->start();
        say("serving");
    }

    static TornDown tornDown;
    std::atexit([] { say("exit handler ran"); });
    Settings::instance().setValue("SProbe", "1");
    // glog writes a file's first line at once and buffers the ones that
    // follow for up to 30 s.
    LOG(INFO) << "first words";
    LOG(INFO) << "last words";
    std::fputs("buffered words\n", stdout);

    const int code = std::atoi(argv[2]);
    if (has("return")) {
        // The server is never destroyed, as UIManager's is not.
        static NoDestructor<std::unique_ptr<NamedPipeServer>> kept(std::move(served));
        return code;
    }
    if (has("hold-glog")) blockAThreadInsideGlog();
    if (has("hold-save-write")) saveHold = SaveHold::NewFile;
    if (has("hold-save-folder")) saveHold = SaveHold::Folder;
    if (has("hold-stdout")) ::flockfile(stdout);
    if (link) {
        for (;;) ::pause();
    }
    const bool lastWords = has("last-words");
    std::thread([code, lastWords] {
        if (!lastWords) exitProcess(code);
        exitProcess(code, [] { LOG(INFO) << "exit.........."; });
    }).detach();
    if (has("second-caller")) exitOnceTheSettingsAreSaved(code + 1);
    for (;;) ::pause();
}
