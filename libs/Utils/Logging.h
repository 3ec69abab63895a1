#pragma once

#include <chrono>
#include <string>

class LoggerServerSink;

// Sets glog up for the process, once: the first call initialises glog with
// `name` (padded with blanks in front to 16 bytes) and no INFO log file.
// toServer: every line also goes to the log server through the process-wide
// LoggerServerSink; otherwise every line from INFO up goes to standard error
// only. A call after glog is initialised, by this or by anything else,
// changes nothing.
//
// With TZ unset, it names the system's default zone in TZ, so that the C
// library reads the zone once instead of looking at /etc/localtime again
// for every line that glog stamps. Call it before any other thread runs.
void initLogging(bool toServer, std::string name);

// The process-wide sink, made by the first call from its arguments; later
// calls return it and ignore theirs. Never destroyed.
LoggerServerSink* getLoggerServerSink(const std::string& name, bool enabled);

// At the end of the process: waits, at most `patience`, until the lines
// that the process-wide sink holds have reached the log server. Returns at
// once when there is no sink.
void drainLogServerLines(std::chrono::milliseconds patience);
