// The other process of the two-process channel tests.
//
//   channel-peer <local pipe> <remote pipe> lazy|eager
//
// Serves <local pipe> and sends to <remote pipe>. Once the handshake is done
// (lazy: a "CONNECT" has arrived; eager: its own "CONNECT" was accepted) it
// sends "done"; it answers "ping" with "pong" (text + " back") and ends with
// code 0 on "exit". Ends with code 2 when nothing happens for ten seconds.
#include <glog/logging.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "IpcChannelJson.h"
#include "PollUntil.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

}  // namespace

using voskmere::test::pollUntil;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <local pipe> <remote pipe> lazy|eager\n", argv[0]);
        return 1;
    }
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;

    // Declared before the channel: its destructor waits for a running
    // handler, which may still hold them.
    std::mutex mutex;
    std::condition_variable changed;
    bool exitRequested = false;

    const bool eager = std::string(argv[3]) == "eager";
    IpcChannelJson channel("peer", argv[1], 1, argv[2], eager ? 1 : 2, false, 100);
    channel.setHandler([&](const nlohmann::json* request, nlohmann::json*) {
        const std::string type = request->at("message_type");
        if (type == "ping") {
            const std::string text = request->value("text", "");
            std::printf("got ping: %s\n", text.c_str());
            std::fflush(stdout);
            channel.sendText("pong", text + " back");
        } else if (type == "exit") {
            std::lock_guard<std::mutex> lock(mutex);
            exitRequested = true;
            changed.notify_all();
        }
    });

    const bool linked = eager ? pollUntil([&] { return channel.connected(); }, kPatience)
                              : pollUntil([&] { return channel.peerConnected(); }, kPatience);
    if (!linked) {
        std::printf("no handshake\n");
        return 2;
    }
    std::printf("handshake done\n");
    std::fflush(stdout);
    if (!channel.sendType("done")) {
        std::printf("done not sent\n");
        return 2;
    }

    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, kPatience, [&] { return exitRequested; })) {
        std::printf("no exit\n");
        return 2;
    }
    std::printf("bye\n");
    return 0;
}
