// Plays the main tool's end of the user-interface link while the lines that
// tell of the process end can never be written: a log sink, which glog calls
// holding its own lock, blocks for good on the first of them, as a write to
// a standard error that nobody reads would. It lives beside the stand-in
// display program, which UIManager starts by name from this folder.
//
//   uimanager-stuck-end <script>
//
// The script goes to the stand-in: with "standin-exit" it sends "exit", which
// this end's dispatcher handles; with "standin-quit" it ends at once, and the
// runner's callback ends this process. Every log line is echoed as
// "LOG <text>"; the blocked one first as "stuck on: <text>". A setting is set
// ("SEnd" = "1") for the end to save. The process ends only through
// UIManager.
#include <chrono>
#include <string>
#include <thread>

#include "../tools/ToolSupport.h"
#include "LogCapture.h"
#include "NoDestructor.h"
#include "Settings.h"
#include "UIManager.h"

namespace {

using voskmere::tool::say;

bool tellsOfTheEnd(const std::string& line) {
    return line.rfind("UIManager::init. isVoskmere:1 type:exit", 0) == 0 ||
           line.rfind("UIManager : VoskmereDisplay.exe exit", 0) == 0;
}

void blockOnTheEnd(const std::string& line) {
    if (!tellsOfTheEnd(line)) return;
    say("stuck on: " + line);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    voskmere::tool::nameDefaultTimeZone();
    voskmere::test::initTestLogging(argv[0]);
    static NoDestructor<voskmere::tool::EchoSink> echo(nullptr, &blockOnTheEnd);
    google::AddLogSink(echo.get());

    Settings::instance().setValue("SEnd", "1");
    UIManager& ui = UIManager::instance();
    ui.setEnabled(true);
    say(ui.init(argv[1], nullptr, "", "") ? "init:1" : "init:0");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
