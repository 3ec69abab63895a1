// The channel against what any JSON channel on the same socket must cost:
//   (a) round trip: IpcChannelJson::call through two channels;
//   (b) one-way throughput: IpcChannelJson::send to a second channel, every
//       message counted at the receiver.
// Beside each run, in the same iteration:
//   - raw: a bare SOCK_SEQPACKET exchange of the same bytes;
//   - reference: the same exchange plus one serialisation (the library's own
//     dump()) at the sender and one parse at the receiver of every message,
//     with the same nlohmann library, the same messages and the same reply
//     built by the same handler code (on a fast machine the library alone
//     costs more than the socket, so raw is no yardstick for a channel that
//     uses it);
//   - pipe layer: IpcServer/IpcClient with the same bytes, no JSON.
// The channel's time is then split into the pipe layer, the JSON library
// (reference minus raw) and the rest, which is the channel's own cost.
//
// In the one-way flow every receiver takes what is queued the way the
// channel's server does: up to eight messages per system call, so that the
// raw and reference readers that fall behind catch up as cheaply as the
// channel's.
//
// Each iteration runs a burst of every kind back to back, so that a busy
// machine slows all of them alike; the ratios are taken per repetition and
// their median is printed at the end. Targets: the channel within 1.15x of
// the reference, for the time of a round trip and for the time per message
// of the one-way flow; nothing lost.
//
// Every thread runs on one CPU, the least busy of those the bench may use
// (the library's readers inherit that from the thread that builds the
// channels); a CPU that other work already keeps busy would slow the kinds
// unevenly, so a run on one is reported and not judged. On a
// virtual machine a hand-over between two threads costs a few microseconds
// when the woken thread runs on the waker's CPU and several times that when
// it runs on another one, and which of the two the scheduler picks flips
// from run to run and from one thread pair to the next: unpinned, the
// ratios would mostly tell which pair was lucky. On one CPU every kind gets
// the cheapest hand-over, so raw runs at its fastest and the ratios show
// what the layer and the channel add.
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IpcChannelJson.h"
#include "IpcClient.h"
#include "IpcServer.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRoundTripBurst = 500;
constexpr int kThroughputBatch = 1000;
constexpr int kRepetitions = 5;
constexpr int32_t kEager = 1;
constexpr int32_t kLazy = 2;
constexpr std::size_t kBufferSize = 10240;
// As many as the channel's server takes in one system call.
constexpr std::size_t kQueuedMessages = 8;

std::string benchPipe(const std::string& name) {
    return "\\\\.\\pipe\\voskmere-bench-" + std::to_string(getpid()) + "-" + name;
}

constexpr char kSampleType[] = "ind";
constexpr char kSampleText[] = "Encrypting src/main.cpp";
constexpr int32_t kSampleValue = 42;

// Built member by member, as the channel's own send operations build their
// messages.
json sampleMessage() {
    json message;
    message["message_type"] = kSampleType;
    message["intvalue"] = kSampleValue;
    message["text"] = kSampleText;
    return message;
}

// The bytes that the channel puts on the pipe for sampleMessage().
std::string sampleWire() {
    json message = sampleMessage();
    message["client_id"] = benchPipe("main");
    std::string bytes;
    IpcChannelJson::toWire(message, bytes);
    return bytes;
}

// The reply of the echoing channel's handler, built by the same code in the
// reference's echo.
void echoReply(const json& request, json& response) { response["echo"] = request.at("intvalue"); }

// One serialisation with the library's own call, plus the wire's NUL.
std::string serialise(const json& message) {
    std::string bytes = message.dump();
    bytes.push_back('\0');
    return bytes;
}

// One parse of a received message without its NUL; discarded on error.
json parse(const char* bytes, ssize_t size) {
    return size > 0 ? json::parse(bytes, bytes + size - 1, nullptr, false) : json(json::value_t::discarded);
}

double nsOf(Clock::duration duration) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

