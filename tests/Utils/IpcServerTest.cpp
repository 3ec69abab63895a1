/*
 * Tests IpcServer from outside through real pipes: each test starts a server on a name of its own,
 * connects raw NamedPipeHandle clients or an IpcClient, and checks the replies, the requests the
 * handler saw (collected in a MessageInbox) and the server's log lines (captured by LogCapture).
 * The cases cover message size limits, silent and lost replies, log lines and their absence,
 * refused starts, the client limit, running out of descriptors, stopping and destroying a running
 * server, and utf8ToWide. The descriptor tests lower RLIMIT_NOFILE to a number below which every
 * descriptor is in use, then measure the process's CPU time to show that the server waits between
 * retries instead of spinning.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IpcClient.h"
#include "IpcServer.h"
#include "LogCapture.h"
#include "MessageInbox.h"
#include "NamedPipeHandle.h"
#include "NamedPipePath_posix.h"
#include "PipePaths.h"

using voskmere::test::LogCapture;
using voskmere::test::MessageInbox;

namespace {

// Every name gets kPipePrefix; the "no-prefix" server further down shows that a name without it
// cannot start.
std::string pipeNamed(const std::string& name) { return kPipePrefix + name; }

// The reader logs this as it ends a connection, so tests wait for it as the sign that a connection
// is over.
const std::string kCloseLine = "<srv> IpcServer::receiveThread: Close pipe.";

// A server whose handler records every request and answers "ok" to those
// that begin with "ask".
struct RecordingServer {
    // The handler pushes each request with its terminating NUL, so "ask" arrives as "ask\0", which
    // still matches the three-byte prefix test.
    explicit RecordingServer(const std::string& pipe, bool log = true) : server("srv", pipe, 1, log) {
        server.setHandler([this](const std::string& request, std::string& reply) {
            requests.push(request);
            // Any other request leaves the reply empty, and an empty reply writes nothing back to
            // the client.
            if (request.compare(0, 3, "ask") == 0) reply = "ok";
            return std::string();
        });
        // EXPECT rather than ASSERT, because a constructor cannot return out of the test.
        EXPECT_TRUE(server.start());
    }
    // Declared before server, so the inbox is built first and destroyed last, and it outlives
    // every handler call the server can make.
    MessageInbox<std::string> requests;
    IpcServer server;
};

NamedPipeHandle openPipe(const std::string& pipe) {
    NamedPipeHandle client;
    int error = 0;
    // On failure the test records it and goes on with an unopened handle, so later sends on it
    // fail.
    EXPECT_EQ(NamedPipeHandle::open(pipe, 2000, client, error), NamedPipeHandle::OpenResult::Opened) << error;
    return client;
}

bool send(const NamedPipeHandle& pipe, const std::string& message) {
    int error = 0;
    return pipe.write(message.data(), message.size(), error);
}

// Any status other than Received comes back as "<N>" with the enum's number; tests expect "<1>"
// once the server has closed the connection.
std::string receive(const NamedPipeHandle& pipe) {
    std::vector<char> buffer(20000);
    const auto read = pipe.read(buffer.data(), buffer.size());
    if (read.status != NamedPipeHandle::ReadStatus::Received) return "<" + std::to_string(int(read.status)) + ">";
    return std::string(buffer.data(), read.size);
}

// Keeps only the lines that start with the prefix, so lines from other sources in the capture do
// not disturb exact comparisons.
std::vector<std::string> linesOf(const LogCapture& log, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : log.lines()) {
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    }
    return found;
}

// The lowest descriptor number that is free: every one below it is in use.
int lowestFreeDescriptor() {
    // open returns the lowest free number; it is closed again at once, so that number stays free.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

// While it lives, the process can make no new descriptor: the limit is set to
// a number below which all are in use (and are not closed meanwhile), so
// every opening, socket and accept fails with EMFILE, also after descriptors
// above it have been closed. Those already open work on.
class NoNewDescriptors {
public:
    // Example: if descriptors 0 to 6 are open, the limit becomes 7, and any new descriptor would
    // need a number of at least 7, so creation fails with EMFILE even after a higher one is
    // closed.
    explicit NoNewDescriptors(int allInUseBelow = lowestFreeDescriptor()) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(allInUseBelow);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    // The saved limit comes back when the object goes; copying is deleted so this happens exactly
    // once.
    ~NoNewDescriptors() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0); }
    NoNewDescriptors(const NoNewDescriptors&) = delete;
    NoNewDescriptors& operator=(const NoNewDescriptors&) = delete;

private:
    rlimit saved{};
};

// The CPU time the whole process spends while `idle` lasts: an accept
// thread that spins would spend nearly all of it.
std::chrono::milliseconds processCpuTime(std::chrono::milliseconds idle) {
    // User plus system time over all threads of the process, since RUSAGE_SELF covers the whole
    // process.
    const auto cpu = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    const auto before = cpu();
    std::this_thread::sleep_for(idle);
    return std::chrono::duration_cast<std::chrono::milliseconds>(cpu() - before);
}

// A spinning thread takes a good part of it even on a loaded machine; one
// that waits between its attempts, next to nothing.
const std::chrono::milliseconds kIdle(400);
// 40 ms: a thread that spins through the whole 400 ms would use close to 400 ms of CPU, ten times
// this bound.
const std::chrono::milliseconds kSpinning(kIdle / 10);

}  // namespace

// handled says whether a message of this size should reach the handler; otherwise the server
// should close the sender's connection.
struct SizeCase {
    size_t size;
    bool handled;
};

class IpcServerMessageSize : public testing::TestWithParam<SizeCase> {};

// A handled message is logged with its length plus the terminator: 10239 bytes logs
// "handleClientData: 10240".
TEST_P(IpcServerMessageSize, reachesTheHandlerWithATerminatorOrEndsTheConnection) {
    const SizeCase sizeCase = GetParam();
    LogCapture log;
    const std::string pipe = pipeNamed("size-" + std::to_string(sizeCase.size));
    RecordingServer recording(pipe);
    const NamedPipeHandle sender = openPipe(pipe);
    // Opened before anything is sent, so this second client is connected while the oversized
    // message is dealt with.
    const NamedPipeHandle bystander = openPipe(pipe);

    const std::string message(sizeCase.size, 'm');
    ASSERT_TRUE(send(sender, message));
    if (sizeCase.handled) {
        EXPECT_EQ(recording.requests.at(0), message + '\0');
        EXPECT_TRUE(log.contains("<srv> IpcServer::handleClientData: " + std::to_string(sizeCase.size + 1)));
    } else {
        ASSERT_TRUE(log.waitFor(kCloseLine));
        EXPECT_EQ(receive(sender), "<1>") << "the sender's connection is closed";
    }
    // A client connected at the same time is served all the same.
    ASSERT_TRUE(send(bystander, "ask"));
    EXPECT_EQ(receive(bystander), "ok");
    EXPECT_EQ(recording.requests.all().back(), std::string("ask") + '\0');
    // Handled: the sized message and "ask". Refused: only "ask".
    EXPECT_EQ(recording.requests.size(), sizeCase.handled ? 2u : 1u);
}

// 10239 is the largest size handled and 10240 the smallest refused, so the limit is tested on both
// sides.
INSTANTIATE_TEST_SUITE_P(Limits, IpcServerMessageSize,
                         testing::Values(SizeCase{0, true}, SizeCase{1, true}, SizeCase{10239, true},
                                         SizeCase{10240, false}, SizeCase{20000, false}));

// "quiet" gets an empty reply, so if it wrote anything, the first read would not be "ok".
TEST(IpcServer, anEmptyReplyWritesNothingAndTheReaderGoesOn) {
    const std::string pipe = pipeNamed("quiet");
    RecordingServer recording(pipe);
    const NamedPipeHandle client = openPipe(pipe);
    ASSERT_TRUE(send(client, "quiet"));
    ASSERT_TRUE(send(client, "ask"));
    // The first thing to arrive answers the second message.
    EXPECT_EQ(receive(client), "ok");
    EXPECT_EQ(recording.requests.size(), 2u);
}

TEST(IpcServer, withoutAHandlerMessagesAreReadAndDropped) {
    LogCapture log;
    const std::string pipe = pipeNamed("no-handler");
    IpcServer server("srv", pipe, 1, true);
    server.start();
    const NamedPipeHandle client = openPipe(pipe);
    ASSERT_TRUE(send(client, "ask"));
    ASSERT_TRUE(send(client, "ask"));
    // Waits for two log lines of length 4, one for each "ask" with its NUL, so both messages have
    // been read.
    ASSERT_TRUE(log.waitFor("<srv> IpcServer::handleClientData: 4", std::chrono::seconds(10), 2));
    // The reader reads again only after it has written any reply.
    ASSERT_TRUE(log.waitFor("<srv> IpcServer::receiveThread: wait for data.", std::chrono::seconds(10), 3));
    int error = 0;
    // A third "wait for data." means the second message is fully handled; a zero-timeout wait that
    // times out then shows that no reply bytes were ever written.
    EXPECT_EQ(client.waitReadable(0, error), NamedPipeHandle::WaitResult::TimedOut);
}

// The handler blocks until the client has closed its end, so the reply of "too late" meets a
// closed pipe; the reader logs a write error, reads again, and then finds the connection closed.
TEST(IpcServer, aReplyThatCannotBeWrittenIsLoggedAndTheReaderGoesOn) {
    LogCapture log;
    const std::string pipe = pipeNamed("reply-lost");
    std::promise<void> entered;
    std::promise<void> release;
    IpcServer server("srv", pipe, 1, true);
    server.setHandler([&](const std::string&, std::string& reply) {
        entered.set_value();
        release.get_future().wait();
        reply = "too late";
        return std::string();
    });
    server.start();
    NamedPipeHandle client = openPipe(pipe);
    ASSERT_TRUE(send(client, "ask"));
    // Waiting for entered first guarantees the message was read before the close.
    entered.get_future().wait();
    client.close();
    release.set_value();
    ASSERT_TRUE(log.waitFor(kCloseLine));
    const std::vector<std::string> reader = {
        "<srv> IpcServer::receiveThread: wait for data.",
        "<srv> IpcServer::handleClientData: 4",
        "<srv> IpcServer::handleClientData: write error!",
        "<srv> IpcServer::receiveThread: wait for data.",
        kCloseLine,
    };
    EXPECT_EQ(linesOf(log, "<srv> IpcServer::"), reader);
}

TEST(IpcServer, writesItsLogLinesForOneConnection) {
    LogCapture log;
    const std::string pipe = pipeNamed("log-lines");
    {
        RecordingServer recording(pipe);
        NamedPipeHandle client = openPipe(pipe);
        ASSERT_TRUE(send(client, "ask"));
        EXPECT_EQ(receive(client), "ok");
        client.close();
        ASSERT_TRUE(log.waitFor(kCloseLine));
        // The second "ConnectNamedPipe..." is the wait for the next client after this one left;
        // waiting for it fixes the total line count checked below.
        ASSERT_TRUE(log.waitFor("<srv> ConnectNamedPipe...", std::chrono::seconds(10), 2));
    }
    const std::vector<std::string> reader = {
        "<srv> IpcServer::receiveThread: wait for data.",
        "<srv> IpcServer::handleClientData: 4",
        "<srv> IpcServer::receiveThread: wait for data.",
        kCloseLine,
    };
    EXPECT_EQ(linesOf(log, "<srv> IpcServer::"), reader);
    EXPECT_EQ(linesOf(log, "<srv> Connect"),
              std::vector<std::string>({"<srv> ConnectNamedPipe...", "<srv> ConnectNamedPipe..."}));
    // Besides the reader's lines and the two connect waits, nothing else was logged.
    EXPECT_EQ(log.lines().size(), reader.size() + 2);
}

// Each path that would log runs once: an empty message, a reply, an over-long message that closes
// the connection, and a refused start.
TEST(IpcServer, writesNoLogLineWithItsLogFlagOff) {
    LogCapture log;
    {
        const std::string pipe = pipeNamed("silent");
        RecordingServer recording(pipe, false);
        NamedPipeHandle client = openPipe(pipe);
        ASSERT_TRUE(send(client, ""));
        ASSERT_TRUE(send(client, "ask"));
        EXPECT_EQ(receive(client), "ok");
        ASSERT_TRUE(send(client, std::string(10240, 'x')));
        EXPECT_EQ(receive(client), "<1>");
        IpcServer refused("srv", "no-prefix", 1, false);
        EXPECT_FALSE(refused.start());
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>());
}

// The secret is in the request, the reply and the handler's returned string; the log may show
// lengths and events but none of these bytes.
TEST(IpcServer, noLogLineShowsTheBytesOfAMessage) {
    LogCapture log;
    const std::string pipe = pipeNamed("secret");
    {
        IpcServer server("srv", pipe, 1, true);
        server.setHandler([](const std::string&, std::string& reply) {
            reply = "reply-with-hunter2";
            return std::string("client-hunter2");
        });
        server.start();
        const NamedPipeHandle client = openPipe(pipe);
        ASSERT_TRUE(send(client, "{\"message_type\":\"set_passwd\",\"text\":\"hunter2\"}"));
        EXPECT_EQ(receive(client), "reply-with-hunter2");
    }
    EXPECT_FALSE(log.lines().empty());
    EXPECT_FALSE(log.containsSubstring("hunter2"));
}

// what labels the case; error is the errno the log line shows; failure is the text failure()
// returns.
struct CreationFailure {
    const char* what;
    std::string pipe;
    int error;
    std::string failure;
};

// The owner is told: a server that cannot serve its pipe must not look
// started while no client can ever reach it.
TEST(IpcServer, aPipeThatCannotBeServedFailsToStartAndSaysWhy) {
    const std::string folder = NamedPipePath::folder();
    const std::string tooLong = pipeNamed(std::string(120, 'n'));
    // Keeps "taken" served, so the third case meets a name that another server already holds.
    IpcServer holder("holder", pipeNamed("taken"), 1, false);
    ASSERT_TRUE(holder.start());
    const CreationFailure failures[] = {
        {"no prefix", "plain-name", EINVAL, "it is not a pipe path such as \\\\.\\pipe\\NAME"},
        {"too long", tooLong, ENAMETOOLONG, "its socket path in the pipe folder " + folder + " would be too long"},
        {"served by another server", pipeNamed("taken"), EADDRINUSE, "another process serves it"},
    };
    for (const CreationFailure& failure : failures) {
        SCOPED_TRACE(failure.what);
        LogCapture log;
        IpcServer server("srv", failure.pipe, 1, true);
        EXPECT_FALSE(server.start());
        // failure() explains in words; the log line carries only the error number.
        EXPECT_EQ(server.failure(), failure.failure);
        EXPECT_EQ(log.lines(), std::vector<std::string>({"<srv> CreateNamedPipe -> Errorcode: " +
                                                         std::to_string(failure.error) + "."}));
    }
    // A client cannot reach a name whose socket path is too long either.
    IpcClient client("cli", tooLong, 1, false);
    EXPECT_FALSE(client.connect());
    // The name's server is left as it was.
    EXPECT_TRUE(IpcClient("cli", pipeNamed("taken"), 1, false).connect());

    // A folder other users may write to.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    // Capture starts only now, so the lines of the cases above do not count.
    LogCapture log;
    IpcServer server("srv", pipeNamed("open-folder"), 1, true);
    EXPECT_FALSE(server.start());
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(server.failure(), "the pipe folder " + folder + " has mode 0777, not 0700");
    EXPECT_EQ(log.lines(), std::vector<std::string>({"<srv> CreateNamedPipe -> Errorcode: " +
                                                     std::to_string(EACCES) + "."}));
    // A server that failed to start serves nothing under that name.
    EXPECT_FALSE(IpcClient("cli", pipeNamed("open-folder"), 1, false).connect());
}

// Each of the ten gets an answer before the next connects, so all ten connections are live at
// once.
TEST(IpcServer, servesTenClientsAndTakesAnEleventhOnceOneHasLeft) {
    LogCapture log;
    const std::string pipe = pipeNamed("eleven");
    RecordingServer recording(pipe);
    std::vector<NamedPipeHandle> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back(openPipe(pipe));
        ASSERT_TRUE(send(ten.back(), "ask"));
        ASSERT_EQ(receive(ten.back()), "ok") << "client " << i;
    }

    IpcClient eleventh("c11", pipe, 1, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(eleventh.connect());
    // The eleventh's connect fails only after at least 2000 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_TRUE(log.contains("<c11> IpcClient::connect: aquire pipe fail!"));

    ten.front().close();
    // Closing one client frees a place; the eleventh then connects and is served, with no pipe
    // creation error on the way.
    ASSERT_TRUE(log.waitFor(kCloseLine));
    ASSERT_TRUE(eleventh.connect());
    std::string reply;
    EXPECT_TRUE(eleventh.call("ask", reply, 5000));
    EXPECT_EQ(reply, "ok");
    EXPECT_FALSE(log.containsSubstring("CreateNamedPipe"));
}

TEST(IpcServer, aClientThatCannotBeAcceptedForWantOfDescriptorsIsServedOnceTheyFree) {
    LogCapture log;
    const std::string pipe = pipeNamed("no-descriptors");
    RecordingServer recording(pipe);
    int error = 0;
    // The lock file is checked at the end to show that the server kept its name through the
    // failures.
    const std::string lockFile = NamedPipePath::resolve(pipe, error)->lockPath();
    // Made before the limit drops, so the client already has its socket.
    FileDescriptor socket = NamedPipePath::newSocket(error);
    ASSERT_TRUE(socket);
    {
        NoNewDescriptors exhausted;
        // Waits in the backlog: the server sees it and cannot take it.
        ASSERT_EQ(NamedPipePath::resolve(pipe, error)->connectSocket(socket), 0);
        ASSERT_TRUE(log.waitFor("<srv> ConnectNamedPipe -> Errorcode: " + std::to_string(EMFILE) + "."));
        EXPECT_LT(processCpuTime(kIdle), kSpinning);
    }
    // Clearing the status flags also clears O_NONBLOCK, so the read below waits for the reply.
    ASSERT_EQ(::fcntl(socket.get(), F_SETFL, 0), 0);
    const NamedPipeHandle client(std::move(socket));
    ASSERT_TRUE(send(client, "ask"));
    EXPECT_EQ(receive(client), "ok");
    // Logged once however often accept was retried.
    EXPECT_EQ(log.count("<srv> ConnectNamedPipe -> Errorcode: " + std::to_string(EMFILE) + "."), 1u);
    // One wait for this client and one for the next: none per attempt.
    ASSERT_TRUE(log.waitFor("<srv> ConnectNamedPipe...", std::chrono::seconds(10), 2));
    EXPECT_EQ(log.count("<srv> ConnectNamedPipe..."), 2u);
    EXPECT_EQ(::access(lockFile.c_str(), F_OK), 0) << "the name is still held";
}

TEST(IpcServer, aServerThatCannotReopenForWantOfDescriptorsTakesClientsOnceTheyFree) {
    LogCapture log;
    const std::string pipe = pipeNamed("no-descriptors-when-full");
    RecordingServer recording(pipe);
    // The descriptors of the clients and their instances lie above it, so
    // that closing one frees none below the limit.
    const int inUseBefore = lowestFreeDescriptor();
    std::vector<NamedPipeHandle> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back(openPipe(pipe));
        ASSERT_TRUE(send(ten.back(), "ask"));
        ASSERT_EQ(receive(ten.back()), "ok") << "client " << i;
    }
    {
        NoNewDescriptors exhausted(inUseBefore);
        // Its instance frees, and the server needs a new socket to take the
        // next client.
        ten.front().close();
        // The freed instance needs a new socket, which cannot be made under the limit.
        ASSERT_TRUE(log.waitFor("<srv> CreateNamedPipe -> Errorcode: " + std::to_string(EMFILE) + "."));
        EXPECT_LT(processCpuTime(kIdle), kSpinning);
    }
    const NamedPipeHandle next = openPipe(pipe);
    ASSERT_TRUE(send(next, "ask"));
    EXPECT_EQ(receive(next), "ok");
    // One log line for the whole outage, not one per retry.
    EXPECT_EQ(log.count("<srv> CreateNamedPipe -> Errorcode: " + std::to_string(EMFILE) + "."), 1u);
}

TEST(IpcServer, stopEndsIdleReadersAndGivesTheNameUp) {
    LogCapture log;
    const std::string pipe = pipeNamed("stopped");
    auto recording = std::make_unique<RecordingServer>(pipe);
    const NamedPipeHandle idle = openPipe(pipe);
    ASSERT_TRUE(send(idle, "ask"));
    ASSERT_EQ(receive(idle), "ok");
    // stop() has ended the idle reader before returning: the close line is counted right away,
    // with no waiting.
    recording->server.stop();
    // Not waited for: the reader had ended before stop() returned.
    EXPECT_EQ(log.count(kCloseLine), 1u);
    EXPECT_EQ(receive(idle), "<1>");
    recording.reset();

    // A new server takes the same name without a creation error, so the old one released it.
    IpcServer next("next", pipe, 1, true);
    EXPECT_TRUE(next.start());
    EXPECT_FALSE(log.containsSubstring("CreateNamedPipe"));
}

TEST(IpcServer, stopWaitsForARunningHandlerAndNoHandlerRunsAfterIt) {
    LogCapture log;
    const std::string pipe = pipeNamed("handler-running");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> stopReturned{false};
    std::atomic<int> calls{0};
    // Starts true, so it turns false only if the handler really ran on after release and saw
    // stop() not yet returned.
    std::atomic<bool> stopReturnedSeenByHandler{true};
    auto server = std::make_unique<IpcServer>("srv", pipe, 1, true);
    server->setHandler([&](const std::string& request, std::string&) {
        ++calls;
        if (request.compare(0, 5, "block") == 0) {
            entered.set_value();
            released.wait();
            stopReturnedSeenByHandler = stopReturned.load();
        }
        return std::string();
    });
    server->start();
    const NamedPipeHandle idle = openPipe(pipe);
    const NamedPipeHandle busy = openPipe(pipe);
    ASSERT_TRUE(send(idle, "hello"));
    ASSERT_TRUE(log.waitFor("<srv> IpcServer::handleClientData: 6"));
    ASSERT_TRUE(send(busy, "block"));
    entered.get_future().wait();

    std::thread stopper([&] {
        server->stop();
        stopReturned = true;
    });
    // The idle reader has been woken and has ended: stop() now waits for
    // the handler.
    ASSERT_TRUE(log.waitFor(kCloseLine));
    // stop() is still waiting on the blocked handler.
    EXPECT_FALSE(stopReturned);
    release.set_value();
    stopper.join();
    EXPECT_FALSE(stopReturnedSeenByHandler);
    server.reset();

    send(busy, "more");
    send(idle, "more");
    // Only "hello" and "block" were handled; the later messages reach no handler.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(log.count(kCloseLine), 2u);
}

TEST(IpcServer, aServerDestroyedWhileClientsWriteLeavesNothingRunning) {
    const std::string pipe = pipeNamed("busy-stop");
    std::atomic<int> calls{0};
    auto server = std::make_unique<IpcServer>("srv", pipe, 1, false);
    MessageInbox<int> seen;
    server->setHandler([&](const std::string&, std::string& reply) {
        seen.push(++calls);
        reply = "r";
        return std::string();
    });
    server->start();
    std::vector<NamedPipeHandle> clients;
    // Three clients write as fast as they can until a write fails or a million are sent.
    for (int i = 0; i < 3; ++i) clients.push_back(openPipe(pipe));
    std::vector<std::thread> writers;
    for (const NamedPipeHandle& client : clients) {
        writers.emplace_back([&client] {
            for (int n = 0; n < 1000000 && send(client, "message"); ++n) {
            }
        });
    }
    // At least 30 calls prove that the handler is running when the server is destroyed.
    ASSERT_TRUE(seen.waitForCount(30));
    server.reset();
    const int callsAtStop = calls;
    for (std::thread& writer : writers) writer.join();
    // No handler call happens after destruction, even while the writers are still finishing.
    EXPECT_EQ(calls, callsAtStop);
}

// stop() called from inside the handler must return, so done is pushed and the client then sees
// its connection closed.
TEST(IpcServer, aHandlerMayStopItsOwnServer) {
    const std::string pipe = pipeNamed("self-stop");
    MessageInbox<bool> done;
    IpcServer server("srv", pipe, 1, false);
    server.setHandler([&](const std::string&, std::string&) {
        server.stop();
        done.push(true);
        return std::string();
    });
    server.start();
    const NamedPipeHandle client = openPipe(pipe);
    ASSERT_TRUE(send(client, "stop"));
    EXPECT_TRUE(done.waitForCount(1));
    EXPECT_EQ(receive(client), "<1>");
}

struct WideCase {
    std::string utf8;
    std::u16string wide;
};

// Conversion ends at the first NUL, and bytes that are not well-formed UTF-8 turn into U+FFFD, as
// many as each case lists, rather than making the call fail.
TEST(Utf8ToWide, convertsUpToTheFirstNulAndNeverFails) {
    const WideCase cases[] = {
        {"\\\\.\\pipe\\LoggerServer.ipc", u"\\\\.\\pipe\\LoggerServer.ipc"},
        {"", u""},
        {std::string("ab\0cd", 5), u"ab"},
        {"\xC3\xA9\xE4\xB8\xAD", u"\u00E9\u4E2D"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xE4\xB8" "x", u"\uFFFDx"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC3", u"\uFFFD"},
    };
    for (const WideCase& wideCase : cases) {
        SCOPED_TRACE(wideCase.utf8);
        EXPECT_EQ(utf8ToWide(wideCase.utf8), wideCase.wide);
    }
}
