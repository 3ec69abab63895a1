#pragma once

// Ends the process with `code` through the normal exit processing, from any
// thread, while other threads may still be running (a pipe reader thread
// that handles "exit", the runner thread that sees the display end; the GUI
// thread may be inside a dialog meanwhile).
//
// The exit handlers registered while the program ran (the settings store's
// save among them) run and the standard streams are flushed; the process
// then ends before the libraries' own static objects are torn down, so that
// a thread that is still logging or reading a setting never meets a
// destroyed object. A second caller, on any thread, waits for the first one
// to end the process.
[[noreturn]] void exitProcess(int code);
