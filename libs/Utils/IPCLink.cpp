/*
 * Owns one JSON channel and hands every message that the channel passes to its handler on to the
 * protocol handler set last. The protocol pointer is the only state shared between reader threads
 * and setProctol; it is copied or swapped under the mutex and used outside it.
 */
#include "IPCLink.h"

#include <glog/logging.h>

#include <utility>

#include "IpcChannelJson.h"

namespace {

constexpr bool kChannelLog = true;
constexpr int32_t kReconnectPeriodMs = 300;

}  // namespace

IPCLink::IPCLink(std::string name, std::string localPipe, int32_t serverMode, std::string remotePipe,
                 int32_t clientMode)
    : ownChannel(std::make_unique<IpcChannelJson>(std::move(name), std::move(localPipe), serverMode,
                                                  std::move(remotePipe), clientMode, kChannelLog,
                                                  kReconnectPeriodMs)) {
    ownChannel->setHandler([this](const nlohmann::json* request, nlohmann::json* response) {
        route(request, response);
    });
}

IPCLink::~IPCLink() {
    ownChannel->setHandler(nullptr);
    // Moved out under the lock but destroyed after it, at the end of the destructor, so the
    // protocol's destructor never runs holding the mutex.
    std::shared_ptr<IPCProctol> released;
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = std::move(proctol);
    }
}

void IPCLink::sendRequestAsync() { LOG(INFO) << "IPCLink::sendRequestAsync" << " not impl.."; }

void IPCLink::setProctol(std::shared_ptr<IPCProctol> newProctol) {
    // The previous protocol handler dies when this returns, outside the lock, for the same reason.
    std::shared_ptr<IPCProctol> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        replaced = std::exchange(proctol, std::move(newProctol));
    }
}

IpcChannelJson* IPCLink::channel() const { return ownChannel.get(); }

// On a reader thread of the channel's server.
void IPCLink::route(const nlohmann::json* request, nlohmann::json* response) {
    std::shared_ptr<IPCProctol> current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = proctol;
    }
    // Called without the lock: a protocol handler replaced meanwhile stays
    // alive through `current` until this call returns.
    if (current) current->handle(request, response);
}
