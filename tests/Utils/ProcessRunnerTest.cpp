/*
 * Tests ProcessRunner, which starts a program from a command line and reports what it writes and
 * how it ends through an output callback and an exit callback. The program is looked for beside
 * this test and then along PATH. Start failures are logged once and call neither callback.
 * Standard output and standard error come in one text, handed over about every two seconds and
 * bounded per hand-over. The exit status always comes last. Observed gathers what the callbacks
 * report, shared with them so a detached runner thread can write to it safely. Helpers and
 * BrokenReadEnd set up the cases where a helper process or a failing read is needed.
 */
#include "ProcessRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TempFolder.h"
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using voskmere::test::LogCapture;
using voskmere::test::TempFolder;
using voskmere::test::writeFileBytes;
using Clock = std::chrono::steady_clock;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Compared whole against the single logged line, so any change in the runner's wording must be
// made here too.
const char kNotFound[] = "Program not found. Make sure it's available from the PATH.";

// What a run reported through its callbacks. Shared with the callbacks, so
// that a runner thread never outlives what it writes to.
class Observed : public std::enable_shared_from_this<Observed> {
public:
    // Observed has to be owned by a shared_ptr before outputCallback or exitCallback runs, since
    // shared_from_this() throws std::bad_weak_ptr on an object that no shared_ptr owns.
    static std::shared_ptr<Observed> make() { return std::make_shared<Observed>(); }

    // Each hand-over records its text, its arrival time and its thread. outputAfterExit latches to
    // true once any text comes after exitStatus is set, so tests can check that the exit is
    // reported last.
    ProcessRunner::OutputCallback outputCallback() {
        return [self = shared_from_this()](const std::string& text) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->outputs.push_back(text);
            self->outputTimes.push_back(Clock::now());
            self->outputAfterExit = self->outputAfterExit || self->exitStatus.has_value();
            self->callbackThreads.push_back(std::this_thread::get_id());
        };
    }
    // The status is stored under the lock, and waiters are notified after the lock is released, so
    // a woken waiter does not block straight away on the mutex.
    ProcessRunner::ExitCallback exitCallback() {
        return [self = shared_from_this()](int32_t status) {
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->exitStatus = status;
                self->callbackThreads.push_back(std::this_thread::get_id());
            }
            self->changed.notify_all();
        };
    }
    // Returns false on timeout. The predicate also covers an exit recorded before the wait began,
    // and spurious wakeups.
    bool waitForExit(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return exitStatus.has_value(); });
    }
    // Returns a copy taken under the lock, so the caller can look at it while a runner thread may
    // still be appending.
    std::vector<std::string> outputTexts() {
        std::lock_guard<std::mutex> lock(mutex);
        return outputs;
    }
    // Joins the hand-overs in order; for example {"early\n", "late\n"} becomes "early\nlate\n".
    std::string allOutput() {
        std::string all;
        for (const std::string& text : outputTexts()) all += text;
        return all;
    }

    // Guards every field below it. Tests that read the fields directly take this lock themselves.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> outputs;
    std::vector<Clock::time_point> outputTimes;
    std::vector<std::thread::id> callbackThreads;
    std::optional<int32_t> exitStatus;
    bool outputAfterExit = false;
};

// Runs on the test's thread; the callbacks run there too.
int32_t runHere(const std::shared_ptr<Observed>& observed, const std::string& commandLine,
                const std::string& workingDir = "") {
    return ProcessRunner(commandLine, workingDir, observed->outputCallback(), observed->exitCallback()).run();
}

// Text after the last newline is dropped. For example "a\nb" gives {"a"} and "a\n\n" gives {"a",
// ""}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    return result;
}

// The bracketed arguments that runner-args printed.
std::vector<std::string> argumentsPrinted(const std::string& output) {
    std::vector<std::string> arguments;
    for (const std::string& line : lines(output)) {
        // Only whole lines wrapped in brackets count, so "[]" yields an empty argument while lines
        // such as "cwd=…" or "fds=…" are skipped.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            arguments.push_back(line.substr(1, line.size() - 2));
        }
    }
    return arguments;
}

// The runner-* children are built beside this test's own program; found
// there, the test also runs on its own, from any folder.
std::string besideThisTest(const std::string& program) {
    // /proc/self/exe links to this test program's own file, so the lookup does not depend on the
    // current folder.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program).string();
}