// Counts what arrives and lets the sender wait for a total.
class Counter {
public:
    void add() {
        std::lock_guard<std::mutex> lock(mutex);
        if (++count >= target) {
            reached.notify_all();
        }
    }
    // Waits until `total` messages have been counted; false after 10 s.
    bool waitFor(long total) {
        std::unique_lock<std::mutex> lock(mutex);
        target = total;
        return reached.wait_for(lock, std::chrono::seconds(10), [&] { return count >= total; });
    }
    long value() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

private:
    std::mutex mutex;
    std::condition_variable reached;
    long count = 0;
    long target = 0;
};

// Receives like the channel's server: waits for one message and takes those
// already queued behind it, up to kQueuedMessages, in one recvmmsg call.
class QueuedReceiver {
public:
    QueuedReceiver() : storage(kQueuedMessages * kBufferSize) {}

    // Calls each(bytes, size) for every message taken; false once the
    // socket has ended.
    template <class Each>
    bool receive(int fd, Each&& each) {
        std::array<iovec, kQueuedMessages> vectors{};
        std::array<mmsghdr, kQueuedMessages> records{};
        for (std::size_t i = 0; i < kQueuedMessages; ++i) {
            vectors[i] = {storage.data() + i * kBufferSize, kBufferSize};
            records[i].msg_hdr.msg_iov = &vectors[i];
            records[i].msg_hdr.msg_iovlen = 1;
        }
        int taken;
        do {
            taken = recvmmsg(fd, records.data(), kQueuedMessages, MSG_WAITFORONE, nullptr);
        } while (taken < 0 && errno == EINTR);
        for (int i = 0; i < taken; ++i) {
            // No message of the bench is empty: a record of none is the end.
            if (records[i].msg_len == 0) {
                return false;
            }
            each(storage.data() + i * kBufferSize, static_cast<ssize_t>(records[i].msg_len));
        }
        return taken > 0;
    }

private:
    std::vector<char> storage;
};

// A connected pair of seqpacket sockets and a thread serving the far end;
// the thread ends when the near end shuts down.
class RawPair {
public:
    using Serve = std::function<void(int fd)>;

    explicit RawPair(Serve serve) {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            fds[0] = fds[1] = -1;
            return;
        }
        far = std::thread(std::move(serve), fds[1]);
    }
    ~RawPair() {
        if (fds[0] >= 0) {
            shutdown(fds[0], SHUT_RDWR);
            far.join();
            close(fds[0]);
            close(fds[1]);
        }
    }
    bool ok() const { return fds[0] >= 0; }
    int near() const { return fds[0]; }

private:
    int fds[2] = {-1, -1};
    std::thread far;
};

// A server of the pipe layer and a client opened on it.
class LayerPair {
public:
    LayerPair(const std::string& name, IpcServer::Handler handler)
        : server(name, benchPipe(name), 0, false), client("bench", benchPipe(name), 1, false) {
        server.setHandler(std::move(handler));
        server.start();
        opened = client.connect();
    }
    bool ok() const { return opened; }
    IpcClient& near() { return client; }

private:
    IpcServer server;
    IpcClient client;
    bool opened = false;
};

// Two channels as the two ends of the link: the main tool's eager one and
// the display's lazy one.
class ChannelPair {
public:
    explicit ChannelPair(MessageHandler atDisplay) {
        display = std::make_unique<IpcChannelJson>("display", benchPipe("display"), 1, benchPipe("main"), kLazy,
                                                   false, 300);
        display->setHandler(std::move(atDisplay));
        mainTool = std::make_unique<IpcChannelJson>("main", benchPipe("main"), 2, benchPipe("display"), kEager,
                                                    false, 300);
    }
    ~ChannelPair() {
        mainTool.reset();
        display.reset();
    }
    bool ok() const { return mainTool->connected(); }
    IpcChannelJson& near() { return *mainTool; }

private:
    std::unique_ptr<IpcChannelJson> display;
    std::unique_ptr<IpcChannelJson> mainTool;
};

