// voskmere-peer: a scripted main tool, for tests and demos.
//
//   voskmere-peer [--display PATH] [-e LINE]... [--] [WORD]...
//
// Serves a pipe of its own, starts the display program (by default
// VoskmereDisplay beside this program) as "-C <own pipe> -c <display pipe>
// WORD...", connects to the display's pipe and sends "CONNECT", prints every
// message it receives as one JSON line on standard output, and runs a
// scenario: the -e lines, or else the lines of standard input as they come.
//
// Scenario lines (blank lines and lines starting with "#" are skipped):
//   send JSON              one message; "client_id" is added when missing
//   exit                   send {"message_type":"exit"}
//   burst N JSON           N messages; "$i" in JSON becomes 0 .. N-1
//   flood N JSON           as burst, but a display that stops taking
//                          messages (it has ended) ends the flood, with a
//                          note of how many were written, instead of
//                          failing the peer
//   wait TYPE [MS]         wait for the next received message of TYPE
//                          (default 30000 ms; a timeout ends the peer)
//   sleep MS
//   raw HEX                one message of exactly these bytes
//   rawtext TEXT           one message of the text's bytes, no NUL added
//   big N                  one "msg" message of N bytes, NUL included
//   reconnect              reopen the pipe and send "CONNECT" again
//   wait-exit [MS]         wait for the display to end (default 30000 ms)
//   note TEXT              print {"peer":"note","text":TEXT}, for whoever
//                          reads the output, when the scenario gets there
//
// Everything goes to the display over one connection, so it arrives in
// scenario order on one reader thread. The peer's own reports are JSON lines
// with a "peer" key: "connected", "exit" (with "code" or "signal", and
// "ms_after_exit_sent" when the scenario sent "exit"), "error". At the end
// of the scenario the peer waits for the display to end and exits with 0
// when it has, 1 otherwise; a failed step ends the peer with 2 at once (the
// display, which dies with its parent, goes too).
#include <glog/logging.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IpcChannelJson.h"
#include "IpcClient.h"
#include "PipePaths.h"
#include "Uuid.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kServerMode = 2;
constexpr int32_t kOpenOnWrite = 2;
constexpr auto kDefaultWait = std::chrono::milliseconds(30000);
constexpr auto kConnectRetry = std::chrono::milliseconds(2);
constexpr int32_t kConnectReplyMs = 5000;

std::mutex outputMutex;

void printLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void report(json event) { printLine(event.dump()); }

[[noreturn]] void fail(const std::string& text) {
    report({{"peer", "error"}, {"text", text}});
    std::fflush(stdout);
    std::_Exit(2);
}

// What the display sent, in arrival order, for `wait`.
class Received {
public:
    void push(const json& message) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(message.value("message_type", ""));
        }
        changed.notify_all();
    }

    // Consumes messages up to and including the next one of `type`.
    bool waitFor(const std::string& type, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            while (next < messages.size()) {
                if (messages[next++] == type) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> messages;
    size_t next = 0;
};

// The display process: started with fork and exec so that it dies with the
// peer, and reaped by a thread of its own.
class Display {
public:
    Display(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) std::_Exit(127);
            execv(program.c_str(), pointers.data());
            std::_Exit(127);
        }
        if (pid < 0) fail("fork failed");
        reaper = std::thread([this] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                endStatus = status;
            }
            changed.notify_all();
        });
    }

    ~Display() {
        if (!ended()) kill(pid, SIGKILL);
        reaper.join();
    }

    bool ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return endStatus.has_value();
    }

    std::optional<int> waitForEnd(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, timeout, [&] { return endStatus.has_value(); });
        return endStatus;
    }

private:
    pid_t pid = -1;
    std::thread reaper;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> endStatus;
};

class Peer {
public:
    Peer(const std::string& displayProgram, const std::vector<std::string>& words)
        : identifier(makeUuid()),
          ownPipe(pipePath(identifier, "_local")),
          displayPipe(pipePath(identifier, "_remote")),
          channel("voskmere-peer", ownPipe, kServerMode, "", 0, false, 0),
          toDisplay("voskmere-peer", displayPipe, kOpenOnWrite, false) {
        channel.setHandler([this](const json* request, json*) {
            printLine(request->dump());
            received.push(*request);
        });
        std::vector<std::string> args{"-C", ownPipe, "-c", displayPipe};
        args.insert(args.end(), words.begin(), words.end());
        display = std::make_unique<Display>(displayProgram, args);
    }

    // Keeps trying until the display serves its pipe and answers; gives up
    // when the display has ended.
    bool connect() {
        for (;;) {
            if (sendConnect()) {
                report({{"peer", "connected"}});
                return true;
            }
            if (display->ended()) return false;
            std::this_thread::sleep_for(kConnectRetry);
        }
    }

    void run(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (command.empty() || command[0] == '#') return;
        if (command == "send") return sendJson(parse(rest));
        if (command == "exit") {
            exitSent = Clock::now();
            return sendJson({{"message_type", "exit"}});
        }
        if (command == "burst") return burst(rest, false);
        if (command == "flood") return burst(rest, true);
        if (command == "wait") return waitFor(rest);
        if (command == "sleep") return std::this_thread::sleep_for(std::chrono::milliseconds(number(rest)));
        if (command == "raw") return write(fromHex(rest));
        if (command == "rawtext") return write(rest);
        if (command == "big") return big(number(rest));
        if (command == "reconnect") return reconnect();
        if (command == "note") return report({{"peer", "note"}, {"text", rest}});
        if (command == "wait-exit") {
            return waitExit(rest.empty() ? kDefaultWait : std::chrono::milliseconds(number(rest)));
        }
        fail("unknown scenario command: " + command);
    }

