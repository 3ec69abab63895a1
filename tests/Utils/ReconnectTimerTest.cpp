#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PollUntil.h"
#include "ReconnectTimer.h"

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Long enough that only an attempt at once can come within a test.
constexpr int32_t kNeverMs = 600000;

// Counts the attempts of a timer and lets the test wait for a number of
// them; the attempt with number `succeedAt` (from 1) succeeds.
class Attempts {
public:
    Attempts(ReconnectTimer& timer, int succeedAt) : timer(timer), succeedAt(succeedAt) {}

    bool operator()() {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(Clock::now());
        const bool succeeded = static_cast<int>(times.size()) == succeedAt;
        if (succeeded) timer.endAndRelease();
        changed.notify_all();
        return succeeded;
    }

    bool waitForCount(size_t count, milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return times.size() >= count; });
    }

    std::vector<Clock::time_point> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }

private:
    ReconnectTimer& timer;
    const int succeedAt;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> times;
};

std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

// The state letter of one of this process's threads ('S' asleep), or 0 once
// it has gone.
char threadState(const std::string& id) {
    std::ifstream stat("/proc/self/task/" + id + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The name, in parentheses, may hold blanks: the state follows its end.
    const size_t nameEnd = line.rfind(") ");
    return nameEnd == std::string::npos || nameEnd + 2 >= line.size() ? 0 : line[nameEnd + 2];
}

// Polls /proc, the only trace of a detached thread, for at most 5 s.
bool threadReaches(const std::string& id, char state) {
    return voskmere::test::pollUntil([&] { return threadState(id) == state; }, std::chrono::seconds(5));
}

long long msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

TEST(ReconnectTimer, retriesEveryPeriodUntilAnAttemptSucceedsAndThenEnds) {
    constexpr int32_t kPeriodMs = 50;
    ReconnectTimer timer;
    Attempts attempts(timer, 3);
    ASSERT_TRUE(timer.claim());

    const auto start = Clock::now();
    ASSERT_TRUE(timer.start([&] { return attempts(); }, kPeriodMs, false));
    EXPECT_TRUE(timer.running());
    ASSERT_TRUE(attempts.waitForCount(3));

    const auto times = attempts.all();
    EXPECT_GE(msBetween(start, times[0]), kPeriodMs - 5) << "the first retry waits one period";
    EXPECT_GE(msBetween(times[0], times[1]), kPeriodMs - 5);
    EXPECT_GE(msBetween(times[1], times[2]), kPeriodMs - 5);
    EXPECT_FALSE(timer.running());
    EXPECT_FALSE(timer.claimed());

    // Nothing follows a successful attempt, and the next failure may claim
    // a reconnection of its own at once.
    std::this_thread::sleep_for(milliseconds(5 * kPeriodMs));
    EXPECT_EQ(attempts.all().size(), 3u);
    EXPECT_TRUE(timer.claim());
}

TEST(ReconnectTimer, attemptAtOnceDoesNotWaitAPeriod) {
    ReconnectTimer timer;
    Attempts attempts(timer, 1);
    ASSERT_TRUE(timer.claim());
    ASSERT_TRUE(timer.start([&] { return attempts(); }, kNeverMs, true));

    ASSERT_TRUE(attempts.waitForCount(1));
    timer.awaitFirstAttempt(std::chrono::seconds(10));
    EXPECT_FALSE(timer.claimed());
}

TEST(ReconnectTimer, oneClaimAmongManyThreadsUntilItIsReleased) {
    ReconnectTimer timer;
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> won{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            if (timer.claim()) ++won;
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(won.load(), 1);
    EXPECT_FALSE(timer.claim());
    timer.release();
    EXPECT_TRUE(timer.claim());
}

// The attempts touch an object that goes with the timer's owner: an attempt
// after the timer's end would read freed memory (the sanitizer builds show
// it) and be counted here.
TEST(ReconnectTimer, destroyingTheTimerEndsItsThreadWithoutAnotherAttempt) {
    constexpr int32_t kPeriodMs = 10;
    auto timer = std::make_unique<ReconnectTimer>();
    auto owner = std::make_unique<std::atomic<int>>(0);
    std::atomic<int> after{0};
    std::atomic<bool> gone{false};
    std::promise<void> twice;
    ASSERT_TRUE(timer->claim());
    ASSERT_TRUE(timer->start(
        [&, counter = owner.get()] {
            if (gone) ++after;
            if (++*counter == 2) twice.set_value();
            return false;
        },
        kPeriodMs, false));
    ASSERT_EQ(twice.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    const auto start = Clock::now();
    timer.reset();
    gone = true;
    owner.reset();
    EXPECT_LT(msBetween(start, Clock::now()), 1000);

    std::this_thread::sleep_for(milliseconds(10 * kPeriodMs));
    EXPECT_EQ(after.load(), 0);
}

// A thread left asleep for its period would outlive its timer by up to the
// period (5 s for the log sink), once per channel made and dropped.
TEST(ReconnectTimer, destroyingTheTimerWakesItsSleepingThread) {
    const std::set<std::string> before = threadIds();
    auto timer = std::make_unique<ReconnectTimer>();
    ASSERT_TRUE(timer->claim());
    ASSERT_TRUE(timer->start([] { return false; }, kNeverMs, false));
    std::vector<std::string> started;
    for (const std::string& id : threadIds()) {
        if (!before.count(id)) started.push_back(id);
    }
    ASSERT_EQ(started.size(), 1u);
    // Asleep in its period: nothing else holds the timer's lock now.
    ASSERT_TRUE(threadReaches(started[0], 'S'));

    timer.reset();
    EXPECT_TRUE(threadReaches(started[0], 0)) << "the timer's thread still sleeps";
}

TEST(ReconnectTimer, stopWaitsForTheAttemptUnderWayAndNoTimerStartsAfterIt) {
    ReconnectTimer timer;
    std::promise<void> entered;
    std::once_flag enteredOnce;
    std::promise<void> leave;
    std::shared_future<void> left = leave.get_future().share();
    ASSERT_TRUE(timer.claim());
    ASSERT_TRUE(timer.start(
        [&] {
            std::call_once(enteredOnce, [&] { entered.set_value(); });
            left.wait();
            return false;
        },
        0, true));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    auto stopped = std::async(std::launch::async, [&] { timer.stop(); });
    EXPECT_EQ(stopped.wait_for(milliseconds(200)), std::future_status::timeout)
        << "stop() returned while an attempt was under way";
    leave.set_value();
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // As after a failed send on a channel that is going.
    timer.release();
    ASSERT_TRUE(timer.claim());
    EXPECT_FALSE(timer.start([] { return false; }, 0, true));
    EXPECT_FALSE(timer.running());
    EXPECT_FALSE(timer.claimed()) << "a refused start must release the claim";
}

}  // namespace
