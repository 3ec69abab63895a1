// A display that cannot serve its pipe: a pipe folder that is refused (a
// folder others may read, another user's folder, a symbolic link, under
// $VOSKMERE_PIPE_DIR or $XDG_RUNTIME_DIR), a name that is no pipe path, a
// name too long for the folder. No main tool could ever connect, so the
// display says why on standard error, in one line, and ends at once with
// code 2 instead of waiting for a "CONNECT" for ever.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogServer.h"
#include "LogText.h"
#include "PeerRun.h"
#include "PipePaths.h"
#include "ProcessOutput.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"

using namespace voskmere::e2e;
using voskmere::test::ChildProcess;
using voskmere::test::ScopedEnvironment;
using voskmere::test::TempFolder;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPipeNotServed = 2;
// What the display takes from its start to its end, at most, when its pipe
// cannot be served: the start-up of the toolkit and the bounded end.
#ifdef VOSKMERE_E2E_SMALL
// Several times slower under a sanitizer.
constexpr auto kQuickEnd = 3s;
#else
constexpr auto kQuickEnd = 1s;
#endif
// Only keeps a display that waits for ever from holding the test.
constexpr auto kPatience = 10s;

const std::string kDisplayPipe = pipePath("display", "");
const std::string kToolPipe = pipePath("tool", "");

// The pipe folder a case gives the display, through the environment.
struct PipeFolder {
    const char* variable;
    std::string value;
    // What the display calls the folder.
    std::string folder;
};

struct Unservable {
    const char* name;
    // Makes the case's pipe folder under `base`, beside the private folder
    // `good` that a link may lead to. Nothing: the test's own folder.
    // False where it cannot be made (only root hands a folder to another
    // user).
    std::function<bool(const std::string& base, const std::string& good, std::optional<PipeFolder>& made)> make;
    std::vector<std::string> pipeOptions;
    // The pipe that cannot be served, and what the line says after it.
    std::string pipe;
    std::function<std::string(const std::optional<PipeFolder>& made)> reason;
    // Started before the display; it serves in the test's own folder.
    bool logServer = false;
};

std::function<bool(const std::string&, const std::string&, std::optional<PipeFolder>&)> folderAt(
    mode_t mode, const std::string& name = "pipes") {
    return [mode, name](const std::string& base, const std::string&, std::optional<PipeFolder>& made) {
        const std::string folder = base + "/" + name;
        made = PipeFolder{"VOSKMERE_PIPE_DIR", folder, folder};
        return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), mode) == 0;
    };
}

bool testsOwnFolder(const std::string&, const std::string&, std::optional<PipeFolder>&) { return true; }

std::function<std::string(const std::optional<PipeFolder>&)> folderReason(const char* words) {
    return [words](const std::optional<PipeFolder>& made) { return "the pipe folder " + made->folder + words; };
}

std::string notAPipePath(const std::optional<PipeFolder>&) { return "it is not a pipe path such as \\\\.\\pipe\\NAME"; }

std::vector<Unservable> unservableCases() {
    const std::vector<std::string> bothPipes{"-c", kDisplayPipe, "-C", kToolPipe};
    return {
        {"folderAtMode0755", folderAt(0755), bothPipes, kDisplayPipe, folderReason(" has mode 0755, not 0700")},
        {"anotherUsersFolder",
         [](const std::string& base, const std::string&, std::optional<PipeFolder>& made) {
             const std::string folder = base + "/pipes";
             made = PipeFolder{"VOSKMERE_PIPE_DIR", folder, folder};
             return ::geteuid() == 0 && ::mkdir(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), 65534, 65534) == 0;
         },
         bothPipes, kDisplayPipe,
         [](const std::optional<PipeFolder>& made) {
             return "the pipe folder " + made->folder + " belongs to user 65534, not to user " +
                    std::to_string(::geteuid());
         }},
        {"symbolicLink",
         [](const std::string& base, const std::string& good, std::optional<PipeFolder>& made) {
             const std::string folder = base + "/pipes";
             made = PipeFolder{"VOSKMERE_PIPE_DIR", folder, folder};
             return ::symlink(good.c_str(), folder.c_str()) == 0;
         },
         bothPipes, kDisplayPipe, folderReason(" is a symbolic link")},
        {"runtimeFolderAtMode0755",
         [](const std::string& base, const std::string&, std::optional<PipeFolder>& made) {
             const std::string runtime = base + "/runtime";
             made = PipeFolder{"XDG_RUNTIME_DIR", runtime, runtime + "/voskmere"};
             return ::mkdir(runtime.c_str(), 0700) == 0 && ::mkdir(made->folder.c_str(), 0700) == 0 &&
                    ::chmod(made->folder.c_str(), 0755) == 0;
         },
         bothPipes, kDisplayPipe, folderReason(" has mode 0755, not 0700")},
        // The folder's name and the pipe's are outside text: the line stays
        // one line.
        {"folderWithALineBreakAtMode0755", folderAt(0755, "pipes\nthe end"), bothPipes, kDisplayPipe,
         folderReason(" has mode 0755, not 0700")},
        {"invalidName", testsOwnFolder, {"-c", "display", "-C", kToolPipe}, "display", notAPipePath},
        {"invalidNameWithALineBreakAndALogServer", testsOwnFolder, {"-c", "display\nthe end", "-C", kToolPipe},
         "display\nthe end", notAPipePath, true},
        {"invalidNameWithALogServer", testsOwnFolder, {"-c", "display", "-C", kToolPipe}, "display", notAPipePath,
         true},
        // The local pipe keeps its default name, which is no pipe path.
        {"onlyTheMainToolsPipeWithALogServer", testsOwnFolder, {"--ChannelNameRemote", kToolPipe},
         "channelNameDisplay", notAPipePath, true},
    };
}