    // The end of the scenario: the display's end is what is left to see,
    // unless a "wait-exit" has seen it already.
    int finish() {
        if (displayEnded) return 0;
        const std::optional<int> status = display->waitForEnd(kDefaultWait);
        if (!status) {
            report({{"peer", "error"}, {"text", "the display did not end"}});
            return 1;
        }
        reportEnd(*status);
        return 0;
    }

    void reportEnd(int status) {
        json event{{"peer", "exit"}};
        if (WIFEXITED(status)) {
            event["code"] = WEXITSTATUS(status);
        } else {
            event["signal"] = WTERMSIG(status);
        }
        if (exitSent) {
            event["ms_after_exit_sent"] =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *exitSent).count();
        }
        report(event);
    }

private:
    static long number(const std::string& text) {
        try {
            return std::stol(text);
        } catch (const std::exception&) {
            fail("not a number: " + text);
        }
    }

    static json parse(const std::string& text) {
        json message = json::parse(text, nullptr, false);
        if (!message.is_object()) fail("not a JSON object: " + text);
        return message;
    }

    static std::string fromHex(const std::string& text) {
        std::string bytes;
        std::string digits;
        for (char c : text) {
            if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
        }
        if (digits.size() % 2 != 0) fail("odd number of hex digits");
        for (size_t i = 0; i < digits.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

    bool sendConnect() {
        json request{{"message_type", "CONNECT"}, {"client_id", ownPipe}, {"gui", true}};
        std::string bytes;
        IpcChannelJson::toWire(request, bytes);
        std::string reply;
        if (!toDisplay.call(bytes, reply, kConnectReplyMs)) {
            toDisplay.disConnect();
            return false;
        }
        json answer;
        std::string error;
        return IpcChannelJson::fromWire(reply, answer, error) && answer.is_object() &&
               answer.value("message_type", "") == "STRING_RESPONSE" && answer.value("text", "") == "ok";
    }

    void write(const std::string& bytes) {
        if (!toDisplay.call(bytes)) fail("the display's pipe took no message");
    }

    void sendJson(json message) {
        if (!message.contains("client_id")) message["client_id"] = ownPipe;
        std::string bytes;
        if (!IpcChannelJson::toWire(message, bytes)) fail("invalid UTF-8 in a message");
        write(bytes);
    }

    void burst(const std::string& rest, bool untilRefused) {
        std::istringstream words(rest);
        long count = 0;
        words >> count;
        std::string pattern;
        std::getline(words >> std::ws, pattern);
        parse(replaceIndex(pattern, 0));
        std::string bytes;
        for (long i = 0; i < count; ++i) {
            json message = json::parse(replaceIndex(pattern, i));
            message["client_id"] = ownPipe;
            IpcChannelJson::toWire(message, bytes);
            if (!untilRefused) {
                write(bytes);
            } else if (!toDisplay.call(bytes)) {
                report({{"peer", "note"}, {"text", "flood refused after " + std::to_string(i)}});
                return;
            }
        }
    }

    static std::string replaceIndex(std::string pattern, long index) {
        const std::string value = std::to_string(index);
        for (size_t at = pattern.find("$i"); at != std::string::npos; at = pattern.find("$i", at + value.size())) {
            pattern.replace(at, 2, value);
        }
        return pattern;
    }

    void big(long size) {
        json message{{"client_id", ownPipe}, {"message_type", "msg"}, {"text", ""}};
        std::string bytes;
        IpcChannelJson::toWire(message, bytes);
        if (size < static_cast<long>(bytes.size())) fail("big: too small");
        message["text"] = std::string(static_cast<size_t>(size) - bytes.size(), 'x');
        IpcChannelJson::toWire(message, bytes);
        write(bytes);
    }

    void reconnect() {
        toDisplay.disConnect();
        if (!sendConnect()) fail("reconnect: no answer to CONNECT");
    }

    void waitFor(const std::string& rest) {
        std::istringstream words(rest);
        std::string type;
        long ms = kDefaultWait.count();
        words >> type >> ms;
        if (!received.waitFor(type, std::chrono::milliseconds(ms))) fail("no \"" + type + "\" arrived");
    }

    void waitExit(std::chrono::milliseconds timeout) {
        const std::optional<int> status = display->waitForEnd(timeout);
        if (!status) fail("the display did not end");
        reportEnd(*status);
        displayEnded = true;
    }

    const std::string identifier;
    const std::string ownPipe;
    const std::string displayPipe;
    Received received;
    std::optional<Clock::time_point> exitSent;
    bool displayEnded = false;
    // The channel serves the peer's pipe; every message to the display goes
    // through the one client, so that they arrive in order.
    IpcChannelJson channel;
    IpcClient toDisplay;
    std::unique_ptr<Display> display;
};

std::string besideThisProgram(const std::string& name) {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return name;
    self.resize(static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;
    // A display that has gone must not end the peer through a write.
    signal(SIGPIPE, SIG_IGN);

    std::string displayProgram = besideThisProgram("VoskmereDisplay");
    std::vector<std::string> scenario;
    std::vector<std::string> words;
    bool fromArgs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--display" && i + 1 < argc) {
            displayProgram = argv[++i];
        } else if (arg == "-e" && i + 1 < argc) {
            scenario.emplace_back(argv[++i]);
            fromArgs = true;
        } else if (arg == "--") {
            words.assign(argv + i + 1, argv + argc);
            break;
        } else {
            words.assign(argv + i, argv + argc);
            break;
        }
    }

    Peer peer(displayProgram, words);
    if (peer.connect()) {
        if (fromArgs) {
            for (const std::string& line : scenario) peer.run(line);
        } else {
            for (std::string line; std::getline(std::cin, line);) peer.run(line);
        }
    }
    return peer.finish();
}
