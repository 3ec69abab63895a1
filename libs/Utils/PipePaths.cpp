/*
 * Builds system pipe paths by joining the pipe prefix, a name and a suffix.
 */
#include "PipePaths.h"

const char kPipePrefix[] = "\\\\.\\pipe\\";

std::string pipePath(const std::string& name, const std::string& suffix) {
    return kPipePrefix + name + suffix;
}

std::string loggerPipePath(const std::string& suffix) { return pipePath("LoggerServer.ipc", suffix); }
