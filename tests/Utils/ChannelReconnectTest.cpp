#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IpcChannelJson.h"
#include "LogText.h"
#include "IpcServer.h"
#include "LogCapture.h"
#include "MessageInbox.h"
#include "ScriptedPeer.h"

using nlohmann::json;
using voskmere::test::LogCapture;
using voskmere::test::MessageInbox;
using voskmere::test::ScriptedPeer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The channel's seam for holding a reconnection at a chosen point.
class IpcChannelJsonTestAccess {
public:
    // `hook` runs right after a reconnection's successful handshake, while
    // the reconnection still holds the client lock and its claim.
    static void holdAfterHandshake(IpcChannelJson& channel, std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(channel.clientMutex);
        channel.handshakeDone = std::move(hook);
    }
};

namespace {

constexpr int32_t kEager = 1;
constexpr int32_t kLazy = 2;
// Long enough that only an immediate reconnect can act within a test.
constexpr int32_t kNeverMs = 600000;

std::string uniquePipe(const std::string& base) {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\" + base + "-" + std::to_string(++counter);
}

// Serves a pipe and answers "CONNECT" with the current verdict ("ok" or
// "fail"), after an optional delay; keeps every other message.
class HandshakePeer {
public:
    explicit HandshakePeer(const std::string& pipe, std::string verdict = "ok", milliseconds delay = milliseconds(0))
        : verdict(std::move(verdict)), delay(delay), server("peer", pipe, 0, false) {
        server.setHandler([this](const std::string& request, std::string& reply) {
            const json message = json::parse(request.c_str());
            if (message.at("message_type") != "CONNECT") {
                messages.push(message);
                reply = otherReply;
                return std::string();
            }
            handshakes.push(message);
            // Holds the reader inside the handshake, as a slow peer would.
            std::this_thread::sleep_for(this->delay);
            reply = json{{"client_id", "peer"}, {"message_type", "STRING_RESPONSE"}, {"text", currentVerdict()}}.dump();
            reply.push_back('\0');
            return std::string();
        });
        server.start();
    }

    void setVerdict(std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        verdict = std::move(text);
    }

    // The bytes sent back for every message but "CONNECT"; set before the
    // first such message arrives.
    void answerOthersWith(std::string bytes) { otherReply = std::move(bytes); }

    MessageInbox<json> handshakes;
    MessageInbox<json> messages;

private:
    std::string currentVerdict() {
        std::lock_guard<std::mutex> lock(mutex);
        return verdict;
    }

