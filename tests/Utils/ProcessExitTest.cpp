#include "ProcessExit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "TestProcess.h"

namespace {

using voskmere::test::binPath;
using voskmere::test::readFileBytes;
using voskmere::test::TempFolder;
using voskmere::test::TestProcess;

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

    TestProcess probe(binPath("process-exit-probe"), {logs.path(), "7"});
    EXPECT_EQ(probe.wait(), 7);

    const std::string output = probe.output();
    EXPECT_EQ(output, "buffered words\n");
    EXPECT_EQ(readFileBytes(config.file("Voskmere.ini")), "[General]\r\nSProbe = 1\r\n");
    EXPECT_NE(logFileText(logs.path()).find("last words"), std::string::npos) << logFileText(logs.path());
}

// A thread blocked in a write to standard output holds the stream's lock:
// the end gives up that stream's buffer after a short while and still saves
// and ends.
TEST(ExitProcess, EndsAlsoWhileAnotherThreadHoldsStandardOutput) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own _exit() flushes the standard streams without a limit";
#endif
    TempFolder config, logs;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

    TestProcess probe(binPath("process-exit-probe"), {logs.path(), "7", "hold-stdout"});
    EXPECT_EQ(probe.wait(std::chrono::seconds(20)), 7);

    EXPECT_EQ(readFileBytes(config.file("Voskmere.ini")), "[General]\r\nSProbe = 1\r\n");
    EXPECT_NE(logFileText(logs.path()).find("last words"), std::string::npos) << logFileText(logs.path());
}

}  // namespace
