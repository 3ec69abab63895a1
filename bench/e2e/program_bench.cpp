// The whole program against a reference, in one run, on the X server of
// $DISPLAY (scripts/bench.sh gives it a virtual one):
//  - start-up: from the exec of voskmere-peer (which starts VoskmereDisplay
//    for "initcrypt" and connects at once) to the progress window mapped,
//    against minimal_dialog (the toolkit's defaults) from its exec to its
//    dialog mapped;
//  - memory: the peak resident size of each, with its window open;
//  - throughput: "indid" and "ind" messages written by the peer to the
//    display's pipe and applied by the window, per second, seen in the
//    window's own log lines, which this program receives as the log server
//    (every line must arrive, "indid" ones in order), and the display's CPU
//    time per message; each beside the same burst without a log server,
//    timed until the display's CPU time stops growing.
//
//   program_bench [start-up runs] [messages]
// With 0 messages only the start-up and memory figures are taken. With
// VOSKMERE_BENCH_BESIDE naming the bin folder of another build, every
// start-up round also starts that build's peer, so that both builds are
// timed under the same load.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "IpcChannelJson.h"
#include "PipePaths.h"
#include "PeerRun.h"

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

struct Start {
    double ms = 0;
    long peakKb = 0;
};

std::string windowName(::Display* x, Window window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(x, window, &name) && name) text = name;
    if (name) XFree(name);
    return text;
}

long windowPid(::Display* x, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

long peakResidentKb(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The first window titled `title` that is mapped, or None after 30 s.
Window waitForMap(::Display* x, const std::string& title) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == MapNotify && windowName(x, event.xmap.window) == title) return event.xmap.window;
        }
        pollfd connection{ConnectionNumber(x), POLLIN, 0};
        poll(&connection, 1, 100);
    }
    return None;
}

std::optional<Start> startOnce(::Display* x, const std::string& program, const std::vector<std::string>& args,
                               const std::string& title) {
    XSync(x, True);  // drop the events of earlier runs
    const auto begin = Clock::now();
    ChildProcess child(program, args);
    const Window window = waitForMap(x, title);
    if (window == None) return std::nullopt;
    Start start;
    start.ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    // Read at once: the program may replace its native window later.
    const long pid = windowPid(x, window);
    // Painted and settled: what the program holds with its window open.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    start.peakKb = peakResidentKb(pid);
    return start;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int startUpAndMemory(int runs) {
    ::Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "program_bench: no X display\n");
        return 1;
    }
    // Windows of the programs come and go while they are looked at.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    const char* beside = std::getenv("VOSKMERE_BENCH_BESIDE");
    if (beside && ::access((std::string(beside) + "/voskmere-peer").c_str(), X_OK) != 0) {
        std::fprintf(stderr, "program_bench: no voskmere-peer in %s\n", beside);
        return 1;
    }
    std::vector<double> programMs, referenceMs, programKb, referenceKb, besideMs, besideLessProgram;
    for (int i = 0; i < runs; ++i) {
        // Side by side: one of each per round.
        const auto program = startOnce(x, voskmere::test::binPath("voskmere-peer"), {"--", "initcrypt"}, "Voskmere");
        const auto reference = startOnce(x, voskmere::test::binPath("minimal_dialog"), {}, "Minimal");
        std::optional<Start> other;
        if (beside) other = startOnce(x, std::string(beside) + "/voskmere-peer", {"--", "initcrypt"}, "Voskmere");
        if (!program || !reference || (beside && !other)) {
            std::fprintf(stderr, "program_bench: a window did not show\n");
            return 1;
        }
        programMs.push_back(program->ms);
        referenceMs.push_back(reference->ms);
        programKb.push_back(static_cast<double>(program->peakKb));
        referenceKb.push_back(static_cast<double>(reference->peakKb));
        if (other) {
            besideMs.push_back(other->ms);
            besideLessProgram.push_back(other->ms - program->ms);
        }
    }
    XCloseDisplay(x);
    const double ms = median(programMs), refMs = median(referenceMs);
    const double kb = median(programKb), refKb = median(referenceKb);
    std::printf("start-up to the first window mapped (median of %d): VoskmereDisplay via the peer %.1f ms, "
                "minimal dialog %.1f ms, ratio %.2f (target <= 1.2)\n",
                runs, ms, refMs, ms / refMs);
    if (beside) {
        std::printf("start-up of the build in %s (median of %d): %.1f ms; its difference to this build, "
                    "median of the rounds: %+.1f ms\n",
                    beside, runs, median(besideMs), median(besideLessProgram));
    }
    std::printf("peak resident memory with the window open (median): VoskmereDisplay %.0f kB, "
                "minimal dialog %.0f kB, ratio %.2f (target <= 1.2)\n",
                kb, refKb, kb / refKb);
    return 0;
}

// Display's CPU time (user + system) in clock ticks, or -1.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold blanks, in ( ).
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::atol(field.c_str());
        if (index == 15) {
            stime = std::atol(field.c_str());
            return utime + stime;
        }
    }
    return -1;
}

// The child of `parent` running `name`, or -1.
pid_t childNamed(pid_t parent, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && text.substr(open + 1, close - open - 1) == name) return std::atoi(pid.c_str());
    }
    return -1;
}

// Without a log server nothing tells when the window has applied the last
// message: the display's CPU time stops growing then. The moment it last
// grew, once it has stayed still for a while.
Clock::time_point lastBusyMoment(pid_t pid) {
    constexpr auto kStill = std::chrono::milliseconds(500);
    long ticks = cpuTicks(pid);
    auto lastChange = Clock::now();
    while (Clock::now() - lastChange < kStill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const long now = cpuTicks(pid);
        if (now != ticks) {
            ticks = now;
            lastChange = Clock::now();
        }
    }
    return lastChange;
}

