#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

// Runs one child program from one command line on the calling thread: hands
// the child's output (standard output and standard error together, in the
// order of arrival) to onOutput every 2 seconds and once more with the rest
// at the end, then reports the child's exit status to onExit (128 plus the
// signal's number for a child ended by a signal).
//
// The exit is reported when the child itself ends, with what it wrote until
// then; a process that it started and that still holds its output streams
// is not waited for. Each hand-over carries at most kOutputLimit bytes of
// output: the rest of that period is dropped and the text ends with the
// line "[N bytes of output dropped]".
//
// The command line is split at every blank; there is no quoting and no
// shell. A program named without a folder is looked for first in the folder
// of the running program, then along PATH.
class ProcessRunner {
public:
    using OutputCallback = std::function<void(const std::string& output)>;
    using ExitCallback = std::function<void(int32_t exitStatus)>;

    static constexpr std::size_t kOutputLimit = 1024 * 1024;

    ProcessRunner(std::string commandLine, std::string workingDir, OutputCallback onOutput, ExitCallback onExit);

    // 0 when the child ran and was waited for; otherwise the value of the
    // error that ended the run, which has been logged. No callback is called
    // after a failed start, and onExit not after a failed drain or wait.
    int32_t run();
    int32_t operator()() { return run(); }

    // Every blank (0x20) separates two arguments: two blanks in a row give an
    // empty argument between them, a blank at either end an empty one there.
    static std::vector<std::string> splitCommandLine(const std::string& commandLine);

private:
    std::string commandLine;
    std::string workingDir;  // empty: the child starts in the current folder
    OutputCallback onOutput;
    ExitCallback onExit;
};

// Runs the child on a detached thread of its own, which owns the runner
// until the run is over. Returns true at once; a thread that cannot be
// created throws std::system_error to the caller.
bool runProcessDetached(const std::string& commandLine, const std::string& workingDir,
                        ProcessRunner::OutputCallback onOutput, ProcessRunner::ExitCallback onExit);

// Logs the error's message at ERROR severity and returns its value.
int32_t logErrorCode(const std::error_code& error);
