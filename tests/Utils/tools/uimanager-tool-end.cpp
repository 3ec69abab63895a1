// Plays the main tool's end of the user-interface link beside the real
// display program: UIManager starts VoskmereDisplay by name from this
// program's folder, the build's program folder.
//
//   uimanager-tool-end <command words...>
//
// The command words are handed to init unchanged, joined by blanks. Every
// log line is echoed as "LOG <text>"; init's result is printed as "init:1"
// or "init:0". After "init:0" the program prints "handler-released:" with 1
// when init let go of the handler it was given (else 0), then
// "threads-left:" and how many more threads it runs than before init, once
// they have had a while to end, and ends with code 3. Otherwise it ends only through UIManager: when
// the display program ends, or on an "exit" message.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "NoDestructor.h"
#include "PollUntil.h"
#include "ToolSupport.h"
#include "UIManager.h"

namespace {

using voskmere::tool::say;

constexpr int kInitFailed = 3;

long threadCount() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    voskmere::tool::nameDefaultTimeZone();
    voskmere::test::initTestLogging(argv[0]);
    static NoDestructor<voskmere::tool::EchoSink> echo(nullptr, nullptr);
    google::AddLogSink(echo.get());

    std::string command;
    for (int i = 1; i < argc; ++i) command += (i > 1 ? " " : "") + std::string(argv[i]);

    // A runtime may start a thread of its own along with the process's
    // first one (ThreadSanitizer does): that one counts before init too.
    std::thread([] {}).join();
    const long threadsBefore = threadCount();
    UIManager& ui = UIManager::instance();
    ui.setEnabled(true);
    auto token = std::make_shared<int>(0);
    if (ui.init(command, [token](const nlohmann::json*, nlohmann::json*) {}, "", "")) {
        say("init:1");
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    say("init:0");
    say(std::string("handler-released:") + (token.use_count() == 1 ? "1" : "0"));
    // A thread that was told to end may still be on its way out.
    voskmere::test::pollUntil([&] { return threadCount() <= threadsBefore; }, std::chrono::seconds(2));
    say("threads-left:" + std::to_string(threadCount() - threadsBefore));
    return kInitFailed;
}
