#pragma once

#include <nlohmann/json.hpp>

// Decides what a message that a link routes to it means.
class IPCProctol {
public:
    // request: the received message; response: null on entry; left null or
    // made an empty object or array, no reply is sent. Runs on the reader
    // thread of the pipe instance that received the message.
    virtual bool handle(const nlohmann::json* request, nlohmann::json* response) = 0;
    virtual ~IPCProctol();
};
