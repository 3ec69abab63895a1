#pragma once

#include <string>

// "\\.\pipe\" — the prefix of every pipe path of the system.
extern const char kPipePrefix[];

// kPipePrefix + name + suffix.
std::string pipePath(const std::string& name, const std::string& suffix);
// The log server's pipe: pipePath("LoggerServer.ipc", suffix).
std::string loggerPipePath(const std::string& suffix);
