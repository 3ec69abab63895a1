#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include <signal.h>

#include "ChildProcess.h"

using voskmere::test::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

ChildProcess shell(const std::string& script) { return ChildProcess("/bin/sh", {"-c", script}); }

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct EndCase {
    const char* name;
    const char* script;
    int code;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ChildProcessEnd : public testing::TestWithParam<EndCase> {};

// More than a pipe holds, written right before the end: a helper that read
// only while waiting, or stopped at the end, would lose the tail or leave the
// program blocked on a full pipe.
TEST_P(ChildProcessEnd, waitReportsTheEndWithAllThatWasWritten) {
    const std::string script = "head -c 300000 /dev/zero | tr '\\0' o; echo to-stderr >&2; " +
                               std::string(GetParam().script);
    ChildProcess child = shell(script);
    ASSERT_TRUE(child.started());

    EXPECT_EQ(child.wait(std::chrono::seconds(30)), std::optional<int>(GetParam().code));
    EXPECT_EQ(child.output(), std::string(300000, 'o'));
    EXPECT_EQ(child.errorOutput(), "to-stderr\n");
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildProcessEnd,
                         testing::Values(EndCase{"exitCode", "exit 3", 3}, EndCase{"signal", "kill -9 $$", -9}),
                         [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST(ChildProcess, waitForOutputGivesUpOnceTheOutputHasEnded) {
    ChildProcess child = shell("echo other; exec >&-; read line");
    const auto start = Clock::now();
    EXPECT_FALSE(child.waitForOutput("never", std::chrono::seconds(20)));
    EXPECT_LT(msSince(start), 5000);
    EXPECT_EQ(child.output(), "other\n");
}

TEST(ChildProcess, inputReachesTheProgramAndAGoneProgramRefusesIt) {
    ChildProcess child = shell("read line; echo \"got $line\"");
    ASSERT_TRUE(child.writeInput("hello\n"));
    ASSERT_TRUE(child.waitForOutput("got hello\n"));
    ASSERT_EQ(child.wait(), std::optional<int>(0));

    // Nobody reads the pipe any more: a failed write, not a SIGPIPE that
    // ends the test.
    EXPECT_FALSE(child.writeInput(std::string(100000, 'x')));
}

// A program that leaves a child of its own behind holding its output pipes:
// its end is reported, and neither the wait nor the object's end waits for
// that child.
TEST(ChildProcess, aChildOfTheProgramHoldingItsOutputDelaysNothingForLong) {
    int orphan = 0;
    const auto start = Clock::now();
    {
        ChildProcess child = shell("sleep 60 & echo $!");
        if (child.waitForOutput("\n")) orphan = std::stoi(child.output());
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), std::optional<int>(0));
    }
    EXPECT_LT(msSince(start), 15000);
    ASSERT_GT(orphan, 0);
    ::kill(orphan, SIGKILL);
}

}  // namespace
