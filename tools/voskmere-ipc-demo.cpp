// Two processes talking over their pipes, the way the main tool and the
// display do: this process plays the main tool, serves "<id>_local" and
// starts a second instance of itself as the display, which serves
// "<id>_remote". The main tool's channel is eager and sends "CONNECT"
// until the display answers; the display then sends "done", and messages
// go both ways until the main tool sends "exit". Both processes end within
// a few seconds, and their pipes go with their channels.
#include <glog/logging.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IpcChannelJson.h"
#include "PipePaths.h"

extern char** environ;

using nlohmann::json;

namespace {

constexpr auto kPatience = std::chrono::seconds(5);
constexpr int32_t kEager = 1;
constexpr int32_t kLazy = 2;

std::mutex printMutex;

void say(const char* who, const std::string& text) {
    std::lock_guard<std::mutex> lock(printMutex);
    std::printf("[%s] %s\n", who, text.c_str());
    std::fflush(stdout);
}

// What arrives on a channel, for the thread that waits for it.
class Inbox {
public:
    void push(const json& message) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(message);
        }
        changed.notify_all();
    }

    // The next message, or null after kPatience.
    json next() {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kPatience, [&] { return !messages.empty(); })) {
            return nullptr;
        }
        json message = std::move(messages.front());
        messages.pop_front();
        return message;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<json> messages;
};

void printArrival(const char* who, const json& message) {
    // The demo prints its own messages in full; the library never logs them.
    say(who, "received " + message.dump());
}

int runDisplay(const std::string& localPipe, const std::string& remotePipe) {
    Inbox inbox;
    IpcChannelJson channel("display", localPipe, 1, remotePipe, kLazy, false, 300);
    channel.setHandler([&](const json* request, json*) {
        printArrival("display", *request);
        inbox.push(*request);
    });

    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!channel.peerConnected()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            say("display", "no CONNECT arrived");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    say("display", "CONNECT answered, sending done");
    channel.sendType("done");

    for (;;) {
        const json message = inbox.next();
        if (message.is_null()) {
            say("display", "the main tool went quiet");
            return 1;
        }
        const std::string type = message.value("message_type", "");
        if (type == "info") {
            channel.sendType("ack");
        } else if (type == "ind") {
            channel.sendText("string", "step " + std::to_string(message.value("intvalue", 0)) + " seen");
        } else if (type == "exit") {
            say("display", "exit received, ending");
            return 0;
        }
    }
}

// Starts this program again as the display; returns its pid or -1.
pid_t startDisplay(const std::string& localPipe, const std::string& remotePipe) {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) {
        return -1;
    }
    self.resize(static_cast<size_t>(n));
    std::vector<std::string> args = {self, "--display", "-c", localPipe, "-C", remotePipe};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

// Waits up to kPatience for the child; kills it after that.
int reap(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool expect(Inbox& inbox, const std::string& type) {
    const json message = inbox.next();
    if (message.value("message_type", "") != type) {
        say("main", "expected \"" + type + "\", got " + (message.is_null() ? "nothing" : message.dump()));
        return false;
    }
    return true;
}

int runMainTool() {
    const std::string id = "voskmere-demo-" + std::to_string(getpid());
    const std::string localPipe = pipePath(id, "_local");
    const std::string remotePipe = pipePath(id, "_remote");

    Inbox inbox;
    // Built before the display runs: the first "CONNECT" fails, and the
    // reconnect timer retries every 300 ms until the display answers.
    IpcChannelJson channel("main", localPipe, 2, remotePipe, kEager, false, 300);
    channel.setHandler([&](const json* request, json*) {
        printArrival("main", *request);
        inbox.push(*request);
    });
    say("main", "serving " + localPipe + ", starting the display");
    const pid_t display = startDisplay(remotePipe, localPipe);
    if (display < 0) {
        say("main", "cannot start the display");
        return 1;
    }

    bool ok = expect(inbox, "done");
    if (ok) {
        say("main", "display is ready; handshake " + std::string(channel.connected() ? "done" : "pending"));
        channel.sendText2("info", "Demo", "hello from the main tool");
        ok = expect(inbox, "ack");
    }
    for (int step = 1; ok && step <= 3; ++step) {
        channel.sendIntText("ind", "step", step * 33);
        ok = expect(inbox, "string");
    }
    channel.sendType("exit");
    const int code = reap(display);
    say("main", "display ended with code " + std::to_string(code));
    return ok && code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;

    if (argc == 6 && std::strcmp(argv[1], "--display") == 0) {
        return runDisplay(argv[3], argv[5]);
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    return runMainTool();
}
