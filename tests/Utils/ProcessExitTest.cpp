#include "ProcessExit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileDescriptor.h"
#include "NamedPipeHandle.h"
#include "NamedPipePath_posix.h"
#include "NamedPipeServer.h"
#include "PipePaths.h"
#include "PollUntil.h"
#include "TempFolder.h"
#include "ChildProcess.h"

namespace {

using voskmere::test::binPath;
using voskmere::test::pollUntil;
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

// The settings file as the probe finds it.
enum class SettingsAtTheEnd {
    Free,
    // Mode 0444: the save leaves it and logs a WARNING.
    ReadOnly,
    // The test holds its lock: the save waits its whole patience (2 s), then
    // leaves it and logs a WARNING.
    LockedElsewhere,
};

struct HeldCase {
    const char* name;
    std::vector<std::string> words;
    SettingsAtTheEnd settings;
    // The probe's value reaches the settings file.
    bool saved;
    // A text glog's file must hold; none while a thread is stuck inside glog.
    const char* logged;
};

constexpr char kSettingsBefore[] = "[General]\r\nSKept = 1\r\n";
constexpr char kSettingsSaved[] = "[General]\r\nSKept = 1\r\nSProbe = 1\r\n";

class ExitWhileHeld : public testing::TestWithParam<HeldCase> {};

// Another thread holds what the end would wait for: the end gives it up
// after a short while, or the end's deadline ends the process, and the code
// is the first caller's.
//  - A thread blocked in a write to standard output holds the stream's lock.
//  - A thread stuck inside glog, writing to a full standard error, holds
//    glog's lock, which the flush of glog's files takes too, and so does
//    every line logged on the way to the end: the caller's last words, and
//    the save's WARNING (which only the deadline gets past).
//  - The first caller is past the settings save and held up in the flush of
//    a stream that a second caller holds: the second must wait for the
//    first, not end the process with its own code under it.
//  - Nothing is stuck, but the end is slow: the settings lock is held by
//    another process for longer than the save waits. The deadline must
//    leave such an end whole, its WARNING flushed.
//  - The disk hangs in the settings save, with the new file written but not
//    yet in place, or once in place: the deadline ends the save, and no
//    temporary file is left beside the settings, nor is the file in place
//    taken away.
// Whatever happens, the settings folder holds nothing but the file and its
// lock file afterwards.
TEST_P(ExitWhileHeld, EndsInTimeWithTheFirstCallersCode) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own _exit() flushes the standard streams without a limit";
#endif
    const HeldCase& c = GetParam();
    TempFolder config, logs;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const std::string settingsFile = config.file("Voskmere.ini");
    voskmere::test::writeFileBytes(settingsFile, kSettingsBefore);
    if (c.settings == SettingsAtTheEnd::ReadOnly) {
        ASSERT_EQ(::chmod(settingsFile.c_str(), 0444), 0);
    }
    FileDescriptor lock;
    if (c.settings == SettingsAtTheEnd::LockedElsewhere) {
        lock = FileDescriptor(::open((settingsFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(lock);
        ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    }
    std::vector<std::string> arguments{logs.path(), "7"};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());

    ChildProcess probe(binPath("process-exit-probe"), arguments);
    // Well past the deadline, short of hiding an end that never comes.
    EXPECT_EQ(probe.wait(std::chrono::seconds(10)), 7);
    EXPECT_EQ(readFileBytes(settingsFile), c.saved ? kSettingsSaved : kSettingsBefore);
    if (c.logged) {
        EXPECT_NE(logFileText(logs.path()).find(c.logged), std::string::npos) << logFileText(logs.path());
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(config.path())) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"Voskmere.ini", "Voskmere.ini.lock"}));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ExitWhileHeld,
    testing::Values(
        HeldCase{"AnotherThreadHoldsStandardOutput", {"hold-stdout"}, SettingsAtTheEnd::Free, true, "last words"},
        HeldCase{"AnotherThreadIsStuckInsideGlog", {"hold-glog"}, SettingsAtTheEnd::Free, true, nullptr},
        HeldCase{"TheLastWordsMeetAThreadStuckInsideGlog",
                 {"hold-glog", "last-words"},
                 SettingsAtTheEnd::Free,
                 true,
                 nullptr},
        HeldCase{"TheSavesWarningMeetsAThreadStuckInsideGlog",
                 {"hold-glog", "last-words"},
                 SettingsAtTheEnd::ReadOnly,
                 false,
                 nullptr},
        HeldCase{"ASecondCallerWaitsForTheFirst",
                 {"hold-stdout", "second-caller"},
                 SettingsAtTheEnd::Free,
                 true,
                 "last words"},
        HeldCase{"TheSettingsLockIsHeldElsewhere",
                 {"last-words"},
                 SettingsAtTheEnd::LockedElsewhere,
                 false,
                 "is held by another process"},
        HeldCase{"TheSaveHangsBeforeItsFileIsInPlace", {"hold-save-write"}, SettingsAtTheEnd::Free, false, nullptr},
        HeldCase{"TheSaveHangsOnceItsFileIsInPlace", {"hold-save-folder"}, SettingsAtTheEnd::Free, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Both "exit" roads of the main tool's end log a line before the process
// ends: the dispatcher on "exit" from the display, and the runner's callback
// when the display program ends. Behind a log line that is never written the
// process still ends, with code 0 and its settings saved.
class ExitLinesThatNeverGetWritten : public testing::TestWithParam<const char*> {};

TEST_P(ExitLinesThatNeverGetWritten, DoNotHoldUpTheEnd) {
    TempFolder config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ChildProcess mainTool(binPath("standin/uimanager-stuck-end"), {GetParam()});
    EXPECT_EQ(mainTool.wait(std::chrono::seconds(10)), 0);
    EXPECT_NE(mainTool.output().find("stuck on: "), std::string::npos) << mainTool.output();
    EXPECT_EQ(readFileBytes(config.file("Voskmere.ini")), "[General]\r\nSEnd = 1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Roads, ExitLinesThatNeverGetWritten, testing::Values("standin-exit", "standin-quit"),
                         [](const auto& info) {
                             return std::string(std::string(info.param) == "standin-exit" ? "ExitFromTheDisplay"
                                                                                          : "TheDisplayProgramEnds");
                         });

// Standard error is a pipe that nobody reads and a thread keeps logging into
// it; then "exit" comes from the display through the real link, whose reader
// logs before it dispatches, and the exit handler logs too. No logging
// thread may hold up the others for long, so the process ends, with code 0
// and its settings saved, in both logging modes.
class ExitWithAFullStandardError : public testing::TestWithParam<const char*> {};

TEST_P(ExitWithAFullStandardError, EndsInTimeWithCodeZero) {
    TempFolder config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ChildProcess mainTool(binPath("standin/uimanager-full-stderr"), {GetParam(), "standin-exit"});
    ASSERT_TRUE(mainTool.waitForOutput("stderr full", std::chrono::seconds(5))) << mainTool.output();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mainTool.wait(std::chrono::seconds(3)), 0);
    RecordProperty("endMs", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()));
    EXPECT_EQ(readFileBytes(config.file("Voskmere.ini")), "[General]\r\nSEnd = 1\r\n");
}

INSTANTIATE_TEST_SUITE_P(LoggingModes, ExitWithAFullStandardError, testing::Values("server", "stderr"),
                         [](const auto& info) {
                             return std::string(std::string(info.param) == "server" ? "ToTheLogServer"
                                                                                    : "ToStandardError");
                         });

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

// One round trip on the probe's link server: the client has been accepted
// and read.
bool pingAccepted(NamedPipeHandle& client, const std::string& name) {
    int error = 0;
    char reply[16];
    return NamedPipeHandle::open(pipePath(name, ""), 2000, client, error) == NamedPipeHandle::OpenResult::Opened &&
           client.write("ping", 4, error) && client.read(reply, sizeof reply, 5000).size == 2;
}

// A server whose ten instances are all taken has shut its door; when the
// process begins to end, its files go. While the end still waits (for the
// settings lock, held here), a client leaves, which would have the server
// bind its name again. It must not: the name may be another process's by
// then, whose clients would meet a dead socket, and without one a stale
// socket file would stay behind. Nor may a server started during the end
// claim its name. Neither counts as a failure (which the servers log).
class AnEndingServer : public testing::TestWithParam<bool> {};

TEST_P(AnEndingServer, NeverOpensItsDoorAgain) {
    const bool anotherServerTakesTheName = GetParam();
    const std::string name = "probe-door";
    TempFolder config, logs;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    FileDescriptor settingsLock(
        ::open(config.file("Voskmere.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(settingsLock);
    ASSERT_EQ(::flock(settingsLock.get(), LOCK_EX), 0);

    ChildProcess probe(binPath("process-exit-probe"), {logs.path(), "0", "ipc-serve", name});
    ASSERT_TRUE(probe.waitForOutput("serving\n"));
    std::vector<NamedPipeHandle> clients(10);
    for (size_t i = 0; i + 1 < clients.size(); ++i) {
        ASSERT_TRUE(pingAccepted(clients[i], name)) << i;
    }
    int error = 0;
    ASSERT_EQ(NamedPipeHandle::open(pipePath(name, ""), 2000, clients.back(), error),
              NamedPipeHandle::OpenResult::Opened);
    ASSERT_TRUE(clients.back().write("exit", 4, error));

    const std::string socketFile = NamedPipePath::folder() + "/" + name;
    NamedPipeServer other(pipePath(name, ""), 10);
    if (anotherServerTakesTheName) {
        ASSERT_TRUE(pollUntil([&] { return other.createInstance(error) == NamedPipeServer::Result::Ready; }));
    } else {
        ASSERT_TRUE(pollUntil([&] { return !exists(socketFile); }));
    }
    clients.front().close();

    EXPECT_EQ(probe.wait(std::chrono::seconds(10)), 0);
    if (anotherServerTakesTheName) {
        NamedPipeHandle client;
        EXPECT_EQ(NamedPipeHandle::open(pipePath(name, ""), 2000, client, error),
                  NamedPipeHandle::OpenResult::Opened)
            << error;
    } else {
        EXPECT_FALSE(exists(socketFile));
        EXPECT_FALSE(exists(lockFileOf(name)));
    }
    EXPECT_FALSE(exists(socketFile + "-late"));
    EXPECT_FALSE(exists(lockFileOf(name + "-late")));
    const std::string log = logFileText(logs.path());
    EXPECT_NE(probe.output().find("late: interrupted\n"), std::string::npos) << probe.output();
    EXPECT_EQ(log.find("Errorcode"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Names, AnEndingServer, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "WhoseNameAnotherServerTook" : "Alone");
});

}  // namespace
