#pragma once

#include <string>

class LoggerServerSink;

// Sets glog up for the process, once: the first call initialises glog with
// `name` (padded with blanks in front to 16 bytes) and no INFO log file.
// toServer: every line also goes to the log server through the process-wide
// LoggerServerSink; otherwise every line from INFO up goes to standard error
// only. A call after glog is initialised, by this or by anything else,
// changes nothing.
void initLogging(bool toServer, std::string name);

// The process-wide sink, made by the first call from its arguments; later
// calls return it and ignore theirs. Never destroyed.
LoggerServerSink* getLoggerServerSink(const std::string& name, bool enabled);
