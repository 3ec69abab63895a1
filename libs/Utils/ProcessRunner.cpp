// Asio brackets every handler call in a fenced block (std_fenced_block,
// std::atomic_thread_fence), which GCC's thread sanitizer does not model and
// warns about at every instantiation. Each io_context here is run by one
// thread at a time (the drain thread, then the runner thread after the
// drain's future has delivered), so our use does not rest on those fences.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bp = boost::process::v2;

namespace {

constexpr std::chrono::seconds kOutputPeriod{2};
constexpr std::chrono::milliseconds kWaitLimit{100000000};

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

// Reads both pipes until both are closed, appending every chunk to `output`
// under `mutex` as it arrives. Runs `context` on the calling thread.
boost::system::error_code drainBoth(boost::asio::io_context& context, boost::asio::readable_pipe& out,
                                    boost::asio::readable_pipe& err, std::string& output, std::mutex& mutex) {
    struct Reader {
        boost::asio::readable_pipe& pipe;
        std::array<char, 4096> buffer{};
    };
    std::array<Reader, 2> readers{Reader{out}, Reader{err}};
    boost::system::error_code failure;

    std::function<void(Reader&)> readNext = [&](Reader& reader) {
        reader.pipe.async_read_some(boost::asio::buffer(reader.buffer),
                                    [&](const boost::system::error_code& error, std::size_t count) {
            if (count > 0) {
                std::lock_guard<std::mutex> lock(mutex);
                output.append(reader.buffer.data(), count);
            }
            if (!error) {
                readNext(reader);
            } else if (error != boost::asio::error::eof && !failure) {
                failure = error;
                boost::system::error_code ignored;
                for (Reader& each : readers) each.pipe.close(ignored);
            }
        });
    };
    for (Reader& reader : readers) readNext(reader);
    context.run();
    return failure;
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

    std::string output;
    std::mutex outputMutex;
    std::future<boost::system::error_code> drained;
    try {
        drained = std::async(std::launch::async, [&] { return drainBoth(context, out, err, output, outputMutex); });
    } catch (const std::system_error& error) {
        return logErrorCode(error.code());
    }
    // A slow onOutput holds the lock and so slows the draining down.
    while (drained.wait_for(kOutputPeriod) != std::future_status::ready) {
        std::lock_guard<std::mutex> lock(outputMutex);
        if (onOutput) onOutput(output);
        output.clear();
    }
    const boost::system::error_code drainError = drained.get();
    if (!output.empty() && onOutput) onOutput(output);
    if (drainError) return logBoostError(drainError);

    boost::system::error_code waitError;
    boost::asio::steady_timer limit(context, kWaitLimit);
    child->async_wait([&](const boost::system::error_code& error, int) {
        waitError = error;
        limit.cancel();
    });
    limit.async_wait([&](const boost::system::error_code& error) {
        if (error) return;
        waitError = boost::system::errc::make_error_code(boost::system::errc::timed_out);
        context.stop();
    });
    context.restart();
    context.run();
    if (waitError) return logBoostError(waitError);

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
