#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IpcServer.h"
#include "LogCapture.h"
#include "MessageInbox.h"
#include "NamedPipeHandle.h"
#include "PipePaths.h"

using voskmere::test::LogCapture;
using voskmere::test::MessageInbox;

namespace {

std::string pipeNamed(const std::string& name) { return kPipePrefix + name; }

const std::string kCloseLine = "<srv> IpcServer::receiveThread: Close pipe.";
const std::string kWaitLine = "<srv> IpcServer::receiveThread: wait for data.";

// A reader takes the messages that queue up while a handler runs off its
// pipe together. Seen from outside that must not differ from reading them
// one at a time: same order, same log lines, nothing handled after an
// over-long message or after stop().
class QueuedMessages : public testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<IpcServer>("srv", pipe, 1, true);
        server->setHandler([this](const std::string& request, std::string&) {
            requests.push(request);
            if (request.compare(0, 4, "hold") == 0) released.wait();
            if (request.compare(0, 9, "stop-here") == 0) stopReleased.wait();
            return std::string();
        });
        ASSERT_TRUE(server->start());
        int error = 0;
        ASSERT_EQ(NamedPipeHandle::open(pipe, 2000, client, error), NamedPipeHandle::OpenResult::Opened) << error;
    }

    ~QueuedMessages() override {
        // A failed assertion must not leave a handler waiting for ever.
        for (std::promise<void>* gate : {&release, &releaseStop}) {
            try {
                gate->set_value();
            } catch (const std::future_error&) {
            }
        }
        server.reset();
    }

    // Sends "hold", and the messages while the handler holds it.
    void queueBehindAHold(const std::vector<std::string>& messages) {
        const size_t before = requests.size();
        ASSERT_TRUE(send("hold"));
        ASSERT_TRUE(requests.waitForCount(before + 1));
        for (const std::string& message : messages) ASSERT_TRUE(send(message));
    }

    bool send(const std::string& message) {
        int error = 0;
        return client.write(message.data(), message.size(), error);
    }

    std::vector<std::string> readerLines() const {
        std::vector<std::string> found;
        for (const std::string& line : log.lines()) {
            if (line.compare(0, 16, "<srv> IpcServer:") == 0) found.push_back(line);
        }
        return found;
    }

    LogCapture log;
    const std::string pipe = pipeNamed("queued");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> releaseStop;
    std::shared_future<void> stopReleased = releaseStop.get_future().share();
    MessageInbox<std::string> requests;
    std::unique_ptr<IpcServer> server;
    NamedPipeHandle client;
};

std::string withNul(const std::string& text) { return text + '\0'; }

}  // namespace

TEST_F(QueuedMessages, areHandledInOrderUntilAnOverlongOneEndsTheConnection) {
    queueBehindAHold({"b", "", "cd", std::string(20000, 'x'), "never"});
    release.set_value();
    ASSERT_TRUE(log.waitFor(kCloseLine));

    EXPECT_EQ(requests.all(), std::vector<std::string>({withNul("hold"), withNul("b"), withNul(""), withNul("cd")}));
    const std::vector<std::string> perMessage = {
        kWaitLine, "<srv> IpcServer::handleClientData: 5", kWaitLine, "<srv> IpcServer::handleClientData: 2",
        kWaitLine, "<srv> IpcServer::handleClientData: 1", kWaitLine, "<srv> IpcServer::handleClientData: 3",
        kWaitLine, kCloseLine,
    };
    EXPECT_EQ(readerLines(), perMessage);
    char buffer[16];
    EXPECT_EQ(client.read(buffer, sizeof buffer).status, NamedPipeHandle::ReadStatus::Closed);
}

TEST_F(QueuedMessages, thoseBehindTheHandlerThatStopWaitsForAreNeverHandled) {
    NamedPipeHandle idle;
    int error = 0;
    ASSERT_EQ(NamedPipeHandle::open(pipe, 2000, idle, error), NamedPipeHandle::OpenResult::Opened) << error;
    ASSERT_TRUE(idle.write("hello", 5, error));
    ASSERT_TRUE(requests.waitForCount(1));
    queueBehindAHold({"stop-here", "x", "y"});
    // The reader takes the three together once "hold" returns.
    release.set_value();
    ASSERT_TRUE(requests.waitForCount(3));

    std::thread stopper([this] { server->stop(); });
    // The idle reader ends only once stop() has begun.
    ASSERT_TRUE(log.waitFor(kCloseLine));
    releaseStop.set_value();
    stopper.join();
    server.reset();
    EXPECT_EQ(requests.all(), std::vector<std::string>({withNul("hello"), withNul("hold"), withNul("stop-here")}));
}
