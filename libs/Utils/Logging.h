#pragma once

#include <chrono>
#include <string>

class LoggerServerSink;

// Sets glog up for the process, once: the first call initialises glog with
// `name` (padded with blanks in front to 16 bytes) and no INFO log file.
// toServer: every line also goes to the log server through the process-wide
// LoggerServerSink; otherwise every line from INFO up goes to standard error
// only. What goes to standard error is written by a StderrSink, never by
// glog itself, so that no logging thread waits long on a reader that has
// stopped reading. A call after glog is initialised, by this or by anything
// else, changes nothing. It leaves the environment alone: see
// prepareLoggingEnvironment.
void initLogging(bool toServer, std::string name);

// With TZ unset, names the system's default zone in TZ, so that the C
// library reads the zone once instead of looking at /etc/localtime again
// for every line that glog stamps. It changes the environment, which is not
// safe while another thread may read it: call it first thing in main,
// before anything (the toolkit's application object, say) starts a thread.
void prepareLoggingEnvironment();

// The process-wide sink, made by the first call from its arguments; later
// calls return it and ignore theirs. Never destroyed.
LoggerServerSink* getLoggerServerSink(const std::string& name, bool enabled);

// At the end of the process: waits, at most `patience`, until the lines
// that the process-wide sink holds have reached the log server, then stops
// the sink; the count of lines that never got there, nor were told of, goes
// to standard error through the standard-error sink
// (LoggerServerSink::reportUntold), which then tells its own loss. Returns
// at once when there is no sink.
void drainLogServerLines(std::chrono::milliseconds patience);
