// The whole program against a reference, in one run, on the X server of
// $DISPLAY (scripts/bench.sh gives it a virtual one):
//  - start-up: from the exec of voskmere-peer (which starts VoskmereDisplay
//    for "initcrypt" and connects at once) to the progress window mapped,
//    against minimal_dialog from its exec to its dialog mapped;
//  - memory: the peak resident size of each, with its window open;
//  - throughput: "indid" messages written by the peer to the display's pipe
//    and applied by the window, per second, seen in the window's own log
//    lines, which this program receives as the log server. The log pipe
//    drops lines when its reader falls behind: the ids that arrive must
//    rise, and the last one must arrive.
//
//   program_bench [start-up runs] [messages]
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
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "IpcChannelJson.h"
#include "PipePaths.h"
#include "PeerRun.h"
#include "TestProcess.h"

using namespace voskmere::e2e;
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
    std::vector<double> programMs, referenceMs, programKb, referenceKb;
    for (int i = 0; i < runs; ++i) {
        // Side by side: one of each per round.
        const auto program = startOnce(x, voskmere::test::binPath("voskmere-peer"), {"--", "initcrypt"}, "Voskmere");
        const auto reference = startOnce(x, voskmere::test::binPath("minimal_dialog"), {}, "Minimal");
        if (!program || !reference) {
            std::fprintf(stderr, "program_bench: a window did not show\n");
            return 1;
        }
        programMs.push_back(program->ms);
        referenceMs.push_back(reference->ms);
        programKb.push_back(static_cast<double>(program->peakKb));
        referenceKb.push_back(static_cast<double>(reference->peakKb));
    }
    XCloseDisplay(x);
    const double ms = median(programMs), refMs = median(referenceMs);
    const double kb = median(programKb), refKb = median(referenceKb);
    std::printf("start-up to the first window mapped (median of %d): VoskmereDisplay via the peer %.1f ms, "
                "minimal dialog %.1f ms, ratio %.2f (target <= 1.2)\n",
                runs, ms, refMs, ms / refMs);
    std::printf("peak resident memory with the window open (median): VoskmereDisplay %.0f kB, "
                "minimal dialog %.0f kB, ratio %.2f (target <= 1.2)\n",
                kb, refKb, kb / refKb);
    return 0;
}

// The log server of the throughput run: it only notes, in order, which
// "indid" the window applied, so that it keeps up with the display.
class AppliedIds {
public:
    explicit AppliedIds(int expected)
        : expected(expected), channel("program_bench", loggerPipePath(""), 1, "", 0, false, 0) {
        channel.setHandler([this](const nlohmann::json* request, nlohmann::json*) { note(*request); });
    }

    // The log pipe drops lines when its reader falls behind, so what counts
    // is that the last message was applied and that the ids seen rise.
    bool waitForLast(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return last == this->expected - 1; });
    }

    bool inOrder() const { return ordered; }
    int seen() const { return count; }

private:
    void note(const nlohmann::json& request) {
        const auto text = request.find("text");
        if (text == request.end() || !text->is_string()) return;
        const std::string& line = text->get_ref<const std::string&>();
        const size_t at = line.find("]: conten:");
        if (at == std::string::npos) return;
        const int id = std::atoi(line.c_str() + at + 10);
        std::lock_guard<std::mutex> lock(mutex);
        if (id <= last) ordered = false;
        last = id;
        ++count;
        if (last == expected - 1) changed.notify_all();
    }

    const int expected;
    std::mutex mutex;
    std::condition_variable changed;
    int last = -1;
    int count = 0;
    bool ordered = true;
    IpcChannelJson channel;
};

int throughput(int messages) {
    AppliedIds applied(messages);
    PeerRun run({"initcrypt"});
    run.say("wait ack");
    if (!run.waitForReceived("ack")) {
        std::fprintf(stderr, "program_bench: no ack\n");
        return 1;
    }
    const auto begin = Clock::now();
    run.say("burst " + std::to_string(messages) +
            R"( {"message_type":"indid","string_id":$i,"pos":$i,"total_len":100000000})");
    const bool all = applied.waitForLast(std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const bool good = all && applied.inOrder();
    std::printf("progress messages from the peer's pipe to the window: %d in %.3f s, %.0f per second, "
                "%s; %d of their log lines reached the log server (target >= 20000 per second)\n",
                messages, seconds, messages / seconds,
                good ? "the last one applied, all seen in order" : "LAST NOT APPLIED OR OUT OF ORDER",
                applied.seen());
    return good ? 0 : 1;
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
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 50000;
    const int failed = startUpAndMemory(runs);
    return throughput(messages) | failed;
}
