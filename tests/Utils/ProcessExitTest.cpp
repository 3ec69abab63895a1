#include "ProcessExit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "NamedPipeHandle.h"
#include "NamedPipePath_posix.h"
#include "NamedPipeServer.h"
#include "PipePaths.h"
#include "TempFolder.h"
#include "ChildProcess.h"

namespace {

using voskmere::test::binPath;
using voskmere::test::readFileBytes;
using voskmere::test::TempFolder;
using voskmere::test::ChildProcess;

// The glog log file that the probe wrote, by its name's start.
std::string logFileText(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("probe-info.", 0) == 0) {
            return readFileBytes(entry.path()).value_or("");
        }
    }
    return "<no log file>";
}

// A reader thread ends the process while the main thread is still busy:
// what must last is saved and flushed, and nothing else of the exit
// processing runs, since it would tear down objects the other threads use.
TEST(ExitProcess, SavesTheSettingsAndFlushesTheLogThenEndsWithTheCodeAndNothingElse) {
    TempFolder config, logs;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

    ChildProcess probe(binPath("process-exit-probe"), {logs.path(), "7"});
    EXPECT_EQ(probe.wait(), 7);

    const std::string output = probe.output();
    EXPECT_EQ(output, "buffered words\n");
    EXPECT_EQ(readFileBytes(config.file("Voskmere.ini")), "[General]\r\nSProbe = 1\r\n");
    EXPECT_NE(logFileText(logs.path()).find("last words"), std::string::npos) << logFileText(logs.path());
}

struct HeldCase {
    const char* name;
    std::vector<std::string> words;
    // glog's files are flushed; not while a thread is stuck inside glog.
    bool glogFlushed;
};

class ExitWhileHeld : public testing::TestWithParam<HeldCase> {};

// Another thread holds what the end would wait for: the end gives it up
// after a short while, still saves, and ends with the first caller's code.
//  - A thread blocked in a write to standard output holds the stream's lock.
//  - A thread stuck inside glog, writing to a full standard error, holds
//    glog's lock, which the flush of glog's files takes too.
//  - The first caller is past the settings save and held up in the flush of
//    a stream that a second caller holds: the second must wait for the
//    first, not end the process with its own code under it.
TEST_P(ExitWhileHeld, EndsSavedWithTheFirstCallersCode) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own _exit() flushes the standard streams without a limit";
#endif
    const HeldCase& c = GetParam();
    TempFolder config, logs;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    std::vector<std::string> arguments{logs.path(), "7"};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());

    ChildProcess probe(binPath("process-exit-probe"), arguments);
    EXPECT_EQ(probe.wait(std::chrono::seconds(20)), 7);
    EXPECT_EQ(readFileBytes(config.file("Voskmere.ini")), "[General]\r\nSProbe = 1\r\n");
    if (c.glogFlushed) {
        EXPECT_NE(logFileText(logs.path()).find("last words"), std::string::npos) << logFileText(logs.path());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ExitWhileHeld,
    testing::Values(HeldCase{"AnotherThreadHoldsStandardOutput", {"hold-stdout"}, true},
                    HeldCase{"AnotherThreadIsStuckInsideGlog", {"hold-glog"}, false},
                    HeldCase{"ASecondCallerWaitsForTheFirst", {"hold-stdout", "second-caller"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The name's lock file, in the pipe folder's lock sub-folder.
std::string lockFileOf(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator(NamedPipePath::folder())) {
        if (entry.is_directory() && entry.path().filename().string().rfind(".voskmere-pipe-locks", 0) == 0) {
            return (entry.path() / name).string();
        }
    }
    return {};
}

// A process that ends through exitProcess() or by returning from main
// removes the socket and lock files of the names it serves, and only those:
// another process's live server keeps its files and its clients.
class ServedNamesAtTheEnd : public testing::TestWithParam<const char*> {};

TEST_P(ServedNamesAtTheEnd, AreRemovedAndNoOtherServersAre) {
    TempFolder config, logs;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    NamedPipeServer other(pipePath("other-server", ""), 10);
    int error = 0;
    ASSERT_EQ(other.createInstance(error), NamedPipeServer::Result::Ready) << error;

    std::vector<std::string> arguments{logs.path(), "5", "serve", "probe-served"};
    if (std::string(GetParam()) == "return") arguments.push_back("return");
    ChildProcess probe(binPath("process-exit-probe"), arguments);
    // Printed once the probe has seen both of its files.
    EXPECT_TRUE(probe.waitForOutput("serving\n"));
    EXPECT_EQ(probe.wait(), 5);

    EXPECT_FALSE(exists(NamedPipePath::folder() + "/probe-served"));
    EXPECT_FALSE(exists(lockFileOf("probe-served")));
    EXPECT_TRUE(exists(NamedPipePath::folder() + "/other-server"));
    EXPECT_TRUE(exists(lockFileOf("other-server")));
    NamedPipeHandle client;
    EXPECT_EQ(NamedPipeHandle::open(pipePath("other-server", ""), 2000, client, error),
              NamedPipeHandle::OpenResult::Opened);
}

INSTANTIATE_TEST_SUITE_P(Ends, ServedNamesAtTheEnd, testing::Values("exitProcess", "return"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