    std::mutex mutex;
    std::string verdict;
    std::string otherReply;
    milliseconds delay;
    IpcServer server;
};

struct ReconnectLines {
    std::string tryNow;
    std::string startTimer;
    std::string attempt;
    std::string success;
};

ReconnectLines linesFor(const std::string& name, const std::string& pipe, int32_t periodMs) {
    const std::string tag = "<" + name + "> IpcChannelJson : ";
    // The pipe's name is the caller's text: its backslashes show doubled.
    const std::string shown = printableForLog(pipe);
    return {tag + "reconnect to " + shown + " timerout. " + std::to_string(periodMs),
            tag + "IpcClient start reconnect to:" + shown, tag + "IpcClient reconnecting to:" + shown,
            tag + "IpcClient connected to:" + shown};
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Runs `body` on `count` threads released at the same moment.
void onManyThreads(int count, const std::function<void()>& body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (ready < count) {
                std::this_thread::yield();
            }
            body();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

TEST(ChannelReconnect, peerAbsentAtStartIsRetriedEveryPeriodUntilItAnswers) {
    const std::string pipe = uniquePipe("absent");
    const auto lines = linesFor("eager", pipe, 100);
    LogCapture logs;

    const auto start = Clock::now();
    IpcChannelJson channel("eager", "", 0, pipe, kEager, true, 100);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(channel.connected());
    EXPECT_EQ(logs.count(lines.tryNow), 1u);
    EXPECT_EQ(logs.count(lines.startTimer), 1u);

    ASSERT_TRUE(logs.waitFor(lines.attempt));
    EXPECT_GE(msSince(start), 90);
    ASSERT_TRUE(logs.waitFor(lines.attempt, std::chrono::seconds(10), 3));
    EXPECT_FALSE(channel.connected());

    HandshakePeer peer(pipe);
    ASSERT_TRUE(logs.waitFor(lines.success));
    EXPECT_TRUE(channel.connected());
    EXPECT_EQ(*peer.handshakes.at(0), (json{{"client_id", "unknow"}, {"gui", true}, {"message_type", "CONNECT"}}));

    // The timer has ended: no attempt follows a successful one.
    const auto attempts = logs.count(lines.attempt);
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(logs.count(lines.attempt), attempts);
    EXPECT_EQ(logs.count(lines.startTimer), 1u);

    ASSERT_TRUE(channel.sendType("hello"));
    EXPECT_EQ((*peer.messages.at(0))["message_type"], "hello");
}

TEST(ChannelReconnect, failReplyKeepsTheTimerGoingWhileWritesGoThrough) {
    const std::string pipe = uniquePipe("fail");
    const auto lines = linesFor("eager", pipe, 300);
    HandshakePeer peer(pipe, "fail");
    LogCapture logs;
    IpcChannelJson channel("eager", "", 0, pipe, kEager, true, 300);

    EXPECT_FALSE(channel.connected());
    EXPECT_EQ(peer.handshakes.size(), 1u);
    EXPECT_EQ(logs.count(lines.startTimer), 1u);

    // The refused handshake left the pipe open.
    EXPECT_TRUE(channel.sendType("between"));
    EXPECT_EQ((*peer.messages.at(0))["message_type"], "between");

    ASSERT_TRUE(peer.handshakes.waitForCount(3));
    EXPECT_FALSE(channel.connected());
    EXPECT_EQ(logs.count(lines.tryNow), 1u);
    EXPECT_EQ(logs.count(lines.success), 0u);

    peer.setVerdict("ok");
    ASSERT_TRUE(logs.waitFor(lines.success));
    EXPECT_TRUE(channel.connected());
}

struct FailingReplyCase {
    const char* name;
    std::string reply;  // with its NUL
};

void PrintTo(const FailingReplyCase& c, std::ostream* os) { *os << c.name; }

struct FailingCase {
    const char* name;
    std::function<bool(IpcChannelJson&)> write;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class ChannelReconnectAfterFailure : public testing::TestWithParam<FailingCase> {};

TEST_P(ChannelReconnectAfterFailure, eachFailedWriteReconnectsAtOnce) {
    const std::string pipe = uniquePipe("again");
    const auto lines = linesFor("eager", pipe, kNeverMs);
    auto peer = std::make_unique<HandshakePeer>(pipe);
    LogCapture logs;
    IpcChannelJson channel("eager", "", 0, pipe, kEager, true, kNeverMs);
    ASSERT_TRUE(channel.connected());

    for (size_t round = 2; round <= 3; ++round) {
        // The old peer goes, a new one serves the same name: the next write
        // fails on the dead pipe and the handshake is redone at once.
        peer.reset();
        peer = std::make_unique<HandshakePeer>(pipe);

        EXPECT_FALSE(GetParam().write(channel));
        EXPECT_TRUE(channel.connected()) << "round " << round;
        EXPECT_EQ(peer->handshakes.size(), 1u);
        EXPECT_EQ(logs.count(lines.tryNow), round);
        EXPECT_EQ(logs.count(lines.startTimer), 0u);

        ASSERT_TRUE(channel.sendType("back"));
        EXPECT_EQ((*peer->messages.at(0))["message_type"], "back");
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, ChannelReconnectAfterFailure,
                         testing::Values(FailingCase{"send", [](IpcChannelJson& c) { return c.sendType("lost"); }},
                                         FailingCase{"call",
                                                     [](IpcChannelJson& c) {
                                                         json request = {{"message_type", "lost"}};
                                                         json response;
                                                         return c.call(request, response, 1000);
                                                     }}),
                         [](const testing::TestParamInfo<FailingCase>& info) { return info.param.name; });

// A call that got an answer has reached the peer, whatever the answer says:
// the link stands, and redoing the handshake would only cost a round trip.
class ChannelUnreadableReply : public testing::TestWithParam<FailingReplyCase> {};

TEST_P(ChannelUnreadableReply, keepsTheLinkWithoutReconnecting) {
    const std::string pipe = uniquePipe("unreadable");
    HandshakePeer peer(pipe);
    peer.answerOthersWith(GetParam().reply);
    IpcChannelJson channel("eager", "", 0, pipe, kEager, false, kNeverMs);
    ASSERT_TRUE(channel.connected());

    json request = {{"message_type", "question"}};
    json response = "untouched";
    EXPECT_FALSE(channel.call(request, response, 1000));

    EXPECT_EQ(response, "untouched");
    EXPECT_TRUE(channel.connected());
    EXPECT_EQ(peer.handshakes.size(), 1u) << "only the construction's handshake";
    ASSERT_TRUE(channel.sendType("after"));
    EXPECT_EQ((*peer.messages.at(1))["message_type"], "after");
    EXPECT_EQ(peer.handshakes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ChannelUnreadableReply,
    testing::Values(FailingReplyCase{"unparsable", std::string("{\"message_type\":\0", 17)},
                    FailingReplyCase{"notJson", std::string("yes\0", 4)},
                    FailingReplyCase{"onlyANul", std::string("\0", 1)}),
    [](const testing::TestParamInfo<FailingReplyCase>& info) { return info.param.name; });

// One reconnection has just finished its handshake on the new pipe and still
// holds its claim; a second thread then reports a write that failed on the
// old pipe, as a sender does whose write lost the race for the client lock.
// The second report must not undo the first reconnection: once the claim is
// released, the link stands, and the next loss reconnects again.
TEST(ChannelReconnect, aFailureReportedAsAReconnectionEndsLeavesALinkThatReconnectsAgain) {
    const std::string pipe = uniquePipe("gap");
    auto peer = std::make_unique<HandshakePeer>(pipe);
    IpcChannelJson channel("eager", "", 0, pipe, kEager, false, kNeverMs);
    ASSERT_TRUE(channel.connected());

    std::promise<void> paused;
    std::promise<void> resume;
    std::shared_future<void> resumed = resume.get_future().share();
    std::atomic<bool> once{false};
    IpcChannelJsonTestAccess::holdAfterHandshake(channel, [&] {
        if (once.exchange(true)) return;
        paused.set_value();
        resumed.wait();
    });

    peer.reset();
    peer = std::make_unique<HandshakePeer>(pipe);
    std::thread first([&] { EXPECT_FALSE(channel.sendType("lost")); });
    if (paused.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        resume.set_value();
        first.join();
        FAIL() << "the failed send did not reconnect";
    }
    auto second = std::async(std::launch::async, [&] { channel.reconnect(); });
    EXPECT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "a reconnect must not wait for the one under way";
    resume.set_value();
    second.wait();
    first.join();

    EXPECT_TRUE(channel.connected());
    EXPECT_EQ(peer->handshakes.size(), 1u);

    peer.reset();
    peer = std::make_unique<HandshakePeer>(pipe);
    EXPECT_FALSE(channel.sendType("lost again"));
    EXPECT_TRUE(channel.connected());
    EXPECT_EQ(peer->handshakes.size(), 1u);
    ASSERT_TRUE(channel.sendType("back"));
    EXPECT_EQ((*peer->messages.at(0))["message_type"], "back");
}

TEST(ChannelReconnect, afterTheTimersSuccessAFailedSendReconnectsAtOnce) {
    const std::string pipe = uniquePipe("timer-then-send");
    const auto lines = linesFor("eager", pipe, 100);
    LogCapture logs;
    IpcChannelJson channel("eager", "", 0, pipe, kEager, true, 100);
    ASSERT_TRUE(logs.waitFor(lines.startTimer));
    {
        HandshakePeer first(pipe);
        ASSERT_TRUE(logs.waitFor(lines.success));
    }
    HandshakePeer second(pipe);

    EXPECT_FALSE(channel.sendType("lost"));
    // At once, on this thread: the timer left no claim behind.
    EXPECT_TRUE(channel.connected());
    EXPECT_EQ(logs.count(lines.tryNow), 2u);
    EXPECT_EQ(second.handshakes.size(), 1u);
    EXPECT_EQ(logs.count(lines.startTimer), 1u);
}

// Answers every "CONNECT" with "ok" and hangs up right after, `drops` times;
// the connection after that is kept, and what arrives on it is collected.
class DroppingPeer {
public:
    DroppingPeer(const std::string& pipe, int drops)
        : peer(pipe, [this, drops](const NamedPipeHandle& connection, int) { serve(connection, drops); }) {}

    bool ready() const { return peer.ready(); }

    MessageInbox<json> kept;
    std::atomic<int> handshakes{0};

private:
    void serve(const NamedPipeHandle& connection, int drops) {
        for (std::string text = ScriptedPeer::readText(connection); !text.empty();
             text = ScriptedPeer::readText(connection)) {
            const json message = json::parse(text.c_str());
            if (message.at("message_type") != "CONNECT") {
                kept.push(message);
                continue;
            }
            const bool drop = handshakes++ < drops;
            ScriptedPeer::writeText(connection, withNul(R"({"message_type":"STRING_RESPONSE","text":"ok"})"));
            if (drop) return;
        }
    }

    static std::string withNul(std::string text) {
        text.push_back('\0');
        return text;
    }

    ScriptedPeer peer;
};

// The peer accepts each handshake and hangs up at once while four threads
// send: every failure on the new pipe must lead to a new handshake, however
// it falls against the end of the reconnection that made the pipe, until the
// peer keeps a connection and the messages get through.
class ChannelReconnectStorm : public testing::TestWithParam<bool> {};

TEST_P(ChannelReconnectStorm, aPeerThatHangsUpAfterEachHandshakeIsReconnectedEveryTime) {
    constexpr int kRounds = 10;
    constexpr int kDrops = 20;
    for (int round = 0; round < kRounds; ++round) {
        const std::string pipe = uniquePipe("storm");
        DroppingPeer peer(pipe, kDrops);
        ASSERT_TRUE(peer.ready());
        // A short period: whatever the channel does with a timer, only a
        // reconnection that was forgotten leaves it without a handshake.
        IpcChannelJson channel("storm", "", 0, pipe, kEager, GetParam(), 50);

        const auto deadline = Clock::now() + std::chrono::seconds(20);
        onManyThreads(4, [&] {
            while (peer.kept.size() == 0 && Clock::now() < deadline) {
                channel.sendType("x");
            }
        });
        ASSERT_GT(peer.kept.size(), 0u) << "round " << round << ": stuck after " << peer.handshakes
                                        << " handshakes; connected " << channel.connected();
        EXPECT_GT(peer.handshakes.load(), kDrops);
    }
}

INSTANTIATE_TEST_SUITE_P(Log, ChannelReconnectStorm, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "logOn" : "logOff"; });

struct RaceCase {
    const char* name;
    std::function<void(IpcChannelJson&, std::atomic<int>& failed)> fail;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class ChannelReconnectRace : public testing::TestWithParam<RaceCase> {};

TEST_P(ChannelReconnectRace, failuresOnManyThreadsStartOneTimer) {
    const std::string pipe = uniquePipe("race");
    const auto lines = linesFor("eager", pipe, kNeverMs);
    auto peer = std::make_unique<HandshakePeer>(pipe);
    LogCapture logs;
    IpcChannelJson channel("eager", "", 0, pipe, kEager, true, kNeverMs);
    ASSERT_TRUE(channel.connected());
    peer.reset();

    constexpr int kThreads = 8;
    std::atomic<int> failed{0};
    onManyThreads(kThreads, [&] { GetParam().fail(channel, failed); });

    EXPECT_EQ(failed.load(), kThreads);
    EXPECT_FALSE(channel.connected());
    // One from the constructor's handshake, one for all the failures.
    EXPECT_EQ(logs.count(lines.tryNow), 2u);
    EXPECT_EQ(logs.count(lines.startTimer), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ChannelReconnectRace,
    testing::Values(RaceCase{"sends",
                             [](IpcChannelJson& channel, std::atomic<int>& failed) {
                                 if (!channel.sendType("x")) {
                                     ++failed;
                                 }
                             }},
                    // Without the client lock in between, the threads meet
                    // at the claim itself.
                    RaceCase{"reconnects",
                             [](IpcChannelJson& channel, std::atomic<int>& failed) {
                                 channel.reconnect();
                                 ++failed;
                             }}),
    [](const testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

TEST(ChannelReconnect, destroyingWhileTheTimerSleepsReturnsAtOnce) {
    const std::string pipe = uniquePipe("sleep");
    auto channel = std::make_unique<IpcChannelJson>("eager", "", 0, pipe, kEager, false, kNeverMs);

    const auto start = Clock::now();
    channel.reset();
    EXPECT_LT(msSince(start), 1000);
}

TEST(ChannelReconnect, destroyingWhileTheTimerSleepsEndsItWithoutAnotherAttempt) {
    const std::string pipe = uniquePipe("sleep");
    const auto lines = linesFor("eager", pipe, 100);
    LogCapture logs;
    auto channel = std::make_unique<IpcChannelJson>("eager", "", 0, pipe, kEager, true, 100);
    ASSERT_TRUE(logs.waitFor(lines.attempt, std::chrono::seconds(10), 2));

    channel.reset();
    const auto attempts = logs.count(lines.attempt);
    HandshakePeer peer(pipe);
    std::this_thread::sleep_for(milliseconds(500));

    EXPECT_EQ(logs.count(lines.attempt), attempts);
    EXPECT_EQ(peer.handshakes.size(), 0u);
}

TEST(ChannelReconnect, destroyingDuringAnAttemptWaitsForItAndEndsTheTimer) {
    const std::string pipe = uniquePipe("busy");
    const auto lines = linesFor("eager", pipe, 50);
    HandshakePeer peer(pipe, "fail", milliseconds(300));
    LogCapture logs;
    auto channel = std::make_unique<IpcChannelJson>("eager", "", 0, pipe, kEager, true, 50);

    // The second handshake comes from a timer attempt, now waiting for the
    // slow reply.
    ASSERT_TRUE(peer.handshakes.waitForCount(2));
    channel.reset();
    EXPECT_TRUE(logs.contains("<eager> IpcChannelJson::~IpcChannelJson: IpcChannel stop!"));

    const auto handshakes = peer.handshakes.size();
    const auto attempts = logs.count(lines.attempt);
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(peer.handshakes.size(), handshakes);
    EXPECT_EQ(logs.count(lines.attempt), attempts);
}

TEST(ChannelReconnect, lazyChannelNeverReconnects) {
    const std::string pipe = uniquePipe("lazy");
    const auto lines = linesFor("lazy", pipe, 100);
    LogCapture logs;
    auto peer = std::make_unique<HandshakePeer>(pipe);
    IpcChannelJson channel("lazy", "", 0, pipe, kLazy, true, 100);

    ASSERT_TRUE(channel.sendType("first"));
    EXPECT_EQ(peer->handshakes.size(), 0u);
    // A handshake asked for by hand: the failed send below still clears
    // `connected` and starts nothing.
    ASSERT_TRUE(channel.sendConnect());
    EXPECT_TRUE(channel.connected());
    peer.reset();
    EXPECT_FALSE(channel.sendType("lost"));
    EXPECT_FALSE(channel.connected());
    EXPECT_FALSE(channel.sendType("lost"));
    channel.reconnect();

    EXPECT_FALSE(channel.connected());
    for (const auto& line : {lines.tryNow, lines.startTimer, lines.attempt}) {
        EXPECT_FALSE(logs.contains(line)) << line;
    }
}

}  // namespace