class UnservablePipeTest : public ::testing::TestWithParam<Unservable> {};

TEST_P(UnservablePipeTest, displaySaysWhyOnStandardErrorAndEndsAtOnce) {
    const Unservable& unservable = GetParam();
    const TempFolder temp;
    const std::string good = temp.file("good");
    ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
    std::optional<PipeFolder> made;
    if (!unservable.make(temp.path(), good, made)) {
        ASSERT_NE(::geteuid(), 0u) << "cannot make the pipe folder";
        GTEST_SKIP() << "only root hands a folder to another user";
    }
    std::unique_ptr<LogServer> log;
    if (unservable.logServer) log = std::make_unique<LogServer>();
    std::optional<ScopedEnvironment> variable;
    std::optional<ScopedEnvironment> pipeFolder;
    if (made) {
        variable.emplace(made->variable, made->value);
        if (std::string(made->variable) != "VOSKMERE_PIPE_DIR") pipeFolder.emplace("VOSKMERE_PIPE_DIR", std::nullopt);
    }

    std::vector<std::string> arguments = unservable.pipeOptions;
    arguments.push_back("initcrypt");
    const auto started = Clock::now();
    ChildProcess display(voskmere::test::binPath("VoskmereDisplay"), arguments);
    ASSERT_EQ(display.wait(kPatience), kPipeNotServed) << display.errorOutput();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    EXPECT_LT(took, kQuickEnd) << took.count() << " ms";

    const std::string line = "UIManager : cannot serve the pipe " + printableForLog(unservable.pipe) + ": " +
                             printableForLog(unservable.reason(made));
    const std::vector<std::string> errorLines = voskmere::test::outputLines(display.errorOutput());
    EXPECT_EQ(std::count(errorLines.begin(), errorLines.end(), line), 1) << display.errorOutput();
    EXPECT_EQ(std::count_if(errorLines.begin(), errorLines.end(),
                            [](const std::string& text) { return text.find("cannot serve") != std::string::npos; }),
              1)
        << display.errorOutput();
    if (log) {
        EXPECT_TRUE(log->waitForText(line, 5s));
    }
    // Nothing was made through a link, nor in a folder that was refused.
    EXPECT_TRUE(std::filesystem::is_empty(good));
    if (made) {
        EXPECT_TRUE(std::filesystem::is_empty(made->folder));
    }
}

INSTANTIATE_TEST_SUITE_P(Pipes, UnservablePipeTest, ::testing::ValuesIn(unservableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The main tool serves "<id>_local" and starts the display to serve
// "<id>_remote", one byte longer: in a folder whose path leaves room for the
// one but not for the other, only the display cannot serve its pipe. The
// main tool sees the display end, with code 2, and the display's line
// reaches the standard error that both share.
TEST(UnservablePipeRoadTest, theMainToolSeesTheDisplayEndWhenOnlyTheDisplaysPipeDoesNotFit) {
    const TempFolder temp;
    // 107 bytes fit a socket address: the folder, a slash, 36 characters of
    // identifier and "_local".
    constexpr size_t kFolderLength = 107 - 1 - 36 - std::char_traits<char>::length("_local");
    ASSERT_LT(temp.path().size() + 1, kFolderLength);
    const std::string folder = temp.path() + "/" + std::string(kFolderLength - temp.path().size() - 1, 'p');
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const ScopedEnvironment pipeFolder("VOSKMERE_PIPE_DIR", folder);

    PeerRun run({"initcrypt"});
    run.endScenario();
    const auto end = run.waitForEnd(kPatience);
    EXPECT_EQ(exitOf(end), "code 2") << run.errorOutput();
    EXPECT_FALSE(run.waitForConnected(0s));
    const std::string errors = run.errorOutput();
    EXPECT_NE(errors.find("UIManager : cannot serve the pipe " + printableForLog(kPipePrefix)), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("_remote: its socket path in the pipe folder " + folder + " would be too long\n"),
              std::string::npos)
        << errors;
}

}  // namespace