void BM_RoundTrip(benchmark::State& state) {
    RawPair raw([](int fd) {
        std::vector<char> buffer(kBufferSize);
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0 || send(fd, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                return;
            }
        }
    });
    RawPair reference([](int fd) {
        const std::string farId = benchPipe("display");
        std::vector<char> buffer(kBufferSize);
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                return;
            }
            const json request = parse(buffer.data(), n);
            json response;
            if (!request.is_discarded()) {
                echoReply(request, response);
            }
            response["client_id"] = farId;
            const std::string reply = serialise(response);
            if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
                return;
            }
        }
    });
    LayerPair layer("echo", [](const std::string& request, std::string& reply) {
        reply.assign(request, 0, request.size() - 1);
        return std::string();
    });
    ChannelPair channel([](const json* request, json* response) { echoReply(*request, *response); });
    if (!raw.ok() || !reference.ok() || !layer.ok() || !channel.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }

    const std::string nearId = benchPipe("main");
    const std::string bytes = sampleWire();
    std::vector<char> buffer(kBufferSize);
    std::string reply;
    double rawNs = 0;
    double referenceNs = 0;
    double layerNs = 0;
    double channelNs = 0;
    long failed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kRoundTripBurst; ++i) {
            send(raw.near(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (recv(raw.near(), buffer.data(), buffer.size(), 0) <= 0) {
                ++failed;
            }
        }
        const auto rawDone = Clock::now();
        for (int i = 0; i < kRoundTripBurst; ++i) {
            json request = sampleMessage();
            request["client_id"] = nearId;
            const std::string wire = serialise(request);
            send(reference.near(), wire.data(), wire.size(), MSG_NOSIGNAL);
            const json response = parse(buffer.data(), recv(reference.near(), buffer.data(), buffer.size(), 0));
            if (!response.contains("echo")) {
                ++failed;
            }
        }
        const auto referenceDone = Clock::now();
        for (int i = 0; i < kRoundTripBurst; ++i) {
            if (!layer.near().call(bytes, reply, 5000)) {
                ++failed;
            }
        }
        const auto layerDone = Clock::now();
        for (int i = 0; i < kRoundTripBurst; ++i) {
            json request = sampleMessage();
            json response;
            if (!channel.near().call(request, response, 5000) || !response.contains("echo")) {
                ++failed;
            }
        }
        const auto channelDone = Clock::now();
        rawNs += nsOf(rawDone - start);
        referenceNs += nsOf(referenceDone - rawDone);
        layerNs += nsOf(layerDone - referenceDone);
        channelNs += nsOf(channelDone - layerDone);
    }
    const double trips = static_cast<double>(state.iterations()) * kRoundTripBurst;
    state.counters["raw_us"] = rawNs / trips / 1000;
    state.counters["ref_us"] = referenceNs / trips / 1000;
    state.counters["layer_us"] = layerNs / trips / 1000;
    state.counters["channel_us"] = channelNs / trips / 1000;
    state.counters["ratio"] = channelNs / referenceNs;
    state.counters["lost"] = static_cast<double>(failed);
}

