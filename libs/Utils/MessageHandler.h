#pragma once

#include <functional>

#include <nlohmann/json.hpp>

// Receives one message (read-only) and may fill the response; a response
// left null or empty sends no reply. An empty MessageHandler means that no
// handler is set: messages that meet it are dropped.
using MessageHandler = std::function<void(const nlohmann::json* request, nlohmann::json* response)>;