std::string currentFolder() {
    char buffer[4096];
    // getcwd() returns null when the path does not fit the buffer, and this then gives an empty
    // string.
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

struct SplitCase {
    std::string commandLine;
    std::vector<std::string> arguments;
};

// Lets gtest name a failing parameter by its quoted command line.
std::ostream& operator<<(std::ostream& out, const SplitCase& c) { return out << '"' << c.commandLine << '"'; }

class CommandLineSplit : public testing::TestWithParam<SplitCase> {};

}  // namespace

// Only a single space separates arguments. Two spaces give an empty argument between them, a
// leading or trailing space gives an empty first or last argument, quotes do not group, and a tab
// stays inside its argument.
TEST_P(CommandLineSplit, everyBlankSeparatesTwoArguments) {
    EXPECT_EQ(ProcessRunner::splitCommandLine(GetParam().commandLine), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineSplit,
                         testing::Values(SplitCase{"", {""}}, SplitCase{"prog", {"prog"}},
                                         SplitCase{"prog a b", {"prog", "a", "b"}},
                                         SplitCase{"prog  a", {"prog", "", "a"}},
                                         SplitCase{"prog a ", {"prog", "a", ""}},
                                         SplitCase{" prog", {"", "prog"}},
                                         SplitCase{"prog \"a b\"", {"prog", "\"a", "b\""}},
                                         SplitCase{"prog\ta", {"prog\ta"}}));

TEST(ProcessRunner, childReceivesTheSplitArguments) {
    struct Case {
        std::string commandLine;
        std::vector<std::string> arguments;
    };
    // runner-args prints one bracketed line per argument after its program name, so a bare
    // "runner-args" prints none, and the doubled blank shows up as an empty first argument.
    for (const Case& c : {Case{"runner-args  a", {"", "a"}}, Case{"runner-args a ", {"a", ""}},
                          Case{"runner-args", {}}, Case{"runner-args \"x y\"", {"\"x", "y\""}}}) {
        auto observed = Observed::make();
        ASSERT_EQ(runHere(observed, c.commandLine), 0) << c.commandLine;
        EXPECT_EQ(argumentsPrinted(observed->allOutput()), c.arguments) << c.commandLine;
    }
}

TEST(ProcessRunner, programThatCannotBeFoundIsLoggedAndCallsNoCallback) {
    // Each line names nothing that can be run: an unknown name, an empty line, a line whose first
    // (empty) argument precedes the name, a missing folder, and a relative path that does not
    // exist.
    for (const std::string commandLine :
         {"voskmere-no-such-program", "", " runner-args", "/no/such/folder/runner-args", "./voskmere-no-such-program"}) {
        LogCapture log;
        auto observed = Observed::make();

        // run() returns the start error's number here, not a child's exit status.
        EXPECT_EQ(runHere(observed, commandLine), ENOENT) << '"' << commandLine << '"';

        EXPECT_THAT(log.lines(), ElementsAre(kNotFound)) << '"' << commandLine << '"';
        EXPECT_THAT(log.severities(), ElementsAre("ERROR"));
        EXPECT_TRUE(observed->outputTexts().empty());
        EXPECT_FALSE(observed->exitStatus);
    }
}

namespace {

// Records whether an exit handler of this test program ran in another
// process: a child forked by the runner must not run them when its exec
// fails.
char childExitMarker[4096];
pid_t testProcessId;
// atexit handlers run in any process that ends through exit(), including a forked child. Comparing
// process ids keeps the handler silent in the test process and makes it leave the marker file in
// any other process.
void markExitInChild() {
    if (::getpid() != testProcessId) ::close(::open(childExitMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

}  // namespace

TEST(ProcessRunner, otherStartErrorsAreLoggedWithTheirMessage) {
    TempFolder folder;
    const std::string notExecutable = folder.file("not-executable");
    // The script has a valid first line, so only the missing execute bit (mode 0644) makes the
    // start fail.
    writeFileBytes(notExecutable, "#!/bin/sh\n");
    ::chmod(notExecutable.c_str(), 0644);
    // The id and the marker path must be set before atexit registers the handler. The handler
    // stays registered until this test program ends, which is why the path lives in a global
    // buffer.
    testProcessId = ::getpid();
    std::snprintf(childExitMarker, sizeof childExitMarker, "%s", folder.file("exit-handler-ran").c_str());
    std::atexit(markExitInChild);

    struct Case {
        std::string commandLine;
        std::string workingDir;
        int error;
    };
    for (const Case& c : {Case{notExecutable + " a", "", EACCES},
                          Case{"runner-args", folder.file("no-such-folder"), ENOTDIR}}) {
        LogCapture log;
        auto observed = Observed::make();

        EXPECT_EQ(runHere(observed, c.commandLine, c.workingDir), c.error) << c.commandLine;

        EXPECT_THAT(log.lines(), ElementsAre(std::generic_category().message(c.error)));
        EXPECT_THAT(log.severities(), ElementsAre("ERROR"));
        EXPECT_TRUE(observed->outputTexts().empty());
        EXPECT_FALSE(observed->exitStatus);
    }
    // No marker file means that no child whose exec failed ran this program's exit handlers.
    EXPECT_FALSE(std::filesystem::exists(childExitMarker));
}

TEST(ProcessRunner, shortChildGivesOneOutputCallThenItsExitStatus) {
    auto observed = Observed::make();

    // run() returns 0 while the child's own exit code 5 arrives only through the exit callback.
    // Both lines, written well within one period, come in a single hand-over.
    EXPECT_EQ(runHere(observed, "runner-script out:one out:two exit:5"), 0);

    EXPECT_THAT(observed->outputTexts(), ElementsAre("one\ntwo\n"));
    EXPECT_EQ(observed->exitStatus, 5);
    EXPECT_FALSE(observed->outputAfterExit);
}

TEST(ProcessRunner, bothStreamsArriveInOneTextInTheirOrder) {
    auto observed = Observed::make();

    // Writes 150 ms apart on alternating streams still reach the test as one text, in the order
    // they were written.
    EXPECT_EQ(runHere(observed, "runner-script out:A sleep:150 err:B sleep:150 out:C sleep:150 err:D"), 0);

    EXPECT_THAT(observed->outputTexts(), ElementsAre("A\nB\nC\nD\n"));
    EXPECT_EQ(observed->exitStatus, 0);
}

TEST(ProcessRunner, silentChildGetsAnEmptyOutputCallEveryTwoSeconds) {
    auto observed = Observed::make();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(runProcessDetached("runner-script sleep:7000", "", observed->outputCallback(),
                                   observed->exitCallback()));

    ASSERT_TRUE(observed->waitForExit());
    const auto lived = std::chrono::steady_clock::now() - started;
    std::lock_guard<std::mutex> lock(observed->mutex);
    // Three periods pass in 7 s; a loaded machine may stretch the child's
    // life past 8 s and so add a period, never take one away.
    EXPECT_GE(observed->outputs.size(), 3u);
    // Hand-overs come at most once per two seconds, so a child that lived 7.4 s allows at most 3
    // of them.
    EXPECT_LE(observed->outputs.size(), static_cast<size_t>(lived / std::chrono::milliseconds(2000)));
    EXPECT_THAT(observed->outputs, Each(""));
    // Allows 100 ms of slack below the two-second period between consecutive hand-overs.
    for (size_t i = 1; i < observed->outputTimes.size(); ++i) {
        EXPECT_GE(observed->outputTimes[i] - observed->outputTimes[i - 1], std::chrono::milliseconds(1900));
    }
    EXPECT_EQ(observed->exitStatus, 0);
    EXPECT_FALSE(observed->outputAfterExit);
}

TEST(ProcessRunner, eachOutputCallCarriesOnlyWhatIsNew) {
    auto observed = Observed::make();

    // The 3 s pause crosses a period boundary, so "late" comes in a later hand-over and "early" is
    // not handed over again.
    EXPECT_EQ(runHere(observed, "runner-script out:early sleep:3000 out:late"), 0);

    EXPECT_THAT(observed->outputTexts(), ElementsAre("early\n", "late\n"));
}

TEST(ProcessRunner, emptyCallbacksAreSkipped) {
    LogCapture log;
    // Empty std::function callbacks are not called, and neither the waiting run nor the detached
    // one logs anything about them.
    EXPECT_EQ(ProcessRunner("runner-script out:x exit:3", "", {}, {}).run(), 0);

    auto observed = Observed::make();
    ASSERT_TRUE(runProcessDetached("runner-script out:x exit:4", "", {}, observed->exitCallback()));
    ASSERT_TRUE(observed->waitForExit());
    EXPECT_EQ(observed->exitStatus, 4);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ProcessRunner, runProcessDetachedReturnsAtOnceAndCallsBackOnAnotherThread) {
    auto observed = Observed::make();

    const auto before = Clock::now();
    ASSERT_TRUE(runProcessDetached("runner-script out:x sleep:2500", "", observed->outputCallback(),
                                   observed->exitCallback()));
    // The detached start returns within 500 ms although the child lives 2.5 s. Both callbacks then
    // run on one thread that is not the test's.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_FALSE(observed->exitStatus.has_value());

    ASSERT_TRUE(observed->waitForExit());
    std::lock_guard<std::mutex> lock(observed->mutex);
    EXPECT_THAT(observed->outputs, ElementsAre("x\n"));
    ASSERT_EQ(observed->callbackThreads.size(), 2u);
    EXPECT_NE(observed->callbackThreads[0], std::this_thread::get_id());
    EXPECT_EQ(observed->callbackThreads[0], observed->callbackThreads[1]);
}

TEST(ProcessRunner, childStartsInTheWorkingFolderOrInOurs) {
    TempFolder folder;
    for (const std::string& workingDir : {folder.path(), std::string()}) {
        auto observed = Observed::make();
        ASSERT_EQ(runHere(observed, "runner-args", workingDir), 0);
        // With an empty working folder the child inherits this process's current folder.
        EXPECT_THAT(lines(observed->allOutput()),
                    testing::Contains("cwd=" + (workingDir.empty() ? currentFolder() : workingDir)));
    }
}

TEST(ProcessRunner, childGetsOnlyTheStandardStreams) {
    // Left inheritable on purpose: the child still reports only descriptors 0, 1 and 2.
    const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    auto observed = Observed::make();

    ASSERT_EQ(runHere(observed, "runner-args"), 0);

    EXPECT_THAT(lines(observed->allOutput()), testing::Contains("fds=0,1,2"));
    ::close(leaky);
}

// Beside the running program first (the test programs live in bin/ with the
// runner-* children), then along PATH.
TEST(ProcessRunner, programIsLookedForBesideUsThenAlongPath) {
    TempFolder onPath;
    // The name is found only through PATH, so its output proves the PATH lookup.
    ASSERT_EQ(::symlink(besideThisTest("runner-args").c_str(), onPath.file("voskmere-path-probe").c_str()), 0);
    // A "runner-script" on PATH that is really runner-args. The output "beside" proves that the
    // copy next to this test is taken first.
    ASSERT_EQ(::symlink(besideThisTest("runner-args").c_str(), onPath.file("runner-script").c_str()), 0);
    // PATH is restored before the expectations run, so a failing expectation cannot leave the
    // changed PATH to later tests.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (onPath.path() + ":" + oldPath).c_str(), 1);

    auto fromPath = Observed::make();
    EXPECT_EQ(runHere(fromPath, "voskmere-path-probe a"), 0);
    auto besideUs = Observed::make();
    EXPECT_EQ(runHere(besideUs, "runner-script out:beside"), 0);

    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(argumentsPrinted(fromPath->allOutput()), std::vector<std::string>{"a"});
    EXPECT_EQ(besideUs->allOutput(), "beside\n");
}

TEST(ProcessRunner, logErrorCodeLogsTheMessageAndReturnsTheValue) {
    LogCapture log;

    // The returned value is the error code's value, here ETIMEDOUT, and its generic message is
    // logged once at ERROR.
    EXPECT_EQ(logErrorCode(std::make_error_code(std::errc::timed_out)), ETIMEDOUT);

    EXPECT_THAT(log.lines(), ElementsAre(std::generic_category().message(ETIMEDOUT)));
    EXPECT_THAT(log.severities(), ElementsAre("ERROR"));
}

TEST(ProcessRunner, childEndedBySignalReportsOneHundredTwentyEightPlusTheSignal) {
    for (const int signal : {SIGKILL, SIGTERM}) {
        auto observed = Observed::make();

        EXPECT_EQ(runHere(observed, "runner-script out:x signal:" + std::to_string(signal)), 0);

        // For example SIGKILL (9) gives 137 and SIGTERM (15) gives 143. Output written before the
        // signal is still handed over.
        EXPECT_EQ(observed->exitStatus, 128 + signal) << "signal " << signal;
        EXPECT_THAT(observed->outputTexts(), ElementsAre("x\n"));
    }
}

namespace {

std::string dropMarker(size_t dropped) {
    // For example dropMarker(1) is "\n[1 byte of output dropped]\n" and dropMarker(5) ends "5
    // bytes of output dropped]\n". It follows the kept bytes, so a clipped hand-over is longer
    // than kOutputLimit by the marker's length.
    return "\n[" + std::to_string(dropped) + (dropped == 1 ? " byte" : " bytes") + " of output dropped]\n";
}

std::string xs(size_t count) { return std::string(count, 'x'); }

}  // namespace

// A child writing faster than the hand-overs drain must not fill our memory:
// each hand-over keeps the head of its period, up to the bound, and says how
// much of the rest is gone.
TEST(ProcessRunner, eachHandOverKeepsAtMostTheBoundAndCountsTheRest) {
    constexpr size_t kLimit = ProcessRunner::kOutputLimit;
    struct Case {
        std::string commandLine;
        std::vector<std::string> outputs;
    };
    // In the third case "head\n" takes 5 of the kLimit bytes, so kLimit - 5 'x's fit and 5 are
    // dropped. In the last case the 2.3 s pause splits the writes into two hand-overs, each
    // dropping only its own excess, such as 3000000 - kLimit.
    const Case cases[] = {
        {"runner-script bulk:" + std::to_string(kLimit), {xs(kLimit)}},
        {"runner-script bulk:" + std::to_string(kLimit + 1), {xs(kLimit) + dropMarker(1)}},
        {"runner-script out:head bulk:" + std::to_string(kLimit), {"head\n" + xs(kLimit - 5) + dropMarker(5)}},
        // Two periods: the count starts again at each hand-over.
        {"runner-script bulk:3000000 sleep:2300 bulk:1500000",
         {xs(kLimit) + dropMarker(3000000 - kLimit), xs(kLimit) + dropMarker(1500000 - kLimit)}},
    };
    for (const Case& c : cases) {
        auto observed = Observed::make();

        EXPECT_EQ(runHere(observed, c.commandLine), 0) << c.commandLine;

        const std::vector<std::string> outputs = observed->outputTexts();
        EXPECT_EQ(outputs.size(), c.outputs.size()) << c.commandLine;
        for (size_t i = 0; i < std::min(outputs.size(), c.outputs.size()); ++i) {
            // Compared by size first: a failure must not print megabytes.
            EXPECT_EQ(outputs[i].size(), c.outputs[i].size()) << c.commandLine << ", hand-over " << i;
            // Compared with EXPECT_TRUE so that a mismatch prints only the last 40 characters
            // instead of the whole text.
            EXPECT_TRUE(outputs[i] == c.outputs[i]) << c.commandLine << ", hand-over " << i << " ends with \""
                                                    << outputs[i].substr(outputs[i].size() - std::min<size_t>(
                                                                             outputs[i].size(), 40)) << '"';
        }
        EXPECT_EQ(observed->exitStatus, 0) << c.commandLine;
    }
}

namespace {

// The process ids that runner-script wrote after `prefix`.
std::vector<pid_t> idsAfter(const std::string& output, const std::string& prefix) {
    std::vector<pid_t> ids;
    for (const std::string& line : lines(output)) {
        // A line such as "spawned:1234" gives 1234. std::stoi throws if the text after the prefix
        // is not a number.
        if (line.rfind(prefix, 0) == 0) ids.push_back(std::stoi(line.substr(prefix.size())));
    }
    return ids;
}

// Ends the helpers that the children started, also when a test fails.
class Helpers {
public:
    ~Helpers() {
        for (const pid_t pid : pids) {
            // The pid > 0 check matters because kill() with 0 or -1 would signal this process
            // group or every process it may signal.
            if (pid > 0) ::kill(pid, SIGKILL);
        }
    }
    void addFrom(const std::string& output) {
        for (const pid_t pid : idsAfter(output, "spawned:")) pids.push_back(pid);
    }

private:
    std::vector<pid_t> pids;
};

}  // namespace

// The child starts a helper that keeps its standard output and standard
// error open for ten minutes, writes more than a pipe holds and ends: its
// exit and everything it wrote arrive at once, not when the helper ends.
TEST(ProcessRunner, exitIsReportedWhenTheChildEndsThoughItsHelperHoldsTheOutput) {
    Helpers helpers;
    for (int run = 0; run < 3; ++run) {
        auto observed = Observed::make();
        const auto before = Clock::now();
        ASSERT_TRUE(runProcessDetached("runner-script out:before spawn:600000 bulk:200000 exit:3", "",
                                       observed->outputCallback(), observed->exitCallback()));

        const bool ended = observed->waitForExit(std::chrono::seconds(30));
        const std::string output = observed->allOutput();
        // Recorded before the ASSERT below, so the helper is still killed when the wait timed out.
        helpers.addFrom(output);
        ASSERT_TRUE(ended);
        // Far short of the helper's ten minutes: the exit must not wait for the helper to close
        // the inherited streams.
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
        EXPECT_EQ(observed->exitStatus, 3);
        const std::vector<pid_t> spawned = idsAfter(output, "spawned:");
        ASSERT_EQ(spawned.size(), 1u);
        // The whole output must be present, including the 200000 bytes that do not fit in a pipe.
        // This shows that draining finishes once the child has ended.
        const std::string expected = "before\nspawned:" + std::to_string(spawned.front()) + "\n" + xs(200000);
        EXPECT_EQ(output.size(), expected.size());
        EXPECT_TRUE(output == expected);
        EXPECT_FALSE(observed->outputAfterExit);
    }
}

namespace {

std::string linkOf(const std::string& path) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    // readlink() does not add a terminating NUL, so the returned length bounds the text. Failure
    // or an empty result gives "".
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Makes our read end of a child's standard output fail from now on: its
// descriptor number is given a folder, which read() refuses with EISDIR. A
// duplicate keeps the pipe itself open, so that the runner still wakes when
// the child writes to it, and then reads the folder.
class BrokenReadEnd {
public:
    // Finds the descriptor in this process whose /proc link matches the child's standard output,
    // such as the same pipe:[inode]. If several match, the last one found is used.
    explicit BrokenReadEnd(pid_t child) {
        const std::string pipe = linkOf("/proc/" + std::to_string(child) + "/fd/1");
        DIR* dir = ::opendir("/proc/self/fd");
        // On any failure ok() stays false, which the test asserts on.
        if (pipe.empty() || !dir) return;
        int readEnd = -1;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.' && linkOf(std::string("/proc/self/fd/") + entry->d_name) == pipe) {
                readEnd = std::stoi(entry->d_name);
            }
        }
        ::closedir(dir);
        const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (readEnd >= 0 && folder >= 0) {
            // The copy keeps the pipe open at a number of 3 or more, away from the standard
            // streams.
            kept = ::fcntl(readEnd, F_DUPFD_CLOEXEC, 3);
            // dup3 swaps the folder in at the read end's number in one step, so the runner's
            // descriptor never becomes invalid in between.
            broken = kept >= 0 && ::dup3(folder, readEnd, O_CLOEXEC) == readEnd;
        }
        if (folder >= 0) ::close(folder);
    }
    ~BrokenReadEnd() {
        // Only the kept copy is closed. The number that now holds the folder stays with the
        // runner.
        if (kept >= 0) ::close(kept);
    }
    // A second copy would close the kept descriptor twice.
    BrokenReadEnd(const BrokenReadEnd&) = delete;
    BrokenReadEnd& operator=(const BrokenReadEnd&) = delete;

    bool ok() const { return broken; }

private:
    int kept = -1;
    bool broken = false;
};

}  // namespace

// The standard output breaks at the first hand-over; what standard error
// brings before the next write to standard output is the rest.
TEST(ProcessRunner, failedDrainIsLoggedHandsOverTheRestAndReportsNoExit) {
    LogCapture log;
    std::vector<std::string> outputs;
    std::optional<BrokenReadEnd> broken;
    std::optional<int32_t> status;
    auto onOutput = [&](const std::string& text) {
        outputs.push_back(text);
        const std::vector<pid_t> child = idsAfter(text, "pid:");
        // Runs on the runner's thread during the first hand-over that carries the child's "pid:"
        // line, and only once.
        if (!broken && !child.empty()) broken.emplace(child.front());
    };
    const auto before = Clock::now();

    // The 2.3 s pause puts "rest" into the next hand-over. The later write to standard output
    // wakes the runner, whose read of the folder then fails with EISDIR.
    const int32_t result =
        ProcessRunner("runner-script pid sleep:2300 err:rest sleep:300 out:unread sleep:30000", "", onOutput,
                      [&](int32_t exitStatus) { status = exitStatus; })
            .run();

    ASSERT_TRUE(broken && broken->ok());
    // run() returns the failed read's error, well before the child's 30 s sleep would have ended,
    // and the exit callback is never called.
    EXPECT_EQ(result, EISDIR);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(20));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_THAT(outputs[0], HasSubstr("pid:"));
    EXPECT_EQ(outputs[1], "rest\n");
    EXPECT_FALSE(status);
    EXPECT_THAT(log.lines(), ElementsAre(std::generic_category().message(EISDIR)));
    EXPECT_THAT(log.severities(), ElementsAre("ERROR"));
}
