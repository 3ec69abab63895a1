/*
 * Tests reading from a client pipe handle connected to a server instance: timed reads that either
 * receive a message or time out, a read with no limit after a timed one, and draining queued
 * messages into caller-supplied slots. Each test builds a ConnectedPair and has a helper thread
 * write at a fixed delay measured from the same start point as the read. Test pipes get distinct
 * names so one test's instance does not meet another's.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NamedPipeHandle.h"
#include "NamedPipeServer.h"
#include "PipePaths.h"

using Clock = std::chrono::steady_clock;
using ReadStatus = NamedPipeHandle::ReadStatus;

namespace {

std::string pipeNamed(const std::string& name) { return kPipePrefix + name; }

// A server with one client connected to it.
struct ConnectedPair {
    // The order matters: the instance must exist before the client opens it (open waits up to 2000
    // ms), and only then can the server accept. Failures are only EXPECTed, so instance may stay
    // null; each test checks it with ASSERT_TRUE before use.
    explicit ConnectedPair(const std::string& pipe) : server(pipe, 10) {
        int error = 0;
        EXPECT_EQ(server.createInstance(error), NamedPipeServer::Result::Ready) << error;
        EXPECT_EQ(NamedPipeHandle::open(pipe, 2000, client, error), NamedPipeHandle::OpenResult::Opened) << error;
        EXPECT_EQ(server.waitForClient(instance, error), NamedPipeServer::Result::Connected) << error;
    }
    NamedPipeServer server;
    NamedPipeHandle client;
    std::unique_ptr<NamedPipeServer::Instance> instance;
};

bool send(const NamedPipeHandle& pipe, const std::string& text) {
    int error = 0;
    return pipe.write(text.data(), text.size(), error);
}

// Writes `text` once `delay` has passed since `start`.
std::thread sendAt(const NamedPipeHandle& pipe, Clock::time_point start, std::chrono::milliseconds delay,
                   std::string text) {
    // The pipe is captured by reference and must outlive the thread, so every caller joins before
    // the pair is destroyed; the text is copied.
    return std::thread([&pipe, start, delay, text] {
        std::this_thread::sleep_until(start + delay);
        send(pipe, text);
    });
}

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string textOf(const NamedPipeHandle::Slot& slot) {
    // Clamped because result.size reports the whole message even when it exceeds the slot: a
    // 100-byte message in a 16-byte slot yields 16 characters here.
    return std::string(slot.buffer, std::min(slot.result.size, slot.capacity));
}

}  // namespace

// The wait runs on the socket's own time-out for most of the limit and on
// poll for the rest: a message must be taken in either part, and the limit
// must hold exactly, not to the coarse timer's precision.
TEST(NamedPipeHandleRead, aTimedReadTakesAMessageUntilItsLimitAndGivesUpThen) {
    ConnectedPair pair(pipeNamed("timed"));
    ASSERT_TRUE(pair.instance);
    char buffer[64];

    auto start = Clock::now();
    NamedPipeHandle::ReadResult read = pair.client.read(buffer, sizeof buffer, 300);
    EXPECT_EQ(read.status, ReadStatus::TimedOut);
    // Only a lower bound: the wait must never give up before its limit.
    EXPECT_GE(millisecondsSince(start), 300);

    // 100 ms arrives early in the wait; 1870 ms arrives only 130 ms before the 2000 ms limit, in
    // its last stretch.
    for (const int delayMs : {100, 1870}) {
        SCOPED_TRACE(delayMs);
        start = Clock::now();
        std::thread writer = sendAt(pair.instance->pipe(), start, std::chrono::milliseconds(delayMs), "late");
        read = pair.client.read(buffer, sizeof buffer, 2000);
        // Joined before the ASSERT so an early return never destroys a joinable thread.
        writer.join();
        ASSERT_EQ(read.status, ReadStatus::Received);
        EXPECT_EQ(std::string(buffer, read.size), "late");
    }
}

TEST(NamedPipeHandleRead, aReadWithoutLimitAfterATimedOneWaitsAsLongAsItTakes) {
    ConnectedPair pair(pipeNamed("unlimited-after-timed"));
    ASSERT_TRUE(pair.instance);
    char buffer[64];
    EXPECT_EQ(pair.client.read(buffer, sizeof buffer, 100).status, ReadStatus::TimedOut);

    std::thread writer = sendAt(pair.instance->pipe(), Clock::now(), std::chrono::milliseconds(400), "later");
    // -1 asks for no limit, so the read must outlast the earlier 100 ms time-out.
    const NamedPipeHandle::ReadResult read = pair.client.read(buffer, sizeof buffer, -1);
    writer.join();
    ASSERT_EQ(read.status, ReadStatus::Received);
    EXPECT_EQ(std::string(buffer, read.size), "later");
}

TEST(NamedPipeHandleRead, queuedMessagesAreTakenTogetherInOrderUpToTheEndOfTheConnection) {
    ConnectedPair pair(pipeNamed("queued"));
    ASSERT_TRUE(pair.instance);
    for (const std::string& message : {std::string("1"), std::string("2"), std::string("3"), std::string(),
                                       std::string(100, 'x'), std::string("last")}) {
        ASSERT_TRUE(send(pair.client, message));
    }
    // Closing the writer makes the end of the connection appear after the last queued message.
    pair.client.close();

    // Eight slots of 16 bytes each, carved from one buffer.
    std::vector<char> storage(8 * 16);
    NamedPipeHandle::Slot slots[8];
    for (size_t i = 0; i < 8; ++i) {
        slots[i].buffer = storage.data() + i * 16;
        slots[i].capacity = 16;
    }
    const NamedPipeHandle& pipe = pair.instance->pipe();
    // No more than asked for, and the rest stays queued.
    ASSERT_EQ(pipe.readQueued(slots, 2), 2u);
    EXPECT_EQ(textOf(slots[0]), "1");
    EXPECT_EQ(textOf(slots[1]), "2");

    // Four messages remain (3, empty, 100 x's, last) plus the Closed entry, so 5 of the 8 slots
    // are filled.
    ASSERT_EQ(pipe.readQueued(slots, 8), 5u);
    EXPECT_EQ(slots[0].result.status, ReadStatus::Received);
    EXPECT_EQ(textOf(slots[0]), "3");
    // An empty message is a message, not the end.
    EXPECT_EQ(slots[1].result.status, ReadStatus::Received);
    EXPECT_EQ(slots[1].result.size, 0u);
    // Longer than its slot: consumed whole, its real size reported.
    EXPECT_EQ(slots[2].result.status, ReadStatus::Received);
    EXPECT_EQ(slots[2].result.size, 100u);
    EXPECT_EQ(textOf(slots[3]), "last");
    EXPECT_EQ(slots[4].result.status, ReadStatus::Closed);
}
