// Plays one process that uses the settings store, for the tests that need
// the store's life to end with a real process. Commands run in order:
//   get KEY DEFAULT   prints "get KEY=<value>"
//   set KEY VALUE     prints "set KEY <result>"
//   wait FIFO         opens FIFO, prints "waiting", and blocks until every
//                     writer of FIFO has closed it
//   exit-racing       ends the process with exit(0) from a second thread
//                     while this thread keeps reading and writing the store
// Without exit-racing the process ends by returning 0 from main.
#include "Settings.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void waitForGate(const char* fifo) {
    int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(3);
    say("waiting");
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::close(fd);
}

[[noreturn]] void exitRacing() {
    std::thread([] { std::exit(0); }).detach();
    Settings& store = Settings::instance();
    for (unsigned long round = 0;; ++round) {
        store.setValue(kSettingCustomTitle, std::to_string(round));
        store.getValue(kSettingTheme, "0");
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "get" && i + 2 < argc) {
            say("get " + std::string(argv[i + 1]) + "=" + Settings::instance().getValue(argv[i + 1], argv[i + 2]));
            i += 2;
        } else if (command == "set" && i + 2 < argc) {
            say("set " + std::string(argv[i + 1]) + " " +
                std::to_string(Settings::instance().setValue(argv[i + 1], argv[i + 2])));
            i += 2;
        } else if (command == "wait" && i + 1 < argc) {
            waitForGate(argv[++i]);
        } else if (command == "exit-racing") {
            exitRacing();
        } else {
            std::fprintf(stderr, "settings-writer: bad command %s\n", command.c_str());
            return 2;
        }
    }
    return 0;
}
