#pragma once

#include <memory>
#include <mutex>

#include "IPCProctol.h"
#include "MessageHandler.h"

// The protocol handler of the user-interface link: hands every message to
// one MessageHandler.
class UIProctol : public IPCProctol {
public:
    UIProctol();
    // Calls the handler, when one is set; true in every case.
    bool handle(const nlohmann::json* request, nlohmann::json* response) override;
    ~UIProctol() override;

    // An empty handler removes it. Does not wait for a call of the replaced
    // handler that is still running.
    void setHandler(MessageHandler handler);

private:
    std::mutex mutex;  // `handler`
    // Copied under the lock and called without it, so that a replaced
    // handler lives until every call that uses it has returned.
    std::shared_ptr<const MessageHandler> handler;
};
