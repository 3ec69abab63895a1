/*
 * Tests of UIProctol's handler dispatch and of UILink serving a pipe, each test on a fresh pipe
 * that a test-side IpcChannelJson sends requests to. RecordingProctol records each request type
 * and replies. GateProctol, paired with a shared Gate, blocks inside handle until the test opens
 * the gate, so a test can replace the proctol or destroy the link while a message is mid-routing.
 * Tests wait on inbox counts or captured log lines before their next step, so each action happens
 * at a known point in the server's work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "IPCLink.h"
#include "LogText.h"
#include "IpcChannelJson.h"
#include "LogCapture.h"
#include "MessageInbox.h"
#include "PipePaths.h"
#include "UILink.h"
#include "UIProctol.h"
#include "Uuid.h"

namespace {

using nlohmann::json;
using voskmere::test::LogCapture;
using voskmere::test::MessageInbox;

constexpr int32_t kServerMode = 1;
constexpr int32_t kNoServer = 0;
constexpr int32_t kEager = 1;
constexpr int32_t kLazy = 2;
constexpr int32_t kReplyWaitMs = 10000;
// Long enough for a reply that is coming; a reply is never expected here.
constexpr int32_t kNoReplyWaitMs = 300;

// A new UUID per call keeps each test's server from meeting another test's clients.
std::string freshPipe() { return pipePath(makeUuid(), "_linktest"); }

std::string typeOf(const json* message) { return message->at("message_type").get<std::string>(); }

// A channel of the test that sends to `pipe` and serves nothing.
std::unique_ptr<IpcChannelJson> senderTo(const std::string& pipe) {
    // Its own pipe is empty and it serves nothing (kNoServer), so it only connects out to `pipe`.
    return std::make_unique<IpcChannelJson>("sender", "", kNoServer, pipe, kLazy, false, 300);
}

// Returns false when no reply arrives within timeoutMs; on true, `reply` holds the answer.
bool call(IpcChannelJson& sender, const std::string& type, json& reply, int32_t timeoutMs = kReplyWaitMs) {
    json request = {{"message_type", type}};
    return sender.call(request, reply, timeoutMs);
}

// Records every message and answers it with "from-<name>".
class RecordingProctol : public IPCProctol {
public:
    explicit RecordingProctol(std::string name) : name(std::move(name)) {}
    // Always returns true; the request type is pushed before the reply is built, so a test that
    // sees it in `received` knows handle has begun.
    bool handle(const json* request, json* response) override {
        received.push(typeOf(request));
        *response = {{"message_type", "from-" + name}};
        return true;
    }
    MessageInbox<std::string> received;

private:
    std::string name;
};

// Shared between a test and a GateProctol, which holds every message until
// the test opens the gate and reports its own destruction.
struct Gate {
    MessageInbox<std::string> entered;
    MessageInbox<std::string> finished;
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool proctolDestroyed = false;

    // The flag is set under the lock and notified after it, so a handler checking `open` in its
    // wait predicate cannot miss the change.
    void openNow() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    bool waitForProctolDestroyed() {
        std::unique_lock<std::mutex> lock(mutex);
        // Gives up after 10 seconds; false means the proctol's last owner never let go.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return proctolDestroyed; });
    }
    bool isProctolDestroyed() {
        std::lock_guard<std::mutex> lock(mutex);
        return proctolDestroyed;
    }
};

class GateProctol : public IPCProctol {
public:
    explicit GateProctol(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
    // Runs only when the last shared_ptr to the proctol is gone, which tells the test who still
    // held it.
    ~GateProctol() override {
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->proctolDestroyed = true;
        }
        gate->changed.notify_all();
    }
    // `entered` is pushed before blocking, so the test knows the handler is running; `finished`
    // only after the gate opens.
    bool handle(const json* request, json* response) override {
        gate->entered.push(typeOf(request));
        std::unique_lock<std::mutex> lock(gate->mutex);
        // While blocked here, the routing of this message keeps the proctol alive even after the
        // link drops it.
        gate->changed.wait(lock, [&] { return gate->open; });
        *response = {{"message_type", "from-gate"}};
        gate->finished.push(typeOf(request));
        return true;
    }

private:
    std::shared_ptr<Gate> gate;
};

TEST(UIProctol, HandsEachMessageToItsHandlerAndAlwaysReturnsTrue) {
    UIProctol proctol;
    const json request = {{"message_type", "ping"}};
    json response;
    EXPECT_TRUE(proctol.handle(&request, &response));
    // With no handler set, handle still returns true and leaves the response null.
    EXPECT_TRUE(response.is_null());

    const json* seenRequest = nullptr;
    json* seenResponse = nullptr;
    proctol.setHandler([&](const json* in, json* out) {
        seenRequest = in;
        seenResponse = out;
        *out = {{"message_type", "pong"}};
    });
    EXPECT_TRUE(proctol.handle(&request, &response));
    EXPECT_EQ(seenRequest, &request);
    EXPECT_EQ(seenResponse, &response);
    EXPECT_EQ(response, json({{"message_type", "pong"}}));

    // Clearing the handler returns to the no-handler behaviour.
    proctol.setHandler(nullptr);
    json untouched;
    EXPECT_TRUE(proctol.handle(&request, &untouched));
    EXPECT_TRUE(untouched.is_null());
}

TEST(IPCLink, MessagesBeforeSetProctolAreDroppedWithoutReply) {
    LogCapture logs;
    const std::string pipe = freshPipe();
    UILink link(pipe, kServerMode, "", kLazy);
    auto sender = senderTo(pipe);

    json reply;
    // No proctol is set, so the link reads "early" but never answers, and the call times out after
    // 300 ms.
    EXPECT_FALSE(call(*sender, "early", reply, kNoReplyWaitMs));
    // The reader has handled "early" once it waits for the next message.
    ASSERT_TRUE(logs.waitFor("<uimanager> IpcServer::receiveThread: wait for data.", std::chrono::seconds(10), 2));

    auto proctol = std::make_shared<RecordingProctol>("proctol");
    link.setProctol(proctol);
    ASSERT_TRUE(call(*sender, "late", reply));
    EXPECT_EQ(reply.value("message_type", ""), "from-proctol");
    EXPECT_EQ(proctol->received.all(), std::vector<std::string>{"late"});
}

TEST(IPCLink, ReplacedProctolFinishesTheMessageItIsRoutingAndTheNextGoesToTheNewOne) {
    const std::string pipe = freshPipe();
    UILink link(pipe, kServerMode, "", kLazy);
    auto gate = std::make_shared<Gate>();
    link.setProctol(std::make_shared<GateProctol>(gate));

    auto firstSender = senderTo(pipe);
    json firstReply;
    bool firstAnswered = false;
    std::thread first([&] { firstAnswered = call(*firstSender, "first", firstReply); });
    // Waiting until "first" is inside the gate makes the replacement below happen mid-routing.
    ASSERT_TRUE(gate->entered.waitForCount(1));

    auto replacement = std::make_shared<RecordingProctol>("replacement");
    link.setProctol(replacement);
    // The link no longer holds the gate's proctol; the routing of "first"
    // still does.
    EXPECT_FALSE(gate->isProctolDestroyed());

    auto secondSender = senderTo(pipe);
    json secondReply;
    // Answered through a second connection while "first" is still held in the gate.
    ASSERT_TRUE(call(*secondSender, "second", secondReply));
    EXPECT_EQ(secondReply.value("message_type", ""), "from-replacement");

    gate->openNow();
    first.join();
    EXPECT_TRUE(firstAnswered);
    EXPECT_EQ(firstReply.value("message_type", ""), "from-gate");
    // Once "first" is answered, its routing drops the last reference to the gate's proctol.
    EXPECT_TRUE(gate->waitForProctolDestroyed());
    EXPECT_EQ(gate->entered.all(), std::vector<std::string>{"first"});
    EXPECT_EQ(replacement->received.all(), std::vector<std::string>{"second"});
}

TEST(IPCLink, DestroyedWhileRoutingLetsThatMessageFinishAndServesNoMore) {
    const std::string pipe = freshPipe();
    auto link = std::make_unique<UILink>(pipe, kServerMode, "", kLazy);
    link->setProctol(std::make_shared<RecordingProctol>("early"));
    // A client that stays connected, its reader blocked in a read, must not
    // hold the destruction up.
    auto idleSender = senderTo(pipe);
    json reply;
    // The idle sender stays connected after this reply, leaving its server-side reader blocked in
    // a read.
    ASSERT_TRUE(call(*idleSender, "idle", reply));

    auto gate = std::make_shared<Gate>();
    link->setProctol(std::make_shared<GateProctol>(gate));
    auto sender = senderTo(pipe);
    std::thread routed([&] {
        // Whether the reply still gets out depends on how far the server's
        // stop has come; the handling itself completes.
        json ignored;
        call(*sender, "routed", ignored);
    });
    ASSERT_TRUE(gate->entered.waitForCount(1));

    // Destruction runs on its own thread because it waits for the routed message; opening the gate
    // lets that message, and so the reset, finish.
    std::thread destroyer([&] { link.reset(); });
    gate->openNow();
    destroyer.join();
    // By the time reset returns, "routed" has finished, so destruction waited for the handler.
    EXPECT_EQ(gate->finished.all(), std::vector<std::string>{"routed"});
    EXPECT_TRUE(gate->waitForProctolDestroyed());
    routed.join();

    auto lateSender = senderTo(pipe);
    // After destruction nothing serves the pipe, so the send fails and the gate never sees a
    // second message.
    EXPECT_FALSE(lateSender->sendType("late"));
    EXPECT_EQ(gate->entered.size(), 1u);
}

TEST(IPCLink, SendRequestAsyncOnlyLogs) {
    const std::string pipe = freshPipe();
    MessageInbox<std::string> received;
    IpcChannelJson receiver("receiver", pipe, kServerMode, "", kLazy, false, 300);
    receiver.setHandler([&](const json* request, json*) { received.push(typeOf(request)); });
    UILink link("", kNoServer, pipe, kLazy);

    LogCapture logs;
    link.sendRequestAsync();
    // The call writes exactly one INFO line and nothing else to the log.
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"IPCLink::sendRequestAsync not impl.."});
    EXPECT_EQ(logs.severities(), std::vector<std::string>{"INFO"});

    // Whatever it had written would arrive before this.
    ASSERT_TRUE(link.channel()->sendType("marker"));
    ASSERT_TRUE(received.waitForCount(1));
    EXPECT_EQ(received.all(), std::vector<std::string>{"marker"});
}

TEST(UILink, ChannelIsUimanagerLogsAndRetriesEvery300Ms) {
    LogCapture logs;
    const std::string peerPipe = freshPipe();
    // kEager starts the client's reconnect attempts on its own, with no send to trigger them.
    UILink link("", kNoServer, peerPipe, kEager);
    EXPECT_TRUE(logs.contains("<uimanager> IpcChannelJson::IpcChannelJson: IpcChannel start!"));
    EXPECT_TRUE(
        logs.contains("<uimanager> IpcChannelJson : reconnect to " + printableForLog(peerPipe) + " timerout. 300"));

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(logs.waitFor("<uimanager> IpcChannelJson : IpcClient reconnecting to:" + printableForLog(peerPipe),
                             std::chrono::seconds(10), 2));
    // Two attempts, one period apart, the first one period after the start.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(550));

    // Serving the peer pipe lets the next retry connect.
    IpcChannelJson peer("peer", peerPipe, kServerMode, "", kLazy, false, 300);
    EXPECT_TRUE(logs.waitFor("<uimanager> IpcChannelJson : IpcClient connected to:" + printableForLog(peerPipe)));
}

}  // namespace