void BM_Throughput(benchmark::State& state) {
    Counter rawReceived;
    Counter referenceReceived;
    Counter layerReceived;
    Counter channelReceived;
    RawPair raw([&rawReceived](int fd) {
        QueuedReceiver receiver;
        while (receiver.receive(fd, [&](const char*, ssize_t) { rawReceived.add(); })) {
        }
    });
    RawPair reference([&referenceReceived](int fd) {
        QueuedReceiver receiver;
        while (receiver.receive(fd, [&](const char* bytes, ssize_t size) {
            if (!parse(bytes, size).is_discarded()) {
                referenceReceived.add();
            }
        })) {
        }
    });
    LayerPair layer("sink", [&layerReceived](const std::string&, std::string&) {
        layerReceived.add();
        return std::string();
    });
    ChannelPair channel([&channelReceived](const json*, json*) { channelReceived.add(); });
    if (!raw.ok() || !reference.ok() || !layer.ok() || !channel.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }

    const std::string nearId = benchPipe("main");
    const std::string bytes = sampleWire();
    long sent = 0;
    double rawNs = 0;
    double referenceNs = 0;
    double layerNs = 0;
    double channelNs = 0;
    bool complete = true;
    for (auto _ : state) {
        sent += kThroughputBatch;
        const auto start = Clock::now();
        for (int i = 0; i < kThroughputBatch; ++i) {
            send(raw.near(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        complete = rawReceived.waitFor(sent) && complete;
        const auto rawDone = Clock::now();
        for (int i = 0; i < kThroughputBatch; ++i) {
            json message = sampleMessage();
            message["client_id"] = nearId;
            const std::string wire = serialise(message);
            send(reference.near(), wire.data(), wire.size(), MSG_NOSIGNAL);
        }
        complete = referenceReceived.waitFor(sent) && complete;
        const auto referenceDone = Clock::now();
        for (int i = 0; i < kThroughputBatch; ++i) {
            layer.near().call(bytes);
        }
        complete = layerReceived.waitFor(sent) && complete;
        const auto layerDone = Clock::now();
        for (int i = 0; i < kThroughputBatch; ++i) {
            // The operation the system sends messages of this shape with;
            // on the pipe the same bytes as sampleWire().
            channel.near().sendIntText(kSampleType, kSampleText, kSampleValue);
        }
        complete = channelReceived.waitFor(sent) && complete;
        const auto channelDone = Clock::now();
        rawNs += nsOf(rawDone - start);
        referenceNs += nsOf(referenceDone - rawDone);
        layerNs += nsOf(layerDone - referenceDone);
        channelNs += nsOf(channelDone - layerDone);
    }
    const double messages = static_cast<double>(sent);
    state.counters["raw_msg_s"] = messages / rawNs * 1e9;
    state.counters["ref_msg_s"] = messages / referenceNs * 1e9;
    state.counters["layer_msg_s"] = messages / layerNs * 1e9;
    state.counters["channel_msg_s"] = messages / channelNs * 1e9;
    // Time per message against the reference's, as for the round trip.
    state.counters["ratio"] = channelNs / referenceNs;
    state.counters["lost"] = 4 * messages - static_cast<double>(rawReceived.value() + referenceReceived.value() +
                                                                layerReceived.value() + channelReceived.value());
    if (!complete) {
        state.SkipWithError("messages lost");
    }
}

BENCHMARK(BM_RoundTrip)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_Throughput)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Keeps the medians (and the largest loss) of each benchmark for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            // A single run (--benchmark_repetitions=1) counts as its own
            // median and maximum.
            const bool single = run.run_type == Run::RT_Iteration;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool maximum = run.run_type == Run::RT_Aggregate && run.aggregate_name == "max";
            auto& values = results[run.run_name.function_name];
            for (const auto& [name, counter] : run.counters) {
                if (name == "lost" ? (single || maximum) : (single || median)) {
                    values[name] = counter.value;
                }
            }
        }
    }

    // Prints the summary; false when a target is missed.
    bool printSummary() const {
        const auto trip = results.find("BM_RoundTrip");
        const auto flow = results.find("BM_Throughput");
        if (trip == results.end() || flow == results.end()) {
            std::printf("\nratios need both benchmarks; not checked\n");
            return true;
        }
        const auto& t = trip->second;
        const auto& f = flow->second;
        std::printf("\nround trip (us):");
        printSplit(at(t, "raw_us"), at(t, "ref_us"), at(t, "layer_us"), at(t, "channel_us"), at(t, "ratio"));
        std::printf("\nthroughput (us per message; channel %.0f msg/s, reference %.0f msg/s, raw %.0f msg/s):",
                    at(f, "channel_msg_s"), at(f, "ref_msg_s"), at(f, "raw_msg_s"));
        printSplit(perMessageUs(f, "raw_msg_s"), perMessageUs(f, "ref_msg_s"), perMessageUs(f, "layer_msg_s"),
                   perMessageUs(f, "channel_msg_s"), at(f, "ratio"));
        std::printf("\nlost: %.0f round trips, %.0f messages\n", at(t, "lost"), at(f, "lost"));
        const bool met =
            at(t, "ratio") <= kTarget && at(f, "ratio") <= kTarget && at(t, "lost") == 0 && at(f, "lost") == 0;
        std::printf("targets %s\n", met ? "met" : "MISSED");
        return met;
    }

