// Plays the main tool's end of the user-interface link, set up as the
// program sets its logging up, while its standard error is a full pipe that
// nobody reads and a thread logs into it without pause, as when the process
// that started it has stopped draining its output. It lives beside the
// stand-in display program, which UIManager starts by name from this folder.
//
//   uimanager-full-stderr server|stderr <script>
//
// The first word is the logging mode (initLogging with true or false); the
// script goes to the stand-in, whose "standin-exit" sends "exit" through the
// link. Prints "stderr full" once the pipe takes no more, before the link is
// made. A setting is set ("SEnd" = "1") for the end to save. The process
// ends only through UIManager.
#include <glog/logging.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "../tools/ToolSupport.h"
#include "Logging.h"
#include "Settings.h"
#include "UIManager.h"

namespace {

using voskmere::tool::say;

// Standard error becomes a small pipe whose read end stays open, unread, for
// the rest of the process. Returns a second descriptor of its write end.
int standardErrorNobodyReads() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::exit(3);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    if (::dup2(ends[1], STDERR_FILENO) < 0) std::exit(3);
    return ends[1];
}

bool full(int writeEnd) {
    pollfd room{writeEnd, POLLOUT, 0};
    return ::poll(&room, 1, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    voskmere::tool::nameDefaultTimeZone();
    const int writeEnd = standardErrorNobodyReads();
    initLogging(std::string(argv[1]) == "server", "FullStderr");

    // ERROR reaches standard error in both modes.
    std::thread([] {
        const std::string line(1000, 'f');
        for (;;) LOG(ERROR) << line;
    }).detach();
    while (!full(writeEnd)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    say("stderr full");

    Settings::instance().setValue("SEnd", "1");
    UIManager& ui = UIManager::instance();
    ui.setEnabled(true);
    ui.init(argv[2], nullptr, "", "");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
