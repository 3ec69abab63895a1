#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "IPCProctol.h"

class IpcChannelJson;

// Binds one JSON message channel to a protocol handler: every message the
// channel passes on (all but "CONNECT" and "DISCONNECT") is routed, on the
// reader thread that received it, to the protocol handler set last.
class IPCLink {
public:
    // Builds and starts the channel (logging on, reconnect period 300 ms).
    // Until setProctol, messages are dropped without reply. A failure to
    // start the channel's threads leaves as an exception.
    IPCLink(std::string name, std::string localPipe, int32_t serverMode, std::string remotePipe,
            int32_t clientMode);

    // Sends nothing: it only logs that it is not implemented.
    virtual void sendRequestAsync();
    // Stops routing first: a message being routed completes with the
    // protocol handler it has taken, later ones are dropped; then the
    // channel is stopped and destroyed.
    virtual ~IPCLink();

    IPCLink(const IPCLink&) = delete;
    IPCLink& operator=(const IPCLink&) = delete;

    void setProctol(std::shared_ptr<IPCProctol> proctol);
    // Never null; valid for the link's life. Callers use it for the length
    // of a call and never keep it.
    IpcChannelJson* channel() const;

private:
    void route(const nlohmann::json* request, nlohmann::json* response);

    std::mutex mutex;  // `proctol`
    std::shared_ptr<IPCProctol> proctol;
    // Last, so that it goes first: its destruction waits for every reader
    // that is still routing through this link.
    std::unique_ptr<IpcChannelJson> ownChannel;
};
