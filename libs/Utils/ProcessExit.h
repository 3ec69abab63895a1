#pragma once

#include <functional>

// Ends the process with `code` from any thread, while other threads may
// still be running: a pipe reader thread that handles "exit", the runner
// thread that sees the display end, the display's main; the GUI thread may
// be inside a dialog meanwhile, painting and taking posted events.
//
// From the moment it is called the end has a deadline: when the end has not
// finished within a few seconds, the process ends then with `code`, whatever
// the ending thread still waits for (a log line behind glog's lock, which a
// thread stuck writing to a full standard error holds for ever); a settings
// save cut short then leaves no temporary file behind. No pipe server of the
// process claims or opens a name again.
//
// What must outlive the process is done here, on the calling thread: the
// pipe files of the names the process serves are removed, `lastWords` run
// (the caller's log lines about the end: they are given a short while, and
// the end goes on without them when glog's lock is not to be had), the
// settings store writes this run's changes, the lines queued for the log
// server are sent, and the log files and the standard streams are flushed;
// each wait for another thread's doing is bounded. Then the process ends at
// once: no other exit handler and no static destructor runs, so nothing that
// another thread is still using (the toolkit's globals, glog, a window and
// what it holds) is torn down under it, and the code is always `code`.
//
// A second caller, on any thread, waits for the first one to end the
// process (its `lastWords` do not run); so does a caller that comes while
// the return from main is already running the exit processing.
[[noreturn]] void exitProcess(int code, const std::function<void()>& lastWords = {});
