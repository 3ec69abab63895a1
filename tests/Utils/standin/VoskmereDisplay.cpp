// The stand-in display program for the tests of the main tool's end: a tiny
// program that plays the display's end of UIManager and then ends. Started
// by UIManager as "VoskmereDisplay <script> -C <main tool's pipe> -c <pipe to
// serve>"; the script is the first word:
//
//   standin-link  links, sends "info" with its whole command line as "text",
//                 and ends when the main tool sends "exit"
//   standin-exit  links and sends "exit" to the main tool
//   standin-quit  ends at once with code 5, without linking
//
// Whatever the script, it ends as soon as the process that started it is
// gone, so that no stand-in outlives a test.
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "../tools/ToolSupport.h"
#include "LogCapture.h"
#include "UIManager.h"

namespace {

std::string optionValue(int argc, char** argv, const std::string& option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (option == argv[i]) return argv[i + 1];
    }
    return {};
}

void endWithParent() {
    const pid_t parent = ::getppid();
    std::thread([parent] {
        while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::_exit(0);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    endWithParent();
    const std::string script = argc > 1 ? argv[1] : "";
    if (script == "standin-quit") return 5;

    voskmere::tool::nameDefaultTimeZone();
    voskmere::test::initTestLogging(argv[0]);
    std::string commandLine;
    for (int i = 0; i < argc; ++i) commandLine += (i > 0 ? " " : "") + std::string(argv[i]);

    UIManager& ui = UIManager::instance();
    ui.setEnabled(true);
    ui.setIsVoskmere(false);
    ui.init("", nullptr, optionValue(argc, argv, "-c"), optionValue(argc, argv, "-C"));
    if (script == "standin-link") ui.sendInfo(commandLine, "");
    if (script == "standin-exit") ui.sendExit();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
