// Plays the display's end of the user-interface link for the UIManager
// tests, set up as the display program sets it up (logging to the log
// server, the settings store, UIManager enabled for the display's end).
//
//   uimanager-display-end -c <local pipe> -C <remote pipe> [options]
//
//   --run ID      sets "SRun" to ID in the settings store before init
//   --busy        a second thread keeps writing and reading the settings
//                 store and logging for as long as the process runs
//   --no-handler  init without a handler; once the dispatching of a message
//                 "arm" has begun (so every message before it on the same
//                 pipe has been dispatched), the main thread registers the
//                 echo handler and prints "handler-set"
//   --init-twice  calls init a second time, with another handler, and prints
//                 "second-init:" with its result as 1 or 0
//
// Every log line is echoed as "LOG <text>" (the busy thread's lines
// excepted); init's result is printed as "init:1" or "init:0". The echo
// handler prints "handled:<type>" for every message it receives, and
//   "do_sends"  makes every send of UIManager and prints "sends:" with each
//               result as 1 or 0;
//   "block"     tests the handler lock: while this call is still running, the
//               main thread replaces the handler and then prints
//               "replaced old-finished:" + 1 when this call had ended by then;
//               the new handler prints "handled2:<type>".
//   "park"      as "block", but this call waits until a "release" message
//               (to either handler, on another connection) has been handled,
//               at most 10 s, and then prints "park-ended:released" or
//               "park-ended:timeout".
// The process ends only through an "exit" message.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Logging.h"
#include "NoDestructor.h"
#include "Settings.h"
#include "ToolSupport.h"
#include "UIManager.h"

namespace {

using voskmere::tool::say;

// Work for the main thread, handed over by handlers and the echo sink.
class Commands {
public:
    void push(std::string command) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(command));
        }
        changed.notify_all();
    }
    std::string pop() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !queue.empty(); });
        std::string command = std::move(queue.front());
        queue.pop_front();
        return command;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
};

// Process-wide and never destroyed, like everything the reader threads use
// while "exit" ends the process.
Commands& commands() {
    static NoDestructor<Commands> queue;
    return *queue;
}

std::atomic<bool> oldHandlerFinished{false};

// Set by a "release" message, awaited by a parked call.
class Release {
public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return released; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
};

Release& release() {
    static NoDestructor<Release> flag;
    return *flag;
}

std::string type(const nlohmann::json* request) { return request->at("message_type").get<std::string>(); }

void doSends() {
    UIManager& ui = UIManager::instance();
    std::string results = "sends:";
    for (bool written : {ui.sendAck(), ui.sendExit(), ui.sendFileFilter(1, "cpp;h"), ui.sendPasswd("pw-secret-1"),
                         ui.sendInfo("info-text", "pw-secret-2"), ui.sendType("yes")}) {
        results += written ? "1" : "0";
    }
    say(results);
}

void echoHandler(const nlohmann::json* request, nlohmann::json*) {
    const std::string received = type(request);
    say("handled:" + received);
    if (received == "do_sends") {
        doSends();
    } else if (received == "block") {
        commands().push("replace");
        // Long enough for the main thread to reach setHandler while this
        // call still runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        oldHandlerFinished.store(true);
    } else if (received == "park") {
        commands().push("replace");
        const bool released = release().waitFor(std::chrono::seconds(10));
        say(released ? "park-ended:released" : "park-ended:timeout");
        oldHandlerFinished.store(true);
    } else if (received == "release") {
        release().set();
    }
}

void secondHandler(const nlohmann::json* request, nlohmann::json*) {
    say("handled2:" + type(request));
    if (type(request) == "release") release().set();
}

[[noreturn]] void keepBusy() {
    Settings& store = Settings::instance();
    for (unsigned long round = 0;; ++round) {
        store.setValue("SBusy", std::to_string(round));
        (void)store.getValue("SRun", "");
        LOG(INFO) << "busy " << round;
        if (round % 64 == 0) LOG(WARNING) << "busy " << round;
    }
}

bool hasOption(int argc, char** argv, const std::string& option) {
    for (int i = 1; i < argc; ++i) {
        if (option == argv[i]) return true;
    }
    return false;
}

std::string optionValue(int argc, char** argv, const std::string& option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (option == argv[i]) return argv[i + 1];
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    voskmere::tool::nameDefaultTimeZone();
    initLogging(true, "VoskmereDisplay");
    static NoDestructor<voskmere::tool::EchoSink> echo(
        [](const std::string& line) { return line.rfind("busy ", 0) == 0; },
        [](const std::string& line) {
            if (line == "UIManager::init. isVoskmere:0 type:arm") commands().push("set_handler");
        });
    google::AddLogSink(echo.get());

    const std::string run = optionValue(argc, argv, "--run");
    if (!run.empty()) Settings::instance().setValue("SRun", run);
    if (hasOption(argc, argv, "--busy")) std::thread(keepBusy).detach();

    UIManager& ui = UIManager::instance();
    ui.setEnabled(true);
    ui.setIsVoskmere(false);
    MessageHandler handler;
    if (!hasOption(argc, argv, "--no-handler")) handler = echoHandler;
    const std::string local = optionValue(argc, argv, "-c");
    const std::string remote = optionValue(argc, argv, "-C");
    say(ui.init("", handler, local, remote) ? "init:1" : "init:0");
    if (hasOption(argc, argv, "--init-twice")) {
        say(ui.init("", secondHandler, local, remote) ? "second-init:1" : "second-init:0");
    }

    for (;;) {
        const std::string command = commands().pop();
        if (command == "set_handler") {
            ui.setHandler(echoHandler);
            say("handler-set");
        } else if (command == "replace") {
            ui.setHandler(secondHandler);
            say(std::string("replaced old-finished:") + (oldHandlerFinished.load() ? "1" : "0"));
        }
    }
}
