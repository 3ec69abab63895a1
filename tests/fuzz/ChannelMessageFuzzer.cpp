// Feeds arbitrary bytes to the channel's received-message path, as a pipe
// reader would hand them over: it must never crash or hang, and whatever it
// replies must be one JSON object carrying "client_id", within the size a
// pipe message may have.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IpcChannelJson.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkReply(const std::string& reply) {
    require(reply.size() <= IpcChannelJson::kMaxMessageBytes);
    require(reply.back() == '\0');
    require(reply.find('\0') == reply.size() - 1);
    nlohmann::json parsed;
    std::string error;
    require(IpcChannelJson::fromWire(reply, parsed, error));
    require(parsed.is_object());
    require(parsed.contains("client_id") && parsed["client_id"] == IpcChannelJson::kUnknownClientId);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Peer clients made for "CONNECT" always log; keep the run readable.
    FLAGS_minloglevel = google::GLOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh channel per input: the peer table must not grow over the run.
    IpcChannelJson channel("fuzz", "", 0, "", 0, false, 0);
    channel.setHandler([](const nlohmann::json* request, nlohmann::json* response) {
        (*response)["echo"] = *request;
    });

    std::string request(reinterpret_cast<const char*>(data), size);
    request.push_back('\0');  // the pipe reader's terminator
    std::string reply;
    channel.onServerMessage(request, reply);
    if (!reply.empty()) {
        checkReply(reply);
    }
    return 0;
}
