// A log server for the tests: serves "LoggerServer.ipc", answers "CONNECT"
// (the channel does that) and prints the text of every "log_message" it
// receives, one per line. Runs until it is killed.
#include <string>

#include <unistd.h>

#include "IpcChannelJson.h"
#include "LogCapture.h"
#include "PipePaths.h"
#include "ToolSupport.h"

int main(int, char** argv) {
    // Peer clients made for "CONNECT" log; nothing of that belongs on the
    // output.
    voskmere::test::initTestLogging(argv[0]);
    IpcChannelJson channel("voskmere-log-server", loggerPipePath(""), 1, "", 0, false, 0);
    channel.setHandler([](const nlohmann::json* request, nlohmann::json*) {
        if (request->at("message_type") != "log_message") return;
        const auto text = request->find("text");
        if (text == request->end() || !text->is_string()) return;
        voskmere::tool::say(text->get<std::string>());
    });
    for (;;) ::pause();
}