private:
    using Values = std::map<std::string, double>;

    static constexpr double kTarget = 1.15;

    // The channel's time split into the pipe layer (the raw socket within
    // it), the JSON library (the reference's time over raw) and the rest.
    static void printSplit(double raw, double reference, double layer, double channel, double ratio) {
        std::printf("\n  raw %.2f, reference (raw + JSON) %.2f, pipe layer %.2f, channel %.2f\n", raw, reference,
                    layer, channel);
        std::printf("  channel = pipe layer %.2f (raw %.2f + layer %.2f) + JSON %.2f + rest %.2f\n", layer, raw,
                    layer - raw, reference - raw, channel - layer - (reference - raw));
        std::printf("  channel / reference %.2f (target <= %.2f)\n", ratio, kTarget);
    }

    static double perMessageUs(const Values& values, const std::string& rate) {
        const double perSecond = at(values, rate);
        return perSecond > 0 ? 1e6 / perSecond : 0;
    }

    static double at(const Values& values, const std::string& name) {
        const auto it = values.find(name);
        return it == values.end() ? 0 : it->second;
    }

    std::map<std::string, Values> results;
};

// Work of one CPU so far, in /proc/stat's ticks.
struct CpuTicks {
    unsigned long long busy = 0;
    unsigned long long total = 0;
};

// Every CPU's ticks by number; empty when /proc/stat cannot be read.
std::map<int, CpuTicks> readCpuTicks() {
    std::map<int, CpuTicks> cpus;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        // "cpu<N> ...": the line of one CPU, not the sum "cpu  ..." of all.
        int cpu = -1;
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])) ||
            std::sscanf(line.c_str() + 3, "%d", &cpu) != 1) {
            continue;
        }
        std::istringstream fields(line.substr(line.find(' ')));
        // user nice system idle iowait irq softirq steal; guest time is
        // already counted in user.
        unsigned long long value[8] = {};
        for (auto& v : value) {
            fields >> v;
        }
        CpuTicks& ticks = cpus[cpu];
        for (const auto v : value) {
            ticks.total += v;
        }
        ticks.busy = ticks.total - value[3] - value[4];
    }
    return cpus;
}

struct Pinning {
    int cpu = -1;
    // The CPU's busy share over a moment before the run, 0 to 1; -1 when
    // unknown.
    double busyBefore = -1;
};

// A CPU that other work keeps busier than this is no place to measure on.
constexpr double kBusyLimit = 0.25;

// Pins the process to the least busy of the CPUs it may use, watched over a
// quarter of a second; without /proc/stat, to the one it runs on.
Pinning pinToQuietestCpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return {};
    }
    const auto before = readCpuTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto after = readCpuTicks();
    Pinning chosen{sched_getcpu(), -1};
    for (const auto& [cpu, ticks] : after) {
        const auto earlier = before.find(cpu);
        if (!CPU_ISSET(cpu, &allowed) || earlier == before.end() || ticks.total <= earlier->second.total) {
            continue;
        }
        const double busy = static_cast<double>(ticks.busy - earlier->second.busy) /
                            static_cast<double>(ticks.total - earlier->second.total);
        if (chosen.busyBefore < 0 || busy < chosen.busyBefore) {
            chosen = {cpu, busy};
        }
    }
    if (chosen.cpu < 0) {
        return {};
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen.cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? chosen : Pinning{};
}

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Before any thread exists, so that all of them inherit it.
    const Pinning pinned = pinToQuietestCpu();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (pinned.cpu < 0) {
        std::printf("\nnot pinned to one CPU: the ratios vary with thread placement\n");
    } else if (pinned.busyBefore < 0) {
        std::printf("\nall threads ran on CPU %d (how busy it was before is unknown)\n", pinned.cpu);
    } else {
        std::printf("\nall threads ran on CPU %d, %.0f%% busy with other work just before\n", pinned.cpu,
                    100 * pinned.busyBefore);
    }
    const bool met = reporter.printSummary();
    if (pinned.busyBefore > kBusyLimit) {
        std::printf("CPU %d was already busy (over %.0f%%): the figures are not judged; run again on a quiet "
                    "machine\n",
                    pinned.cpu, 100 * kBusyLimit);
        return 2;
    }
    return met ? 0 : 1;
}