// One kind of progress message of the throughput runs, and the log line
// that the window writes when it applies one.
struct Burst {
    const char* name;
    const char* message;  // "$i" becomes 0 .. N-1
    const char* appliedLine;
    // The line carries the message's number: the numbers must rise.
    bool numbered;
};

const Burst kBursts[] = {
    {"indid", R"({"message_type":"indid","string_id":$i,"pos":$i,"total_len":100000000})", "]: conten:", true},
    {"ind", R"({"message_type":"ind","string":"file $i","pos":$i,"total_len":100000000})",
     "]: RichIndicatorDlg: recv cmd:ind", false},
};

// The log server of a throughput run: it only notes which of the lines it
// is after arrive, so that it keeps up with the display.
class AppliedLines {
public:
    AppliedLines(const Burst& burst, int expected)
        : burst(burst), expected(expected), channel("program_bench", loggerPipePath(""), 1, "", 0, false, 0) {
        channel.setHandler([this](const nlohmann::json* request, nlohmann::json*) { note(*request); });
    }

    // Every line must arrive: the log sink drops none while its reader keeps
    // up on average. Also ends when the sink reports lines lost.
    bool waitForAll(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count == this->expected || !lossReport.empty(); }) &&
               count == expected;
    }

    std::string lost() const { return lossReport; }

    bool inOrder() const { return ordered; }
    int seen() const { return count; }

private:
    void note(const nlohmann::json& request) {
        const auto text = request.find("text");
        if (text == request.end() || !text->is_string()) return;
        const std::string& line = text->get_ref<const std::string&>();
        if (line.find("log lines lost") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex);
            lossReport = line;
            changed.notify_all();
            return;
        }
        const size_t at = line.find(burst.appliedLine);
        if (at == std::string::npos) return;
        const int id = burst.numbered ? std::atoi(line.c_str() + at + std::strlen(burst.appliedLine)) : count;
        std::lock_guard<std::mutex> lock(mutex);
        if (id != count) ordered = false;
        ++count;
        if (count == expected) changed.notify_all();
    }

    const Burst& burst;
    const int expected;
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    bool ordered = true;
    std::string lossReport;
    IpcChannelJson channel;
};

struct BurstRun {
    double seconds = 0;
    double cpuUsPerMessage = 0;
    bool good = false;
    int linesSeen = 0;
};

std::optional<BurstRun> runBurst(const Burst& burst, int messages, bool withLogServer) {
    std::optional<AppliedLines> applied;
    if (withLogServer) applied.emplace(burst, messages);
    PeerRun run({"initcrypt"});
    run.say("wait ack");
    const pid_t display = run.waitForReceived("ack") ? childNamed(run.peerProcess().id(), "VoskmereDisplay") : -1;
    if (display < 0) {
        std::fprintf(stderr, "program_bench: no ack, or no display process\n");
        return std::nullopt;
    }
    const long ticksBefore = cpuTicks(display);
    const auto begin = Clock::now();
    run.say("burst " + std::to_string(messages) + " " + burst.message);
    BurstRun result;
    Clock::time_point end;
    if (applied) {
        result.good = applied->waitForAll(std::chrono::seconds(120)) && applied->inOrder();
        end = Clock::now();
        result.linesSeen = applied->seen();
        if (!applied->lost().empty()) std::fprintf(stderr, "program_bench: %s\n", applied->lost().c_str());
    } else {
        end = lastBusyMoment(display);
        result.good = true;
    }
    const long ticks = cpuTicks(display) - ticksBefore;
    result.seconds = std::chrono::duration<double>(end - begin).count();
    result.cpuUsPerMessage = 1e6 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / messages;
    run.say("exit");
    run.endScenario();
    run.waitForEnd();
    return result;
}

int throughput(int messages) {
    int failed = 0;
    for (const Burst& burst : kBursts) {
        // Side by side: the same burst without a log server, where the log
        // lines go nowhere.
        const auto logged = runBurst(burst, messages, true);
        const auto unlogged = runBurst(burst, messages, false);
        if (!logged || !unlogged) return 1;
        std::printf("\"%s\" from the peer's pipe to the window, %d messages (target >= 20000 per second):\n"
                    "  with a log server:    %.3f s, %.0f per second, display CPU %.1f us per message; "
                    "%d of %d applied lines at the log server, %s\n"
                    "  without a log server: %.3f s, %.0f per second, display CPU %.1f us per message\n",
                    burst.name, messages, logged->seconds, messages / logged->seconds, logged->cpuUsPerMessage,
                    logged->linesSeen, messages, logged->good ? "all in order" : "LINES MISSING OR OUT OF ORDER",
                    unlogged->seconds, messages / unlogged->seconds, unlogged->cpuUsPerMessage);
        if (!logged->good) failed = 1;
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("VOSKMERE_BIN_DIR")) {
        std::string self(4096, '\0');
        const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (n > 0) {
            self.resize(static_cast<size_t>(n));
            ::setenv("VOSKMERE_BIN_DIR", self.substr(0, self.rfind('/')).c_str(), 1);
        }
    }
    // Both programs start from a desktop's environment: the test launcher's
    // OpenGL setting would hide the display's own choice and take the
    // reference away from the toolkit's defaults.
    ::unsetenv("QT_XCB_GL_INTEGRATION");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 50000;
    const int failed = startUpAndMemory(runs);
    if (messages <= 0) return failed;
    return throughput(messages) | failed;
}
