/*
 * Tests IpcClient's connect, call and disConnect against a live IpcServer, checking both the
 * return values and the exact log lines captured by LogCapture. Most tests run an in-process
 * AnsweringServer, whose handler records every request and picks its reply from the request's
 * text. A few tests start a server in a child process instead, including one that runs as another
 * user. Each test serves its own pipe name, so no server or leftover socket carries over from one
 * test to the next.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "IpcClient.h"
#include "IpcServer.h"
#include "LogCapture.h"
#include "MessageInbox.h"
#include "NamedPipePath_posix.h"
#include "PipePaths.h"
#include "ChildProcess.h"

using voskmere::test::binPath;
using voskmere::test::LogCapture;
using voskmere::test::MessageInbox;
using voskmere::test::ChildProcess;

namespace {

using Clock = std::chrono::steady_clock;

// Tests pass distinct names, so two tests never share one pipe.
std::string pipeNamed(const std::string& name) { return kPipePrefix + name; }

// Answers "reply:" and the request's text; N bytes of "r" for "size:N";
// nothing for "quiet". "hold" waits until released before it answers.
struct AnsweringServer {
    // The handler is set before start, so even the first request reaches it.
    explicit AnsweringServer(const std::string& pipe) : server("srv", pipe, 1, false) {
        server.setHandler([this](const std::string& request, std::string& reply) {
            // Building from c_str() stops at the first NUL, so a request with trailing NUL bytes
            // still matches its plain text.
            const std::string text = request.c_str();
            // Each request is recorded before any answer, so a test can read requests.at(0) while
            // a "hold" request is still blocked.
            requests.push(text);
            if (text == "quiet") return std::string();
            if (text.compare(0, 5, "size:") == 0) {
                // For example, "size:10241" yields a reply of 10241 'r' bytes.
                reply.assign(std::stoul(text.substr(5)), 'r');
                return std::string();
            }
            // The future stays ready once released, so every held request and every later "hold"
            // answers at once.
            if (text.compare(0, 4, "hold") == 0) held.wait();
            reply = "reply:" + text;
            return std::string();
        });
        server.start();
    }
    // Members are destroyed in reverse order, so the server stops while the promise, future and
    // inbox its handler uses still exist; release must also come before held, which is built from
    // it.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    MessageInbox<std::string> requests;
    IpcServer server;
};

// Elapsed time truncated to whole milliseconds.
long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The expected log when exactly one line is written.
std::vector<std::string> only(const std::string& line) { return {line}; }

}  // namespace

// A name with no server fails at once instead of waiting for one, and leaves the client closed
// after a single log line.
TEST(IpcClient, connectingToANameNobodyServesFailsAtOnce) {
    LogCapture log;
    IpcClient client("cli", pipeNamed("nobody"), 1, true);
    const auto start = Clock::now();
    EXPECT_FALSE(client.connect());
    EXPECT_LT(millisecondsSince(start), 1000);
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(log.lines(), only("<cli> IpcClient::connect: aquire pipe fail!"));
}

// A second connect on an open client logs that it was connected, then opens anew and logs the type
// again.
TEST(IpcClient, connectingAnOpenClientClosesAndOpensAgain) {
    LogCapture log;
    const std::string pipe = pipeNamed("reopen");
    auto answering = std::make_unique<AnsweringServer>(pipe);
    IpcClient client("cli", pipe, 1, true);
    client.setClientType("abc");
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(log.lines(), std::vector<std::string>({"<cli> client type:abc",
                                                     "<cli> IpcClient::connect: pipe alredy connected",
                                                     "<cli> client type:abc"}));
    std::string reply;
    EXPECT_TRUE(client.call("ask", reply, 5000));
    EXPECT_EQ(reply, "reply:ask");

    // When the new opening fails, the client is left closed.
    answering.reset();
    log.clear();
    EXPECT_FALSE(client.connect());
    EXPECT_FALSE(client.isOpen());
    EXPECT_FALSE(client.call("more"));
    EXPECT_EQ(log.lines(), std::vector<std::string>({"<cli> IpcClient::connect: pipe alredy connected",
                                                     "<cli> IpcClient::connect: aquire pipe fail!",
                                                     "<cli> IpcClient::call: pipe not  onnected"}));
}

// mode is the client's third constructor argument, lines is the log expected after each failed
// attempt, and written is the expected result of call.
struct WriteCase {
    int32_t mode;
    bool served;
    std::vector<std::string> lines;
    bool written;
};

TEST(IpcClient, aWriteOpensThePipeFirstOnlyInMode2) {
    const WriteCase cases[] = {
        {1, true, {"<cli> IpcClient::call: pipe not  onnected"}, false},
        {0, true, {"<cli> IpcClient::call: pipe not  onnected"}, false},
        {3, true, {"<cli> IpcClient::call: pipe not  onnected"}, false},
        {2, true, {"<cli> client type:"}, true},
        {2, false, {"<cli> IpcClient::connect: aquire pipe fail!", "<cli> IpcClient::call: pipe not  onnected"}, false},
    };
    // Numbering the pipe per case keeps a server from one case out of the next.
    int run = 0;
    for (const WriteCase& writeCase : cases) {
        SCOPED_TRACE("mode " + std::to_string(writeCase.mode) + (writeCase.served ? " served" : " unserved"));
        const std::string pipe = pipeNamed("write-" + std::to_string(run++));
        std::unique_ptr<AnsweringServer> answering;
        if (writeCase.served) answering = std::make_unique<AnsweringServer>(pipe);
        LogCapture log;
        IpcClient client("cli", pipe, writeCase.mode, true);
        // A second attempt must log the same lines as the first, so a failed opening leaves
        // nothing behind that changes the retry.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(client.call("quiet"), writeCase.written);
            // Every later write of a client that could not open tries again.
            if (writeCase.written) break;
            EXPECT_EQ(log.lines(), writeCase.lines);
            log.clear();
        }
        // Only the served mode-2 case gets here, after one successful write.
        if (writeCase.written) {
            EXPECT_EQ(answering->requests.at(0), "quiet");
            EXPECT_EQ(log.lines(), writeCase.lines);
        }
    }
}

struct ReplySizeCase {
    size_t size;
    bool taken;
};

// 10240 is the largest reply taken; a longer one fails yet leaves the client open, and the
// following "next" call must get its own reply, which shows no bytes of the long reply stayed in
// the pipe.
TEST(IpcClient, aReplyOfUpTo10240BytesIsTakenWholeAndNothingOfALongerOneLingers) {
    const std::string pipe = pipeNamed("reply-sizes");
    AnsweringServer answering(pipe);
    const ReplySizeCase cases[] = {{1, true}, {10240, true}, {10241, false}, {20000, false}};
    for (const ReplySizeCase& sizeCase : cases) {
        SCOPED_TRACE(sizeCase.size);
        LogCapture log;
        // A fresh mode-2 client per case opens the pipe on its first call.
        IpcClient client("cli", pipe, 2, true);
        // The sentinel shows that a failed call writes no partial reply.
        std::string reply = "untouched";
        EXPECT_EQ(client.call("size:" + std::to_string(sizeCase.size), reply, 5000), sizeCase.taken);
        if (sizeCase.taken) {
            EXPECT_EQ(reply, std::string(sizeCase.size, 'r'));
        } else {
            EXPECT_EQ(reply, "untouched");
            EXPECT_TRUE(log.contains("<cli> IpcClient::call: ReadFile error"));
            EXPECT_TRUE(client.isOpen());
        }
        EXPECT_TRUE(client.call("next", reply, 5000));
        EXPECT_EQ(reply, "reply:next");
    }
}

// The server holds the request past the 200 ms limit; the client must give up, close, and after
// reconnecting receive "reply:second" and not the late "reply:hold".
TEST(IpcClient, aCallThatTimesOutClosesThePipeSoItsLateReplyIsNeverTaken) {
    LogCapture log;
    const std::string pipe = pipeNamed("late");
    AnsweringServer answering(pipe);
    IpcClient client("cli", pipe, 1, true);
    ASSERT_TRUE(client.connect());
    std::string reply = "untouched";
    const auto start = Clock::now();
    EXPECT_FALSE(client.call("hold", reply, 200));
    EXPECT_GE(millisecondsSince(start), 200);
    EXPECT_EQ(reply, "untouched");
    EXPECT_TRUE(log.contains("<cli> IpcClient::call: ReadFile timeout"));
    EXPECT_FALSE(client.isOpen());

    // Releasing lets the held handler finish its late answer before the new connection is made.
    answering.release.set_value();
    ASSERT_TRUE(client.connect());
    EXPECT_TRUE(client.call("second", reply, 5000));
    EXPECT_EQ(reply, "reply:second");
}

// The call runs on another thread so this one can release the server; reading requests.at(0) first
// proves the call had reached the server and was waiting before the release.
TEST(IpcClient, aTimeoutOfZeroWaitsUntilTheReplyComes) {
    const std::string pipe = pipeNamed("no-limit");
    AnsweringServer answering(pipe);
    IpcClient client("cli", pipe, 2, false);
    std::string reply;
    auto call = std::async(std::launch::async, [&] { return client.call("hold", reply, 0); });
    ASSERT_EQ(answering.requests.at(0), "hold");
    answering.release.set_value();
    EXPECT_TRUE(call.get());
    EXPECT_EQ(reply, "reply:hold");
}

TEST(IpcClient, logsTheClientTypeWhateverItHolds) {
    const std::string pipe = pipeNamed("types");
    AnsweringServer answering(pipe);
    // The empty type logs "client type:" with nothing after it.
    for (const std::string type : {"", "vscode", "sublime", "vscode-sublime"}) {
        LogCapture log;
        IpcClient client("cli", pipe, 1, true);
        client.setClientType(type);
        EXPECT_TRUE(client.connect());
        std::string reply;
        EXPECT_TRUE(client.call("ask", reply, 5000));
        // Each successful call with a reply logs it after "recv sync res:".
        EXPECT_EQ(log.lines(), std::vector<std::string>({"<cli> client type:" + type, "<cli> recv sync res:reply:ask"}));
    }
}

struct ReplyLineCase {
    const char* name;
    std::string reply;
    std::string line;
};

class IpcClientReplyLine : public testing::TestWithParam<ReplyLineCase> {};

// The reply line shows the reply up to its first NUL, and, since the reply
// is the peer's text, its control bytes escaped, so that it can neither
// break the line nor forge another one.
TEST_P(IpcClientReplyLine, showsTheReplyAsItMayBeLogged) {
    const ReplyLineCase& c = GetParam();
    const std::string pipe = pipeNamed(std::string("reply-") + c.name);
    IpcServer server("srv", pipe, 1, false);
    // Each case's reply is sent whatever the request holds.
    server.setHandler([&c](const std::string&, std::string& reply) {
        reply = c.reply;
        return std::string();
    });
    server.start();
    LogCapture log;
    IpcClient client("cli", pipe, 2, true);
    std::string reply;
    EXPECT_TRUE(client.call("x", reply, 5000));
    // The reply returned to the caller is whole, bytes after the NUL included; only the log line
    // is cut.
    EXPECT_EQ(reply, c.reply);
    EXPECT_TRUE(log.contains("<cli> recv sync res:" + c.line)) << testing::PrintToString(log.lines());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, IpcClientReplyLine,
    testing::Values(ReplyLineCase{"nul", std::string("{\"text\":\"ok\"}\0tail", 18), "{\"text\":\"ok\"}"},
                    ReplyLineCase{"forged", "ok\n<INFO> forged\x1b\x7f\\", "ok\\x0a<INFO> forged\\x1b\\x7f\\\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// After the server goes, each of the three writes fails with its own log line, the one that wants
// a reply included, while isOpen still reports true.
TEST(IpcClient, aWriteToAGoneServerFailsAndThePipeStaysOpen) {
    LogCapture log;
    const std::string pipe = pipeNamed("gone");
    auto answering = std::make_unique<AnsweringServer>(pipe);
    IpcClient client("cli", pipe, 2, true);
    ASSERT_TRUE(client.call("quiet"));
    answering.reset();
    log.clear();
    EXPECT_FALSE(client.call("quiet"));
    EXPECT_FALSE(client.call("quiet"));
    EXPECT_TRUE(client.isOpen());
    std::string reply;
    EXPECT_FALSE(client.call("ask", reply, 5000));
    EXPECT_EQ(log.lines(), std::vector<std::string>({"<cli> IpcClient::call: WriteFile error",
                                                     "<cli> IpcClient::call: WriteFile error",
                                                     "<cli> IpcClient::call: WriteFile error"}));
}

TEST(IpcClient, aReplyThatNeverComesBecauseTheServerWentIsAReadError) {
    LogCapture log;
    const std::string pipe = pipeNamed("vanishing");
    IpcServer server("srv", pipe, 1, false);
    // The handler stops its own server mid-request, so no reply is ever sent and the client must
    // report a read error instead of waiting out its 5000 ms.
    server.setHandler([&server](const std::string&, std::string&) {
        server.stop();
        return std::string();
    });
    server.start();
    IpcClient client("cli", pipe, 2, true);
    std::string reply;
    EXPECT_FALSE(client.call("x", reply, 5000));
    EXPECT_TRUE(log.contains("<cli> IpcClient::call: ReadFile error"));
}

// disConnect succeeds and logs even when nothing was opened, and the destructor writes the same
// line once more.
TEST(IpcClient, disconnectingLogsAlsoWithoutAPipeAndTheDestructorDoesTheSame) {
    LogCapture log;
    {
        IpcClient client("cli", pipeNamed("nobody"), 1, true);
        EXPECT_TRUE(client.disConnect());
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>({"<cli> IpcClient::disConnect", "<cli> IpcClient::disConnect"}));
}

// Every path that logs elsewhere, from failed opening, reconnect and oversized reply to timeout
// and disconnect, must stay silent here.
TEST(IpcClient, writesNoLogLineWithItsLogFlagOff) {
    const std::string pipe = pipeNamed("silent");
    AnsweringServer answering(pipe);
    LogCapture log;
    {
        IpcClient unserved("cli", pipeNamed("nobody"), 2, false);
        EXPECT_FALSE(unserved.call("x"));
        IpcClient client("cli", pipe, 1, false);
        EXPECT_FALSE(client.call("x"));
        EXPECT_TRUE(client.connect());
        EXPECT_TRUE(client.connect());
        std::string reply;
        EXPECT_TRUE(client.call("ask", reply, 5000));
        EXPECT_FALSE(client.call("size:10241", reply, 5000));
        EXPECT_FALSE(client.call("hold", reply, 50));
        // The release lets the held handler return before the server is destroyed.
        answering.release.set_value();
        client.disConnect();
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>());
}

// Waiting for "serving" keeps connect from racing the child's start.
TEST(IpcClient, talksToAServerInAnotherProcess) {
    const std::string pipe = pipeNamed("other-process");
    ChildProcess other(binPath("pipe-serve"), {pipe});
    ASSERT_TRUE(other.waitForOutput("serving"));
    IpcClient client("cli", pipe, 1, false);
    ASSERT_TRUE(client.connect());
    std::string reply;
    // The request ends in a NUL, and the expected echo keeps that trailing NUL.
    EXPECT_TRUE(client.call(std::string("{}") + '\0', reply, 5000));
    EXPECT_EQ(reply, std::string("echo:{}") + '\0');
}

TEST(IpcClient, aServerOfAnotherUserIsRefusedBeforeItGetsAByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    const std::string pipe = pipeNamed("foreign-server");
    int error = 0;
    // In our own private folder, as if it had been swapped in after the
    // folder was checked.
    const std::string socketPath = NamedPipePath::resolve(pipe, error)->socketPath();
    ChildProcess foreign(binPath("pipe-foreign-server"), {socketPath, "65534"});
    ASSERT_TRUE(foreign.waitForOutput("listening\n")) << foreign.output();
    LogCapture log;
    IpcClient client("cli", pipe, 2, true);
    // The client must refuse the peer while opening: it logs a CreateFile error, never writes, and
    // the foreign server reports only accepting and closing before it exits cleanly.
    EXPECT_FALSE(client.call("{\"message_type\":\"set_passwd\",\"text\":\"hunter2\"}"));
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(log.lines(), std::vector<std::string>({"<cli> IpcClient::connect: CreateFile error",
                                                     "<cli> IpcClient::call: pipe not  onnected"}));
    EXPECT_EQ(foreign.wait(), 0);
    EXPECT_EQ(foreign.output(), "listening\naccepted\nclosed\n");
}
