// Asio brackets every handler call in a fenced block (std_fenced_block,
// std::atomic_thread_fence), which GCC's thread sanitizer does not model and
// warns about at every instantiation. Each io_context here is run by one
// thread only (the drain thread), so our use does not rest on those fences.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "ProcessRunner.h"

#include <absl/strings/str_split.h>
#include <glog/logging.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/process/v2/default_launcher.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bp = boost::process::v2;

namespace {

constexpr std::chrono::seconds kOutputPeriod{2};
constexpr std::chrono::milliseconds kWaitLimit{100000000};
constexpr std::size_t kReadSize = 4096;

int32_t logBoostError(const boost::system::error_code& error) { return logErrorCode(std::error_code(error)); }

bool isFolder(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isExecutableFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Relative paths are taken from the runner's current folder, not from the
// child's working folder.
std::string absolute(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    char current[4096];
    if (!::getcwd(current, sizeof current)) return path;
    return std::string(current) + "/" + path;
}

std::string runningProgramFolder() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
    std::string program(buffer, static_cast<size_t>(length));
    return program.substr(0, program.rfind('/'));
}

// The file that starts the program `name`, or empty when there is none. A
// name without a folder is looked for beside the running program first
// (where the programs of this system are installed together), then along
// PATH, where an empty entry stands for the current folder.
std::string findProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return absolute(name);
    std::string besideUs = runningProgramFolder();
    if (!besideUs.empty() && isExecutableFile(besideUs + "/" + name)) return besideUs + "/" + name;
    const char* path = std::getenv("PATH");
    if (!path) return {};
    for (absl::string_view entry : absl::StrSplit(path, ':')) {
        std::string candidate = absolute((entry.empty() ? std::string(".") : std::string(entry)) + "/" + name);
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

// Runs in the forked child, after the standard streams are in place.
struct ChildSetup {
    // The child gets the three standard streams and nothing else of ours
    // (the close-all step of this Boost version misses most descriptors).
    // Marking instead of closing keeps the launcher's error pipe, which is
    // close-on-exec already, until the exec.
    template <typename Launcher>
    bp::error_code on_exec_setup(Launcher&, const bp::filesystem::path&, const char* const*) {
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        return {};
    }
    // The launcher ends a child whose exec failed with exit(), which would
    // run this process's exit handlers (the settings save among them) in the
    // child; the error has been reported to the parent when this runs. The
    // launcher probes for this hook with two different argument lists.
    template <typename... Args>
    void on_exec_error(Args&&...) {
        ::_exit(127);
    }
};

// The child's output between two hand-overs, kept to a bound: a child that
// writes faster than the hand-overs drain would otherwise fill our memory.
// Whatever comes after the bound within one period is read and counted but
// not kept (the head of a period is kept, so the text stays contiguous with
// the previous hand-over), and the hand-over ends with a line saying how
// much is gone.
class BoundedOutput {
public:
    // On the drain thread.
    void append(const char* data, std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t kept = std::min(count, ProcessRunner::kOutputLimit - text.size());
        text.append(data, kept);
        dropped += count - kept;
    }

    // Calls `deliver` with the period's text and starts the next period.
    // The lock is held throughout, so a slow callback slows the draining
    // down rather than letting the text grow.
    template <typename Deliver>
    void handOver(Deliver&& deliver, bool evenIfEmpty) {
        std::lock_guard<std::mutex> lock(mutex);
        if (text.empty() && !evenIfEmpty) return;
        if (dropped > 0) {
            if (!text.empty() && text.back() != '\n') text += '\n';
            text += "[" + std::to_string(dropped) + (dropped == 1 ? " byte" : " bytes") + " of output dropped]\n";
        }
        deliver(text);
        text.clear();
        dropped = 0;
    }

private:
    std::mutex mutex;
    std::string text;
    std::uint64_t dropped = 0;
};

struct RunOutcome {
    boost::system::error_code drainError;
    boost::system::error_code waitError;
};

// Reads what lies in `pipe` now, and no more: a process that the child
// started may go on writing to it without end. No read of the pipe may be
// under way.
void readWhatIsLeft(boost::asio::readable_pipe& pipe, std::vector<char>& buffer, BoundedOutput& output) {
    int pending = 0;
    if (::ioctl(pipe.native_handle(), FIONREAD, &pending) != 0) return;
    while (pending > 0) {
        const ssize_t count =
            ::read(pipe.native_handle(), buffer.data(), std::min(buffer.size(), static_cast<std::size_t>(pending)));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        output.append(buffer.data(), static_cast<std::size_t>(count));
        pending -= static_cast<int>(count);
    }
}

// Reads both pipes into `output` and waits for the child, running `context`
// on the calling thread. Ends when the child has ended and what lay in the
// pipes at that moment has been read: a process the child started may hold
// the pipes open long after, and its later output is not waited for (our
// read ends close, so it meets a broken pipe if it writes). Also ends at the
// first read error, without waiting for the child, and at the wait limit.
template <typename Child>
RunOutcome drainAndWait(boost::asio::io_context& context, boost::asio::readable_pipe& out,
                        boost::asio::readable_pipe& err, Child& child, BoundedOutput& output) {
    struct Reader {
        explicit Reader(boost::asio::readable_pipe& pipe) : pipe(pipe) {}
        boost::asio::readable_pipe& pipe;
        std::vector<char> buffer = std::vector<char>(kReadSize);
        bool open = true;
    };
    std::array<Reader, 2> readers{Reader{out}, Reader{err}};
    RunOutcome outcome;
    bool exited = false;
    boost::asio::steady_timer limit(context, kWaitLimit);

    auto finish = [](Reader& reader) {
        reader.open = false;
        boost::system::error_code ignored;
        reader.pipe.close(ignored);
    };
    auto stopAll = [&] {
        for (Reader& reader : readers) {
            if (reader.open) finish(reader);
        }
        context.stop();
    };
    // While a pipe is open, exactly one read of it is under way.
    std::function<void(Reader&)> readNext = [&](Reader& reader) {
        reader.pipe.async_read_some(boost::asio::buffer(reader.buffer),
                                    [&](const boost::system::error_code& error, std::size_t count) {
            // A chunk read before its pipe was closed still belongs to the
            // output, in its place.
            if (count > 0) output.append(reader.buffer.data(), count);
            if (!reader.open) return;
            if (error == boost::asio::error::eof) {
                finish(reader);
            } else if (error && error != boost::asio::error::operation_aborted) {
                outcome.drainError = error;
                stopAll();
            } else if (exited) {
                readWhatIsLeft(reader.pipe, reader.buffer, output);
                finish(reader);
            } else {
                readNext(reader);
            }
        });
    };
    for (Reader& reader : readers) readNext(reader);

    // The read under way is cancelled so that its handler, which runs once
    // more either way (with a chunk it had read already, or with nothing),
    // takes what is left, in order after that chunk.
    child.async_wait([&](const boost::system::error_code& error, int) {
        outcome.waitError = error;
        exited = true;
        limit.cancel();
        for (Reader& reader : readers) {
            boost::system::error_code ignored;
            if (reader.open) reader.pipe.cancel(ignored);
        }
    });
    limit.async_wait([&](const boost::system::error_code& error) {
        if (error) return;
        outcome.waitError = boost::system::errc::make_error_code(boost::system::errc::timed_out);
        stopAll();
    });
    context.run();
    return outcome;
}

int32_t exitStatus(int nativeStatus) {
    if (WIFEXITED(nativeStatus)) return WEXITSTATUS(nativeStatus);
    if (WIFSIGNALED(nativeStatus)) return 128 + WTERMSIG(nativeStatus);
    return nativeStatus;
}

}  // namespace

ProcessRunner::ProcessRunner(std::string commandLine, std::string workingDir, OutputCallback onOutput,
                             ExitCallback onExit)
    : commandLine(std::move(commandLine)),
      workingDir(std::move(workingDir)),
      onOutput(std::move(onOutput)),
      onExit(std::move(onExit)) {}

std::vector<std::string> ProcessRunner::splitCommandLine(const std::string& commandLine) {
    return absl::StrSplit(commandLine, ' ');
}

int32_t ProcessRunner::run() {
    const std::vector<std::string> arguments = splitCommandLine(commandLine);
    const std::string program = findProgram(arguments.front());
    if (program.empty()) {
        LOG(ERROR) << "Program not found. Make sure it's available from the PATH.";
        return ENOENT;
    }
    // Checked here so that a missing working folder is not reported as a
    // missing program (both fail in the child with "no such file").
    if (!workingDir.empty() && !isFolder(workingDir)) {
        return logErrorCode(std::make_error_code(std::errc::not_a_directory));
    }

    // The child sees the command line's own first word as its name.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const char** argvData = argv.data();

    boost::asio::io_context context;
    boost::asio::readable_pipe out(context);
    boost::asio::readable_pipe err(context);
    bp::posix::default_launcher launcher;
    boost::system::error_code startError;
    auto start = [&](auto&&... options) {
        return launcher(context.get_executor(), startError, bp::filesystem::path(program), argvData,
                        bp::process_stdio{nullptr, out, err}, options..., ChildSetup{});
    };
    using Child = decltype(start());
    std::optional<Child> child;
    try {
        child.emplace(workingDir.empty() ? start() : start(bp::process_start_dir{workingDir}));
    } catch (const boost::system::system_error& error) {
        startError = error.code();
    }
    if (startError) {
        // Reap a child whose exec failed (it ends by itself) and stop one
        // that started but could not be given a process object (nothing
        // could wait for it or read its output).
        if (launcher.pid > 0) {
            ::kill(launcher.pid, SIGKILL);
            ::waitpid(launcher.pid, nullptr, 0);
        }
        if (startError == boost::system::errc::no_such_file_or_directory) {
            LOG(ERROR) << "Program not found. Make sure it's available from the PATH.";
            return startError.value();
        }
        return logBoostError(startError);
    }

    BoundedOutput output;
    std::future<RunOutcome> ran;
    try {
        ran = std::async(std::launch::async, [&] { return drainAndWait(context, out, err, *child, output); });
    } catch (const std::system_error& error) {
        return logErrorCode(error.code());
    }
    auto deliver = [this](const std::string& text) {
        if (onOutput) onOutput(text);
    };
    while (ran.wait_for(kOutputPeriod) != std::future_status::ready) {
        output.handOver(deliver, true);
    }
    const RunOutcome outcome = ran.get();
    output.handOver(deliver, false);
    if (outcome.drainError) return logBoostError(outcome.drainError);
    if (outcome.waitError) return logBoostError(outcome.waitError);

    // Waited for: the object must not try to stop the child, whose number
    // may already belong to another process.
    const int status = exitStatus(child->native_exit_code());
    child->detach();
    if (onExit) onExit(status);
    return 0;
}

bool runProcessDetached(const std::string& commandLine, const std::string& workingDir,
                        ProcessRunner::OutputCallback onOutput, ProcessRunner::ExitCallback onExit) {
    std::thread([runner = ProcessRunner(commandLine, workingDir, std::move(onOutput), std::move(onExit))]() mutable {
        runner.run();
    }).detach();
    return true;
}

int32_t logErrorCode(const std::error_code& error) {
    LOG(ERROR) << error.message();
    return error.value();
}
