// Plays the main tool's end of the user-interface link for the UIManager
// tests. It lives beside the stand-in display program, which UIManager
// starts by name from this program's folder.
//
//   uimanager-main-end <command words...>
//
// The command words are handed to init unchanged, joined by blanks; the
// stand-in reads the first one as its script. Every log line is echoed as
// "LOG <text>"; init's result is printed as "init:1" or "init:0". The handler
// prints "handled:<type> text:<text>". Once init has returned and an "info"
// has arrived, the main thread sends "exit". The process ends only through
// UIManager: when the display program ends, or on an "exit" message.
#include <condition_variable>
#include <mutex>
#include <string>

#include "../tools/ToolSupport.h"
#include "LogCapture.h"
#include "NoDestructor.h"
#include "UIManager.h"

namespace {

using voskmere::tool::say;

// Whether an "info" has arrived; never destroyed, since a reader thread may
// still use it while the process ends.
struct InfoSeen {
    std::mutex mutex;
    std::condition_variable changed;
    bool seen = false;
};

InfoSeen& infoSeen() {
    static NoDestructor<InfoSeen> state;
    return *state;
}

void handler(const nlohmann::json* request, nlohmann::json*) {
    const std::string type = request->at("message_type").get<std::string>();
    say("handled:" + type + " text:" + request->value("text", ""));
    if (type != "info") return;
    InfoSeen& state = infoSeen();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.seen = true;
    }
    state.changed.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
    voskmere::tool::nameDefaultTimeZone();
    voskmere::test::initTestLogging(argv[0]);
    static NoDestructor<voskmere::tool::EchoSink> echo(nullptr, nullptr);
    google::AddLogSink(echo.get());

    std::string command;
    for (int i = 1; i < argc; ++i) command += (i > 1 ? " " : "") + std::string(argv[i]);

    UIManager& ui = UIManager::instance();
    ui.setEnabled(true);
    say(ui.init(command, handler, "", "") ? "init:1" : "init:0");
    InfoSeen& state = infoSeen();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return state.seen; });
    ui.sendExit();
    // The display program ends on "exit"; UIManager then ends this process.
    for (;;) state.changed.wait(lock);
}
