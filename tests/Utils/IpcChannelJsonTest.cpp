/*
 * Exercises IpcChannelJson, a JSON message channel over named pipes, at several levels: the bytes
 * it writes, how it reads records, its peer table, and two ends talking. Outgoing tests point a
 * channel at RawPeer, a bare IpcServer that keeps each NUL-terminated record as written, and
 * compare bytes. Incoming tests feed onServerMessage directly on a channel that serves no pipe,
 * then inspect the reply, the handler's input and the captured log lines. Later groups pair two
 * channels over real pipes in one process, and then one channel with a child process, covering the
 * CONNECT handshake and teardown. Every test takes fresh pipe names from uniquePipe, so a server
 * left from an earlier test never answers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IpcChannelJson.h"
#include "LogText.h"
#include "IpcClient.h"
#include "IpcServer.h"
#include "LogCapture.h"
#include "MessageInbox.h"
#include "ChildProcess.h"

using nlohmann::json;
using voskmere::test::LogCapture;
using voskmere::test::MessageInbox;
using voskmere::test::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

// Values for the fifth constructor argument. The tests show that an eager channel performs the
// CONNECT handshake while it is being constructed, while a lazy one waits for an explicit
// sendConnect.
constexpr int32_t kEager = 1;
constexpr int32_t kLazy = 2;

std::string uniquePipe(const std::string& base) {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\" + base + "-" + std::to_string(++counter);
}

// Every wire record ends in one NUL byte, so expected bytes are built with this and compared
// whole, NUL included.
std::string withNul(std::string text) {
    text.push_back('\0');
    return text;
}

// A bare server that keeps every record exactly as it came off the pipe
// (without the NUL its reader adds) and may answer it.
class RawPeer {
public:
    using Answer = std::function<std::string(const std::string& record)>;

    // Starts serving at once. With an answer function, each record's reply is whatever it returns;
    // without one, the reply is left as the server handed it in. log is passed to the server, and
    // tests that wait for its receiveThread lines turn it on.
    explicit RawPeer(const std::string& pipe, Answer answer = nullptr, bool log = false)
        : server("raw", pipe, 0, log) {
        server.setHandler([this, answer](const std::string& request, std::string& reply) {
            // Drops the last byte, which is the NUL the server's reader appends, so the record
            // keeps the NUL the sender wrote. On an empty request, size()-1 wraps and substr keeps
            // the whole empty string.
            const std::string record = request.substr(0, request.size() - 1);
            if (answer) {
                reply = answer(record);
            }
            // The record is pushed only after the answer has been computed.
            records.push(record);
            return std::string();
        });
        server.start();
    }

    // Records in arrival order. Tests read them by index, and has_value on the result tells
    // whether that record came.
    MessageInbox<std::string> records;

private:
    // Declared after records, so it is constructed after, and destroyed before, the inbox its
    // handler pushes into.
    IpcServer server;
};

// An answer that accepts a handshake: a STRING_RESPONSE whose text is "ok", the only text the
// handshake tests accept.
std::string okReply(const std::string&) {
    return withNul(R"({"client_id":"raw","message_type":"STRING_RESPONSE","text":"ok"})");
}

// The text with which sendText("x", text), from a channel that serves no
// pipe, writes a record of exactly `recordSize` bytes.
std::string textForRecordSize(std::size_t recordSize) {
    // The probe is the same message with empty text. Each 'a' needs no escaping and adds exactly
    // one byte, so the text length is the target size minus the probe's wire size, NUL included.
    json probe = {{"client_id", "unknow"}, {"message_type", "x"}, {"text", ""}};
    std::string bytes;
    IpcChannelJson::toWire(probe, bytes);
    return std::string(recordSize - bytes.size(), 'a');
}

// ---------------------------------------------------------------------------
// Wire format

struct WireCase {
    const char* name;
    // Sends one message through the channel and returns whatever that send call returned.
    std::function<bool(IpcChannelJson&)> sendIt;
    std::string expected;  // without the NUL
};

// Lets gtest print a case by its name instead of dumping the std::function and raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class ChannelWire : public testing::TestWithParam<WireCase> {};

// A lazy channel with no local pipe sends without a prior handshake and stamps client_id as
// "unknow". okReply answers any send that waits for a reply.
TEST_P(ChannelWire, writesCompactSortedJsonAndOneNul) {
    const std::string pipe = uniquePipe("wire");
    RawPeer peer(pipe, okReply);
    IpcChannelJson channel("wire", "", 0, pipe, kLazy, false, 300);

    ASSERT_TRUE(GetParam().sendIt(channel));

    // Only the first record is read, because a lazy channel writes no CONNECT ahead of the message
    // under test.
    auto record = peer.records.at(0);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, withNul(GetParam().expected));
}

// The expected bytes show compact output with no spaces, keys sorted at every level, quotes and
// control characters escaped, UTF-8 passed through unescaped, and the channel's own client_id
// overriding any in the message.
INSTANTIATE_TEST_SUITE_P(
    Messages, ChannelWire,
    testing::Values(
        WireCase{"handshake", [](IpcChannelJson& c) { return c.sendConnect(); },
                 R"({"client_id":"unknow","gui":true,"message_type":"CONNECT"})"},
        WireCase{"sendType", [](IpcChannelJson& c) { return c.sendType("done"); },
                 R"({"client_id":"unknow","message_type":"done"})"},
        WireCase{"sendTextEscapes", [](IpcChannelJson& c) { return c.sendText("log_message", "a \"q\" \\ \n\t"); },
                 R"({"client_id":"unknow","message_type":"log_message","text":"a \"q\" \\ \n\t"})"},
        WireCase{"sendText2", [](IpcChannelJson& c) { return c.sendText2("info", "t", "t1"); },
                 R"({"client_id":"unknow","message_type":"info","text":"t","text1":"t1"})"},
        WireCase{"sendIntText", [](IpcChannelJson& c) { return c.sendIntText("crypt_file_filter", "doc;txt", -2); },
                 R"({"client_id":"unknow","intvalue":-2,"message_type":"crypt_file_filter","text":"doc;txt"})"},
        WireCase{"nonAsciiAsUtf8", [](IpcChannelJson& c) { return c.sendText("info", "h\xC3\xA9llo \xE4\xB8\xAD"); },
                 "{\"client_id\":\"unknow\",\"message_type\":\"info\",\"text\":\"h\xC3\xA9llo \xE4\xB8\xAD\"}"},
        WireCase{"clientIdReplaced",
                 [](IpcChannelJson& c) {
                     // A client_id set by the caller is replaced, not kept.
                     json m = {{"client_id", "forged"}, {"message_type", "x"}};
                     return c.send(m);
                 },
                 R"({"client_id":"unknow","message_type":"x"})"},
        WireCase{"keysInByteOrderAtEveryLevel",
                 [](IpcChannelJson& c) {
                     // Keys sort by byte value: "B" (0x42) before "_" (0x5F) before lower case,
                     // and the two-byte UTF-8 key, whose first byte is 0xC3, comes last. The
                     // object nested inside the array is sorted as well, with y before z.
                     json m = {{"message_type", "x"}, {"b", 1}, {"B", 2}, {"_", 3},
                               {"a", {1, {{"z", 0}, {"y", nullptr}}}}, {"\xC3\xA9", true}};
                     return c.send(m);
                 },
                 "{\"B\":2,\"_\":3,\"a\":[1,{\"y\":null,\"z\":0}],\"b\":1,\"client_id\":\"unknow\","
                 "\"message_type\":\"x\",\"\xC3\xA9\":true}"}),
    [](const testing::TestParamInfo<WireCase>& info) { return info.param.name; });

// 58 characters of {"client_id":"unknow","gui":true,"message_type":"CONNECT"} plus the trailing
// NUL make 59.
TEST(ChannelWireFormat, handshakeIsFiftyNineBytes) {
    const std::string pipe = uniquePipe("wire");
    RawPeer peer(pipe, okReply);
    IpcChannelJson channel("wire", "", 0, pipe, kLazy, false, 300);

    ASSERT_TRUE(channel.sendConnect());
    EXPECT_EQ(peer.records.at(0)->size(), 59u);
}

// A channel serving its own pipe uses that path as its client_id. JSON escapes each backslash, so
// \\.\pipe\wire-own reaches the wire with every backslash doubled.
TEST(ChannelWireFormat, clientIdIsTheServedPipePathWithBackslashesDoubled) {
    const std::string target = uniquePipe("wire");
    // There is no answer function here, so sendType must succeed without waiting for any reply.
    RawPeer peer(target);
    const std::string own = "\\\\.\\pipe\\wire-own";
    IpcChannelJson channel("wire", own, 1, target, kLazy, false, 300);

    ASSERT_TRUE(channel.sendType("x"));
    EXPECT_EQ(*peer.records.at(0), withNul(R"({"client_id":"\\\\.\\pipe\\wire-own","message_type":"x"})"));
}

struct RefusedCase {
    const char* name;
    std::function<bool(IpcChannelJson&)> sendIt;
    // The full log line the refusal must write, when the case pins one.
    std::string logLine;  // empty: no log line expected
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ChannelRefuses : public testing::TestWithParam<RefusedCase> {};

// After a refused send the channel must still work. Records arrive in order on one connection, so
// "next" being the first record proves the refused message wrote no bytes.
TEST_P(ChannelRefuses, writesNothingAndReturnsFalse) {
    const std::string pipe = uniquePipe("refuse");
    RawPeer peer(pipe, okReply);
    // Logging is on so the size cases can check their refusal line.
    IpcChannelJson channel("refuse", "", 0, pipe, kLazy, true, 300);
    LogCapture logs;

    EXPECT_FALSE(GetParam().sendIt(channel));
    ASSERT_TRUE(channel.sendType("next"));

    // Records arrive in order on one connection: "next" must be the first.
    EXPECT_EQ(*peer.records.at(0), withNul(R"({"client_id":"unknow","message_type":"next"})"));
    // The UTF-8 and non-object cases only check that nothing was written. The size cases also pin
    // the log line, which reports the record size.
    if (!GetParam().logLine.empty()) {
        EXPECT_TRUE(logs.contains(GetParam().logLine));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ChannelRefuses,
    testing::Values(
        RefusedCase{"invalidUtf8", [](IpcChannelJson& c) { return c.sendText2("info", "ok", "\xFF\xFE"); }, ""},
        RefusedCase{"invalidUtf8InKey",
                    [](IpcChannelJson& c) {
                        json m = {{"message_type", "x"}, {"\xC3", 1}};
                        return c.send(m);
                    },
                    ""},
        RefusedCase{"notAnObject",
                    [](IpcChannelJson& c) {
                        // A top-level array has no client_id or message_type to carry, and it is
                        // refused before anything is written.
                        json m = json::array({1});
                        return c.send(m);
                    },
                    ""},
        RefusedCase{"send10240Bytes", [](IpcChannelJson& c) { return c.sendText("x", textForRecordSize(10240)); },
                    "<refuse> IpcChannelJson : message too long, not sent: 10240 bytes."},
        RefusedCase{"send20000Bytes", [](IpcChannelJson& c) { return c.sendText("x", textForRecordSize(20000)); },
                    "<refuse> IpcChannelJson : message too long, not sent: 20000 bytes."},
        RefusedCase{"call10240Bytes",
                    [](IpcChannelJson& c) {
                        json m = {{"message_type", "x"}, {"text", textForRecordSize(10240)}};
                        json response = "untouched";
                        // call must refuse the same oversized record and leave the response
                        // untouched. The lambda returns false only when both hold, so one
                        // EXPECT_FALSE covers both.
                        const bool sent = c.call(m, response, 1000);
                        return sent || response != "untouched";
                    },
                    "<refuse> IpcChannelJson : message too long, not sent: 10240 bytes."}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The size check counts the whole record, NUL included. The peer gets all 10239 bytes, and
// fromWire parses them back to the same text.
TEST(ChannelWireFormat, largestMessageOf10239BytesArrivesWhole) {
    const std::string pipe = uniquePipe("big");
    RawPeer peer(pipe);
    IpcChannelJson channel("big", "", 0, pipe, kLazy, false, 300);
    const std::string text = textForRecordSize(10239);

    ASSERT_TRUE(channel.sendText("x", text));
    auto record = peer.records.at(0);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->size(), 10239u);
    json parsed;
    std::string error;
    ASSERT_TRUE(IpcChannelJson::fromWire(*record, parsed, error)) << error;
    EXPECT_EQ(parsed["text"], text);
}

// With an empty remote pipe every outgoing call fails, call included, even with its 100 ms limit.
TEST(ChannelWireFormat, channelWithoutRemotePipeSendsNothing) {
    IpcChannelJson channel("none", "", 0, "", kLazy, false, 300);
    json request = {{"message_type", "x"}};
    json response;
    EXPECT_FALSE(channel.send(request));
    EXPECT_FALSE(channel.call(request, response, 100));
    EXPECT_FALSE(channel.sendType("x"));
    EXPECT_FALSE(channel.sendConnect());
}

// The owner learns when nobody can ever reach the channel, and why; a
// channel without a local pipe lacks nothing.
TEST(ChannelServer, tellsWhetherItServesItsLocalPipe) {
    // A channel serving a fresh pipe reports success and an empty failure text.
    const std::string pipe = uniquePipe("served");
    const IpcChannelJson served("served", pipe, 1, "", kLazy, false, 300);
    EXPECT_TRUE(served.serving());
    EXPECT_EQ(served.serverFailure(), "");
    const IpcChannelJson none("none", "", 0, uniquePipe("elsewhere"), kLazy, false, 300);
    EXPECT_TRUE(none.serving());

    const IpcChannelJson noPipePath("refused", "not-a-pipe", 1, "", kLazy, false, 300);
    EXPECT_FALSE(noPipePath.serving());
    EXPECT_EQ(noPipePath.serverFailure(), "it is not a pipe path such as \\\\.\\pipe\\NAME");
    // A second channel on a pipe the first still serves fails, and the reason names another
    // process even though both live in this one.
    const IpcChannelJson second("second", pipe, 1, "", kLazy, false, 300);
    EXPECT_FALSE(second.serving());
    EXPECT_EQ(second.serverFailure(), "another process serves it");
    // The first one's pipe is left to it.
    IpcClient client("cli", pipe, 1, false);
    // Connecting shows that the first channel's server survived the second channel's failed
    // attempt.
    EXPECT_TRUE(client.connect());
}

// ---------------------------------------------------------------------------
// The handshake

struct HandshakeCase {
    const char* name;
    std::string reply;  // with its NUL
    bool accepted;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class ChannelHandshake : public testing::TestWithParam<HandshakeCase> {};

// Each reply meets two channels: an eager one, whose construction performs the handshake, and a
// lazy one, whose sendConnect returns the verdict. Both must reach the same verdict.
TEST_P(ChannelHandshake, onlyAStringResponseOkIsAccepted) {
    const std::string pipe = uniquePipe("verdict");
    const std::string reply = GetParam().reply;
    RawPeer peer(pipe, [reply](const std::string&) { return reply; });
    LogCapture logs;

    // Eager: the handshake of the construction decides whether the timer
    // starts.
    IpcChannelJson eager("verdict", "", 0, pipe, kEager, true, 600000);
    EXPECT_EQ(eager.connected(), GetParam().accepted);
    EXPECT_EQ(logs.contains("<verdict> IpcChannelJson : IpcClient start reconnect to:" + printableForLog(pipe)),
              !GetParam().accepted);

    IpcChannelJson lazy("verdict", "", 0, pipe, kLazy, false, 300);
    EXPECT_EQ(lazy.sendConnect(), GetParam().accepted);
    EXPECT_EQ(lazy.connected(), GetParam().accepted);
}

// A reply is accepted only when message_type is exactly STRING_RESPONSE and text is the string
// "ok". client_id may be missing. Changed case, a non-string text, an array wrapper, unparsable
// bytes or a lone NUL all fail.
INSTANTIATE_TEST_SUITE_P(
    Replies, ChannelHandshake,
    testing::Values(
        HandshakeCase{"ok", withNul(R"({"client_id":"raw","message_type":"STRING_RESPONSE","text":"ok"})"), true},
        HandshakeCase{"withoutClientId", withNul(R"({"message_type":"STRING_RESPONSE","text":"ok"})"), true},
        HandshakeCase{"fail", withNul(R"({"message_type":"STRING_RESPONSE","text":"fail"})"), false},
        HandshakeCase{"okInCapitals", withNul(R"({"message_type":"STRING_RESPONSE","text":"OK"})"), false},
        HandshakeCase{"withoutText", withNul(R"({"message_type":"STRING_RESPONSE"})"), false},
        HandshakeCase{"textNotAString", withNul(R"({"message_type":"STRING_RESPONSE","text":["ok"]})"), false},
        HandshakeCase{"otherType", withNul(R"({"message_type":"string_response","text":"ok"})"), false},
        HandshakeCase{"withoutType", withNul(R"({"text":"ok"})"), false},
        HandshakeCase{"array", withNul(R"([{"message_type":"STRING_RESPONSE","text":"ok"}])"), false},
        HandshakeCase{"string", withNul(R"("ok")"), false},
        HandshakeCase{"unparsable", withNul(R"({"message_type":"STRING_RESPONSE","text":"ok")"), false},
        HandshakeCase{"onlyANul", withNul(""), false}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

// A RawPeer without an answer never replies, so sendConnect waits out its own limit. That is about
// five seconds, allowed from 4.9 s to under 8 s to absorb scheduling.
TEST(ChannelHandshakeTime, aPeerThatNeverAnswersIsGivenUpAfterFiveSeconds) {
    const std::string pipe = uniquePipe("silent");
    RawPeer peer(pipe);
    IpcChannelJson channel("silent", "", 0, pipe, kLazy, false, 300);

    const auto start = Clock::now();
    EXPECT_FALSE(channel.sendConnect());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, 4900);
    EXPECT_LT(waited, 8000);
    // Exactly one record arrives, so the handshake is not retried within the call.
    EXPECT_EQ(peer.records.size(), 1u);
}

// ---------------------------------------------------------------------------
// The write line of sendText

TEST(ChannelLog, writeLineShowsTheTextButNeverAPassword) {
    const std::string pipe = uniquePipe("log");
    RawPeer peer(pipe);
    // Logging is on so the write lines can be checked.
    IpcChannelJson channel("uimanager", "", 0, pipe, kLazy, true, 300);
    LogCapture logs;

    ASSERT_TRUE(channel.sendText("info", "visible"));
    ASSERT_TRUE(channel.sendText("set_passwd", "hunter2"));

    EXPECT_TRUE(logs.contains("<uimanager> IpcChannelJson : write:info value:visible"));
    // The set_passwd line ends right after "value:", so the password stays out of the log.
    EXPECT_TRUE(logs.contains("<uimanager> IpcChannelJson : write:set_passwd value:"));
    EXPECT_FALSE(logs.containsSubstring("hunter2"));
    // Only the log is masked; the record on the wire still carries the password.
    ASSERT_TRUE(peer.records.waitForCount(2));
    EXPECT_THAT(peer.records.all()[1], testing::HasSubstr("hunter2"));
}

TEST(ChannelLog, noLineOnEitherEndShowsWhatWasReceived) {
    const std::string mainPipe = uniquePipe("main");
    const std::string displayPipe = uniquePipe("display");
    LogCapture logs;
    MessageInbox<json> atDisplay;
    MessageInbox<json> atMain;
    {
        // The block destroys both channels before the log is searched, so lines written during
        // teardown are checked too.
        IpcChannelJson display("display", displayPipe, 1, mainPipe, kLazy, true, 300);
        display.setHandler([&](const json* r, json*) { atDisplay.push(*r); });
        // Eager, so mainTool handshakes with display while it is being built. display is
        // constructed first so that its pipe is already served.
        IpcChannelJson mainTool("main", mainPipe, 2, displayPipe, kEager, true, 300);
        mainTool.setHandler([&](const json* r, json*) { atMain.push(*r); });

        ASSERT_TRUE(display.sendText("set_passwd", "hunter2"));
        ASSERT_TRUE(mainTool.sendText2("info", "s3cret-title", "s3cret-text"));
        json custom = {{"message_type", "x"}, {"payload", "s3cret-payload"}};
        ASSERT_TRUE(mainTool.send(custom));
        // A raw client connects to display directly, so records can be sent that no channel would
        // write.
        IpcClient raw("raw", displayPipe, 1, true);
        ASSERT_TRUE(raw.connect());
        // The record is cut off inside a string, so display's reader meets a format error whose
        // text must not quote the secret.
        ASSERT_TRUE(raw.call(withNul(R"({"message_type":"x","client_id":"s3cret-broken)")));
        // Handled in order on one connection: once this one is in, the
        // broken one has been dealt with.
        ASSERT_TRUE(raw.call(withNul(R"({"message_type":"after","client_id":"raw"})")));
        ASSERT_TRUE(atMain.waitForCount(1));
        // One message reaches main (set_passwd) and three reach display (info, x and after).
        // Neither the broken record nor the CONNECT handshake reaches a handler.
        ASSERT_TRUE(atDisplay.waitForCount(3));
    }
    // The format-error line appears, but no secret from any message does.
    EXPECT_TRUE(logs.containsSubstring("IpcChanelJson : req format error!"));
    EXPECT_FALSE(logs.containsSubstring("hunter2"));
    EXPECT_FALSE(logs.containsSubstring("s3cret"));
}

// ---------------------------------------------------------------------------
// Receiving: a channel without pipes, fed directly

class ChannelReceive : public testing::Test {
protected:
    // No local or remote pipe, and logging on. Messages go straight into onServerMessage, and
    // replies come back in the string rather than over a pipe.
    IpcChannelJson channel{"recv", "", 0, "", 0, true, 0};
    LogCapture logs;
    std::vector<json> seen;

    void SetUp() override {
        // Clears lines written while the member channel was built, so each test sees only its own.
        logs.clear();
        channel.setHandler([this](const json* request, json*) { seen.push_back(*request); });
    }

    // Returns the reply bytes. peerId receives the id that onServerMessage returns: the sender's
    // client_id when a message is handled, and empty when it is dropped.
    std::string receive(const std::string& bytes, std::string* peerId = nullptr) {
        std::string reply;
        std::string id = channel.onServerMessage(bytes, reply);
        if (peerId) {
            *peerId = id;
        }
        return reply;
    }
};

struct FormatErrorCase {
    const char* name;
    std::string bytes;
    std::string error;
};

void PrintTo(const FormatErrorCase& c, std::ostream* os) { *os << c.name; }

class ChannelFormatError : public ChannelReceive, public testing::WithParamInterface<FormatErrorCase> {};

// A malformed message yields no reply, an empty peer id, no handler call and exactly one log line:
// the prefix followed by the library's exception text.
TEST_P(ChannelFormatError, isLoggedAndDroppedWithoutReply) {
    std::string peerId = "unset";
    EXPECT_EQ(receive(GetParam().bytes, &peerId), "");
    EXPECT_EQ(peerId, "");
    EXPECT_TRUE(seen.empty());
    EXPECT_THAT(logs.lines(), testing::ElementsAre("<recv> IpcChanelJson : req format error!" + GetParam().error));

    // The same channel goes on with the next message.
    receive(withNul(R"({"message_type":"x","client_id":"a"})"));
    // The one message handled here is the good one sent after the error.
    EXPECT_EQ(seen.size(), 1u);
}

// The error texts match parsing all bytes up to the NUL as one nlohmann value, with comments and
// trailing values refused, and then reading the fields with at() and get<std::string>(). In
// trailingValue, the object takes 36 columns and a space follows, so the stray 1 sits at column
// 38.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ChannelFormatError,
    testing::Values(
        FormatErrorCase{"singleNul", std::string(1, '\0'),
                        "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
                        "value - unexpected end of input; expected '[', '{', or a literal"},
        FormatErrorCase{"array", withNul("[1,2]"), "[json.exception.type_error.304] cannot use at() with array"},
        FormatErrorCase{"string", withNul(R"("CONNECT")"),
                        "[json.exception.type_error.304] cannot use at() with string"},
        FormatErrorCase{"noClientId", withNul(R"({"message_type":"x"})"),
                        "[json.exception.out_of_range.403] key 'client_id' not found"},
        FormatErrorCase{"noMessageType", withNul(R"({"client_id":"a"})"),
                        "[json.exception.out_of_range.403] key 'message_type' not found"},
        FormatErrorCase{"numericMessageType", withNul(R"({"message_type":7,"client_id":"a"})"),
                        "[json.exception.type_error.302] type must be string, but is number"},
        FormatErrorCase{"nullClientId", withNul(R"({"message_type":"CONNECT","client_id":null})"),
                        "[json.exception.type_error.302] type must be string, but is null"},
        FormatErrorCase{"trailingValue", withNul(R"({"message_type":"x","client_id":"a"} 1)"),
                        "[json.exception.parse_error.101] parse error at line 1, column 38: syntax error while "
                        "parsing value - unexpected number literal; expected end of input"},
        FormatErrorCase{"comment", withNul(R"(/**/{"message_type":"x","client_id":"a"})"),
                        "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
                        "parsing value - invalid literal"}),
    [](const testing::TestParamInfo<FormatErrorCase>& info) { return info.param.name; });

// A literal null parses, but it is treated as empty: it gets its own log line instead of a format
// error, and no handler call.
TEST_F(ChannelReceive, nullMessageIsLoggedAsEmptyWithoutReply) {
    EXPECT_EQ(receive(withNul("null")), "");
    EXPECT_TRUE(seen.empty());
    EXPECT_THAT(logs.lines(), testing::ElementsAre("<recv> IpcChannelJson : IpcServer message is empty!"));
}

// Bytes after the first NUL are ignored, so the "{broken" tail causes no error. A record with no
// NUL at all is read to its end.
TEST_F(ChannelReceive, readsUpToTheFirstNulOrTheEnd) {
    std::string peerId;
    receive(withNul(R"({"message_type":"x","client_id":"a"})") + "{broken", &peerId);
    EXPECT_EQ(peerId, "a");
    receive(R"({"message_type":"y","client_id":"b"})", &peerId);
    EXPECT_EQ(peerId, "b");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["message_type"], "y");
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ChannelReceive, noLogLineShowsTheBytesOfABrokenMessage) {
    const std::vector<std::string> broken = {
        R"({"message_type":"x","client_id":"a","text":"hunter2)" "\x01\"}",
        R"({"message_type":"x","client_id":"a","text":"hunter2)" "\xFF\"}",
        R"({"hunter2)" "\xFF\":1}",
        R"({"text":hunter2})",
        R"({"a" hunter2})",
        R"({"hunter2)",
        R"({"n":271828e999999})",
        R"({"message_type":"x","client_id":"a","text":"\uZZZZhunter2"})",
    };
    for (const auto& bytes : broken) {
        EXPECT_EQ(receive(withNul(bytes)), "") << bytes;
    }
    // Exactly one log line per broken message.
    EXPECT_EQ(logs.lines().size(), broken.size());
    EXPECT_FALSE(logs.containsSubstring("hunter2"));
    // nlohmann's number-overflow error names the literal, so its digits are searched for as well.
    EXPECT_FALSE(logs.containsSubstring("271828"));
    EXPECT_TRUE(seen.empty());
}

// Without a handler, a well-formed message is dropped with no reply, an empty peer id and no log
// line.
TEST_F(ChannelReceive, messageWithoutHandlerIsDroppedSilently) {
    channel.setHandler(nullptr);
    std::string peerId = "unset";
    EXPECT_EQ(receive(withNul(R"({"message_type":"x","client_id":"a"})"), &peerId), "");
    EXPECT_EQ(peerId, "");
    EXPECT_TRUE(logs.lines().empty());
}

// The channel keeps CONNECT and DISCONNECT for itself and answers each with STRING_RESPONSE ok,
// stamped with its own client_id. The handler sees neither.
TEST_F(ChannelReceive, connectAndDisconnectAreAnsweredByTheChannelNotTheHandler) {
    EXPECT_FALSE(channel.peerConnected());

    // An unknown client_id: answered, nothing else changes.
    EXPECT_EQ(receive(withNul(R"({"message_type":"DISCONNECT","client_id":"abc"})")),
              withNul(R"({"client_id":"unknow","message_type":"STRING_RESPONSE","text":"ok"})"));
    EXPECT_FALSE(channel.peerConnected());

    // A lazy peer is answered at once without opening its pipe.
    std::string peerId;
    // The CONNECT returns the peer's id as the sender.
    EXPECT_EQ(receive(withNul(R"({"message_type":"CONNECT","client_id":"abc","gui":true})"), &peerId),
              withNul(R"({"client_id":"unknow","message_type":"STRING_RESPONSE","text":"ok"})"));
    EXPECT_EQ(peerId, "abc");
    EXPECT_TRUE(channel.peerConnected());

    EXPECT_EQ(receive(withNul(R"({"message_type":"DISCONNECT","client_id":"abc"})")),
              withNul(R"({"client_id":"unknow","message_type":"STRING_RESPONSE","text":"ok"})"));
    // peerConnected stays true even after the only peer has disconnected.
    EXPECT_TRUE(channel.peerConnected());
    EXPECT_TRUE(seen.empty());
    // The first DISCONNECT, for an id never seen, still logs the disconnected line. The last one
    // closes the entry's client first, hence the IpcClient line just before it.
    EXPECT_THAT(logs.lines(), testing::ElementsAre("<recv> IpcChannelJson : remote client disconnected: abc",
                                                   "<recv> IpcChannelJson : remote client connected: abc",
                                                   "<recv> IpcClient::disConnect",
                                                   "<recv> IpcChannelJson : remote client disconnected: abc"));
}

struct ResponseCase {
    const char* name;
    // Fills the response the channel hands to the handler.
    std::function<void(json*)> respond;
    std::string reply;       // without the NUL; empty: no reply
    std::string errorStart;  // empty: no format error
};

void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

class ChannelResponse : public ChannelReceive, public testing::WithParamInterface<ResponseCase> {};

// The handler's response becomes the reply. An empty response (null, {} or []) means no reply, and
// an object is sent stamped with the channel's client_id. Anything else, or a failure while
// building the reply, is a format error that drops the message and empties the peer id.
TEST_P(ChannelResponse, becomesTheReply) {
    const auto respond = GetParam().respond;
    // Replaces the fixture's handler for this case.
    channel.setHandler([respond](const json*, json* response) { respond(response); });
    std::string peerId;
    const std::string reply = receive(withNul(R"({"message_type":"q","client_id":"a"})"), &peerId);
    if (GetParam().reply.empty()) {
        EXPECT_EQ(reply, "");
    } else {
        EXPECT_EQ(reply, withNul(GetParam().reply));
    }
    if (GetParam().errorStart.empty()) {
        EXPECT_EQ(peerId, "a");
        EXPECT_TRUE(logs.lines().empty());
    } else {
        EXPECT_EQ(peerId, "");
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_THAT(logs.lines()[0], testing::StartsWith("<recv> IpcChanelJson : req format error!" +
                                                         GetParam().errorStart));
    }
}

// emptyArray yields no reply while nonEmptyArray is an error, so emptiness is tested before the
// object check; nlohmann's empty() is true for null and for empty containers. type_error.316 is
// nlohmann's error for invalid UTF-8 found while dumping, and 10300 bytes is past the 10240-byte
// limit.
INSTANTIATE_TEST_SUITE_P(
    Responses, ChannelResponse,
    testing::Values(
        ResponseCase{"leftNull", [](json*) {}, "", ""},
        ResponseCase{"emptyObject", [](json* r) { *r = json::object(); }, "", ""},
        ResponseCase{"emptyArray", [](json* r) { *r = json::array(); }, "", ""},
        ResponseCase{"oneMember", [](json* r) { (*r)["a"] = 1; }, R"({"a":1,"client_id":"unknow"})", ""},
        ResponseCase{"forgedClientId", [](json* r) { *r = {{"client_id", "forged"}, {"z", "\xC3\xA9"}}; },
                     "{\"client_id\":\"unknow\",\"z\":\"\xC3\xA9\"}", ""},
        ResponseCase{"string", [](json* r) { *r = "ok"; }, "", "response is not an object: string"},
        ResponseCase{"nonEmptyArray", [](json* r) { *r = {1}; }, "", "response is not an object: array"},
        ResponseCase{"number", [](json* r) { *r = 5; }, "", "response is not an object: number"},
        ResponseCase{"invalidUtf8", [](json* r) { (*r)["t"] = "\xFF"; }, "", "[json.exception.type_error.316]"},
        ResponseCase{"tooLong", [](json* r) { (*r)["t"] = std::string(10300, 'a'); }, "", "reply too long: "},
        ResponseCase{"handlerThrows", [](json*) { throw std::runtime_error("boom"); }, "", "boom"}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Handler replacement while messages arrive

TEST(ChannelHandler, replacedWhileMessagesArriveEachMessageMeetsOneWholeHandler) {
    // No pipes and logging off. Four threads call onServerMessage directly while a fifth keeps
    // swapping the handler.
    IpcChannelJson channel("swap", "", 0, "", 0, false, 0);
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    // Each handler adds n, which is 1 here, to its own counter and writes a member, so a reply is
    // non-empty exactly when a handler ran.
    const MessageHandler one = [&](const json* r, json* out) {
        first += r->at("n").get<int>();
        (*out)["by"] = 1;
    };
    const MessageHandler two = [&](const json* r, json* out) {
        second += r->at("n").get<int>();
        (*out)["by"] = 2;
    };
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; !stop; ++i) {
            // Cycles through one, two and an empty handler; under the empty one a message is
            // dropped with no reply.
            channel.setHandler(i % 3 == 0 ? one : i % 3 == 1 ? two : MessageHandler());
        }
    });
    constexpr int kReaders = 4;
    constexpr int kMessages = 2000;
    std::atomic<int> replies{0};
    std::atomic<int> dropped{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < kMessages; ++i) {
                std::string reply;
                channel.onServerMessage(withNul(R"({"message_type":"m","client_id":"c","n":1})"), reply);
                reply.empty() ? ++dropped : ++replies;
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    stop = true;
    swapper.join();

    // The handler-side count must equal the reply count. That holds only if every reply came from
    // one whole handler call and no handler call went without a reply.
    EXPECT_EQ(first + second, replies.load());
    // All 4 × 2000 messages are accounted for, either as replies or as drops.
    EXPECT_EQ(replies + dropped, kReaders * kMessages);
}

// A handler call already running keeps the handler it started with. setHandler returns while the
// old handler blocks, the next message uses the new handler, and the blocked call still replies
// "old".
TEST(ChannelHandler, setHandlerDoesNotWaitForARunningHandler) {
    IpcChannelJson channel("swap", "", 0, "", 0, false, 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    channel.setHandler([&](const json*, json* response) {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        (*response)["from"] = "old";
    });
    std::string reply;
    std::thread reader(
        [&] { channel.onServerMessage(withNul(R"({"message_type":"m","client_id":"c"})"), reply); });
    {
        // Waits until the reader is inside the old handler before replacing it.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }

    channel.setHandler([](const json*, json* response) { (*response)["from"] = "new"; });
    std::string second;
    channel.onServerMessage(withNul(R"({"message_type":"m","client_id":"c"})"), second);
    // The new handler answers at once, proving setHandler did not block on the old call.
    EXPECT_EQ(second, withNul(R"({"client_id":"unknow","from":"new"})"));

    {
        // release is set under the mutex, so the waiting handler cannot miss the notify that
        // follows.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    reader.join();
    EXPECT_EQ(reply, withNul(R"({"client_id":"unknow","from":"old"})"));
}

TEST(ChannelLog, peerIdsAreLoggedWithControlCharactersEscaped) {
    IpcChannelJson channel("recv", "", 0, "", 0, true, 0);
    // An eager peer whose pipe name holds a line break: its client logs the
    // id as its type.
    const std::string eagerPipe = uniquePipe("vscode\nfake");
    RawPeer peer(eagerPipe);
    LogCapture logs;
    // The length of 9 is given explicitly so the embedded NUL stays in the id. The appended text
    // imitates a log prefix, and escaping keeps it on the same line as the real one.
    const std::string forged = std::string("a\nb\0c\x1b\x7f\r\t", 9) + "<recv> forged";
    // Each control byte, and 0x7F, appears as \x followed by two lower-case hex digits, so the
    // newline shows as \x0a and the carriage return as \x0d.
    const std::string shown = "a\\x0ab\\x00c\\x1b\\x7f\\x0d\\x09<recv> forged";
    std::string reply;

    // The ids go through json::dump, so the control bytes reach the channel escaped as JSON and
    // parse back to the raw bytes.
    channel.onServerMessage(withNul(json{{"message_type", "CONNECT"}, {"client_id", forged}}.dump()), reply);
    channel.onServerMessage(withNul(json{{"message_type", "DISCONNECT"}, {"client_id", forged}}.dump()), reply);
    // The third id names a pipe with "vscode" in it, which makes that peer eager, and its client
    // logs the id as the client type.
    channel.onServerMessage(withNul(json{{"message_type", "CONNECT"}, {"client_id", eagerPipe}}.dump()), reply);
    EXPECT_EQ(reply, withNul(R"({"client_id":"unknow","message_type":"STRING_RESPONSE","text":"ok"})"));

    const std::string eagerShown = printableForLog(eagerPipe);
    EXPECT_THAT(logs.lines(), testing::IsSupersetOf({
                                  "<recv> IpcChannelJson : remote client connected: " + shown,
                                  "<recv> IpcChannelJson : remote client disconnected: " + shown,
                                  "<recv> client type:" + eagerShown,
                                  "<recv> IpcChannelJson : remote client connected: " + eagerShown,
                              }));
    for (const std::string& line : logs.lines()) {
        // No line may hold a raw newline, carriage return or NUL, so a forged id can never start a
        // log line of its own.
        EXPECT_EQ(line.find_first_of(std::string("\n\r\0", 3)), std::string::npos) << line;
    }
}

// ---------------------------------------------------------------------------
// The peer table: eager peers are connected at once

struct EagerCase {
    const char* label;
    // Put into the peer's pipe name, and therefore into its client_id.
    const char* word;
    // Whether the channel is expected to open the peer's pipe during CONNECT.
    bool eager;
};

void PrintTo(const EagerCase& c, std::ostream* os) { *os << c.label; }

class ChannelPeerKind : public testing::TestWithParam<EagerCase> {};

// In these cases an id containing vscode or sublime in lower case marks an eager peer, while
// VSCode and vs-code do not. An eager peer's pipe is opened during the CONNECT, which RawPeer's
// own log shows as its reader waiting for data.
TEST_P(ChannelPeerKind, eagerPeersAreOpenedAtOnceLazyOnesNot) {
    const std::string peerPipe = uniquePipe(std::string("peer-") + GetParam().word);
    // RawPeer logs here, so its lines show that a client arrived.
    RawPeer peer(peerPipe, nullptr, true);
    IpcChannelJson channel("recv", "", 0, "", 0, true, 0);
    LogCapture logs;

    std::string reply;
    channel.onServerMessage(withNul(json{{"message_type", "CONNECT"}, {"client_id", peerPipe}}.dump()), reply);

    EXPECT_EQ(reply, withNul(R"({"client_id":"unknow","message_type":"STRING_RESPONSE","text":"ok"})"));
    EXPECT_EQ(logs.contains("<recv> client type:" + printableForLog(peerPipe)), GetParam().eager);
    if (GetParam().eager) {
        EXPECT_TRUE(logs.waitFor("<raw> IpcServer::receiveThread: wait for data."));
    }
}

INSTANTIATE_TEST_SUITE_P(Words, ChannelPeerKind,
                         testing::Values(EagerCase{"vscode", "x-vscode-1", true},
                                         EagerCase{"sublime", "sublime_text", true},
                                         EagerCase{"upperCase", "VSCode", false},
                                         EagerCase{"broken", "vs-code", false},
                                         EagerCase{"plain", "abc", false}),
                         [](const testing::TestParamInfo<EagerCase>& info) { return info.param.label; });

// An eager peer whose pipe does not exist gets the text fail instead of ok, yet it is still
// recorded and peerConnected turns true.
TEST(ChannelPeers, eagerPeerThatCannotBeReachedIsAnsweredFailAndStillCounts) {
    IpcChannelJson channel("recv", "", 0, "", 0, true, 0);
    LogCapture logs;
    std::string reply;
    const std::string absent = uniquePipe("vscode-absent");

    channel.onServerMessage(withNul(json{{"message_type", "CONNECT"}, {"client_id", absent}}.dump()), reply);

    EXPECT_EQ(reply, withNul(R"({"client_id":"unknow","message_type":"STRING_RESPONSE","text":"fail"})"));
    EXPECT_TRUE(channel.peerConnected());
    EXPECT_TRUE(logs.contains("<recv> IpcClient::connect: aquire pipe fail!"));
    EXPECT_TRUE(logs.contains("<recv> IpcChannelJson : remote client connected: " + printableForLog(absent)));
}

// A second CONNECT from the same id closes the client the first one opened, and DISCONNECT closes
// the current one. A later CONNECT opens a third, and destroying the channel closes that too;
// RawPeer's close line is counted at each step.
TEST(ChannelPeers, repeatedConnectReplacesThePeerAndDisconnectClosesIt) {
    const std::string peerPipe = uniquePipe("sublime-peer");
    RawPeer peer(peerPipe, nullptr, true);
    LogCapture logs;
    const std::string closed = "<raw> IpcServer::receiveThread: Close pipe.";
    const std::string connect = withNul(json{{"message_type", "CONNECT"}, {"client_id", peerPipe}}.dump());
    const std::string disconnect = withNul(json{{"message_type", "DISCONNECT"}, {"client_id", peerPipe}}.dump());
    std::string reply;
    {
        // The channel's logging is off, so the counted lines come from RawPeer alone.
        IpcChannelJson channel("recv", "", 0, "", 0, false, 0);
        channel.onServerMessage(connect, reply);
        channel.onServerMessage(connect, reply);
        // Waits for the first close, caused by the repeated CONNECT.
        EXPECT_TRUE(logs.waitFor(closed, std::chrono::seconds(10), 1));

        channel.onServerMessage(disconnect, reply);
        EXPECT_TRUE(logs.waitFor(closed, std::chrono::seconds(10), 2));

        // Known no more: answered, nothing closed.
        channel.onServerMessage(disconnect, reply);
        // An id no longer known is still answered ok.
        EXPECT_EQ(reply, withNul(R"({"client_id":"unknow","message_type":"STRING_RESPONSE","text":"ok"})"));

        channel.onServerMessage(connect, reply);
        ASSERT_TRUE(logs.waitFor("<raw> IpcServer::receiveThread: wait for data.", std::chrono::seconds(10), 3));
        // The third connection is open, and no extra close happened along the way.
        EXPECT_EQ(logs.count(closed), 2u);
    }
    // The channel closes the peers it still holds when it goes.
    EXPECT_TRUE(logs.waitFor(closed, std::chrono::seconds(10), 3));
}

// Builds a CONNECT record through dump, so any id is escaped correctly.
std::string connectFrom(const std::string& peerId) {
    return withNul(json{{"message_type", "CONNECT"}, {"client_id", peerId}}.dump());
}

// 200000 distinct lazy ids go against a table limit of kMaxPeers. The count must never exceed the
// limit, and it ends exactly at it, with every peer still answered ok.
TEST(ChannelPeers, lazyConnectsWithDistinctIdsKeepTheTableBounded) {
    IpcChannelJson channel("recv", "", 0, "", 0, false, 0);
    std::string reply;
    for (int i = 0; i < 200000; ++i) {
        channel.onServerMessage(connectFrom("peer-" + std::to_string(i)), reply);
        // At once: a table without bound makes every later "CONNECT" slower.
        ASSERT_LE(channel.peerCount(), IpcChannelJson::kMaxPeers) << "after " << i + 1;
    }
    EXPECT_EQ(reply, withNul(R"({"client_id":"unknow","message_type":"STRING_RESPONSE","text":"ok"})"));
    EXPECT_EQ(channel.peerCount(), IpcChannelJson::kMaxPeers);
}

// The table is filled to kMaxPeers entries, the first being an eager peer with an open pipe.
// Re-sending a known id keeps the count, and a new id pushes out the oldest entry and closes its
// pipe.
TEST(ChannelPeers, theOldestPeerGivesWayAndItsPipeIsClosed) {
    const std::string oldest = uniquePipe("vscode-oldest");
    RawPeer peer(oldest, nullptr, true);
    LogCapture logs;
    const std::string closed = "<raw> IpcServer::receiveThread: Close pipe.";
    IpcChannelJson channel("recv", "", 0, "", 0, false, 0);
    std::string reply;
    channel.onServerMessage(connectFrom(oldest), reply);
    // The eager entry's client is connected before the table fills.
    ASSERT_TRUE(logs.waitFor("<raw> IpcServer::receiveThread: wait for data."));

    // Starting at 1 means that, together with the eager entry, exactly kMaxPeers entries exist.
    for (size_t i = 1; i < IpcChannelJson::kMaxPeers; ++i) {
        channel.onServerMessage(connectFrom("lazy-" + std::to_string(i)), reply);
    }
    // A repeated id replaces its entry rather than pushing another out.
    channel.onServerMessage(connectFrom("lazy-1"), reply);
    EXPECT_EQ(channel.peerCount(), IpcChannelJson::kMaxPeers);
    EXPECT_FALSE(logs.contains(closed));

    // One new id over the limit evicts the eager entry and closes its pipe.
    channel.onServerMessage(connectFrom("one-too-many"), reply);
    EXPECT_TRUE(logs.waitFor(closed));
    EXPECT_EQ(channel.peerCount(), IpcChannelJson::kMaxPeers);
}

// The first peer's RawPeer goes out of scope after its CONNECT, so its pipe disappears. The next
// CONNECT drops its entry and keeps the present eager peer and the lazy one.
TEST(ChannelPeers, anEagerPeerThatHasGoneIsDroppedAtTheNextConnect) {
    IpcChannelJson channel("recv", "", 0, "", 0, false, 0);
    std::string reply;
    {
        const std::string gone = uniquePipe("sublime-gone");
        RawPeer peer(gone);
        channel.onServerMessage(connectFrom(gone), reply);
        ASSERT_EQ(reply, withNul(R"({"client_id":"unknow","message_type":"STRING_RESPONSE","text":"ok"})"));
    }
    const std::string present = uniquePipe("sublime-present");
    RawPeer peer(present);
    channel.onServerMessage(connectFrom(present), reply);
    channel.onServerMessage(connectFrom("lazy"), reply);

    // The gone peer's entry went with its pipe; a lazy peer and a present
    // eager one are kept.
    EXPECT_EQ(channel.peerCount(), 2u);
}

// ---------------------------------------------------------------------------
// Two channels over real pipes in one process

class ChannelPair : public testing::Test {
protected:
    // Fresh pipe names for each test built on this fixture.
    const std::string mainPipe = uniquePipe("main");
    const std::string displayPipe = uniquePipe("display");
    MessageInbox<json> atDisplay;
    MessageInbox<json> atMain;

    // Held by pointer so that TearDown can destroy them in reverse order of construction.
    std::unique_ptr<IpcChannelJson> display;
    std::unique_ptr<IpcChannelJson> mainTool;

    // display is built before mainTool because mainTool, being eager, handshakes with display's
    // pipe during its own construction.
    void SetUp() override {
        display = std::make_unique<IpcChannelJson>("display", displayPipe, 1, mainPipe, kLazy, false, 300);
        display->setHandler([this](const json* r, json*) { atDisplay.push(*r); });
        mainTool = std::make_unique<IpcChannelJson>("main", mainPipe, 2, displayPipe, kEager, false, 300);
        mainTool->setHandler([this](const json* r, json*) { atMain.push(*r); });
    }

    void TearDown() override {
        mainTool.reset();
        display.reset();
    }
};

// The eager end is connected after construction, while the lazy end only records a peer. display
// can still send without ever having handshaken itself.
TEST_F(ChannelPair, eagerEndHandshakesAndMessagesFlowBothWays) {
    EXPECT_TRUE(mainTool->connected());
    EXPECT_TRUE(display->peerConnected());
    EXPECT_FALSE(display->connected());

    ASSERT_TRUE(display->sendType("done"));
    auto done = atMain.at(0);
    ASSERT_TRUE(done.has_value());
    // Messages reaching a handler carry the sender's own pipe as client_id.
    EXPECT_EQ(*done, (json{{"client_id", displayPipe}, {"message_type", "done"}}));

    ASSERT_TRUE(mainTool->sendIntText("ind", "step", 3));
    auto ind = atDisplay.at(0);
    ASSERT_TRUE(ind.has_value());
    EXPECT_EQ(*ind, (json{{"client_id", mainPipe}, {"intvalue", 3}, {"message_type", "ind"}, {"text", "step"}}));
}

// call waits up to 5000 ms for the reply, which comes back stamped with display's pipe. The
// request itself is stamped in place with mainTool's pipe.
TEST_F(ChannelPair, callReadsTheReplyStampedWithTheRepliersIdentity) {
    display->setHandler([](const json* r, json* response) { (*response)["echo"] = r->at("text"); });
    json request = {{"message_type", "q"}, {"text", "hi"}};
    json response;

    ASSERT_TRUE(mainTool->call(request, response, 5000));
    EXPECT_EQ(response, (json{{"client_id", displayPipe}, {"echo", "hi"}}));
    EXPECT_EQ(request["client_id"], mainPipe);
}

// A raw client sends an unterminated object and then a good record on the same connection. The
// second one arriving proves the format error did not end the reader.
TEST_F(ChannelPair, formatErrorOnAPipeLeavesTheReaderServing) {
    IpcClient raw("raw", displayPipe, 1, false);
    ASSERT_TRUE(raw.connect());
    ASSERT_TRUE(raw.call(withNul("{not json")));
    ASSERT_TRUE(raw.call(withNul(R"({"message_type":"after","client_id":"raw"})")));

    auto after = atDisplay.at(0);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ((*after)["message_type"], "after");
}

// The handler sleeps inside a reader thread and then uses the channel it belongs to. finished
// being true right after reset shows the destructor waited for the handler instead of freeing the
// channel under it.
TEST_F(ChannelPair, destructorWaitsForAHandlerThatIsRunning) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    std::atomic<bool> finished{false};
    // A raw pointer, because display is reset while the handler is still running.
    IpcChannelJson* channel = display.get();
    display->setHandler([&, channel](const json*, json* response) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entered = true;
        }
        changed.notify_all();
        // Keeps the reader inside the handler while the channel is torn
        // down; the channel must still be alive when it goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (*response)["peer"] = channel->peerConnected();
        channel->sendType("late");
        finished = true;
    });
    // mainTool's message is what puts display's reader into the handler.
    ASSERT_TRUE(mainTool->sendType("slow"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }

    display.reset();
    EXPECT_TRUE(finished);
}

// With logging off, a channel writes nothing for null or array records, for sends, or for a
// refused 20000-byte send. The only line allowed is the disconnect line written under the
// channel's name during teardown.
TEST(ChannelQuiet, withLogOffOnlyPeerClientsWrite) {
    LogCapture logs;
    {
        const std::string a = uniquePipe("quiet-a");
        const std::string b = uniquePipe("quiet-b");
        // lazy serves b and targets a; eager serves a, targets b and handshakes while being built,
        // so lazy must exist first.
        IpcChannelJson lazy("quiet", b, 1, a, kLazy, false, 300);
        IpcChannelJson eager("quiet", a, 2, b, kEager, false, 300);
        ASSERT_TRUE(eager.connected());
        std::string reply;
        lazy.onServerMessage(withNul("null"), reply);
        lazy.onServerMessage(withNul("[1]"), reply);
        EXPECT_TRUE(lazy.sendText("info", "x"));
        EXPECT_TRUE(eager.sendText("info", "x"));
        EXPECT_FALSE(eager.sendText("x", textForRecordSize(20000)));
    }
    // A run that writes no line at all also passes.
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line, "<quiet> IpcClient::disConnect");
    }
}

// ---------------------------------------------------------------------------
// Two real processes

struct ProcessCase {
    const char* name;
    bool peerEager;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class ChannelTwoProcesses : public testing::TestWithParam<ProcessCase> {};

// Our channel takes the opposite role to the child's, so exactly one side handshakes at start. The
// test expects the child to send done, answer ping with pong carrying the text plus " back", print
// what it got, and exit 0 after exit.
TEST_P(ChannelTwoProcesses, handshakeThenMessagesBothWays) {
    const std::string ours = uniquePipe("proc-main");
    const std::string theirs = uniquePipe("proc-peer");
    MessageInbox<json> inbox;
    const bool peerEager = GetParam().peerEager;
    LogCapture logs;
    IpcChannelJson channel("main", ours, 2, theirs, peerEager ? kLazy : kEager, true, 100);
    channel.setHandler([&](const json* r, json*) { inbox.push(*r); });

    // The child receives its own pipe, ours and its mode, in that order.
    ChildProcess peer(voskmere::test::binPath("channel-peer"), {theirs, ours, peerEager ? "eager" : "lazy"});
    ASSERT_TRUE(peer.started());

    // "done" follows the peer's side of the handshake.
    auto done = inbox.at(0);
    // The child's output is shown if a step fails.
    ASSERT_TRUE(done.has_value()) << peer.output();
    EXPECT_EQ(*done, (json{{"client_id", theirs}, {"message_type", "done"}}));
    if (peerEager) {
        EXPECT_TRUE(channel.peerConnected());
    } else {
        // The peer may send "done" before our timer thread has read its
        // answer to the handshake.
        EXPECT_TRUE(logs.waitFor("<main> IpcChannelJson : IpcClient connected to:" + printableForLog(theirs)));
        EXPECT_TRUE(channel.connected());
    }

    // A non-ASCII UTF-8 text checks that bytes cross the process boundary unchanged.
    ASSERT_TRUE(channel.sendText("ping", "h\xC3\xA9llo"));
    auto pong = inbox.at(1);
    ASSERT_TRUE(pong.has_value()) << peer.output();
    EXPECT_EQ(*pong, (json{{"client_id", theirs}, {"message_type", "pong"}, {"text", "h\xC3\xA9llo back"}}));

    ASSERT_TRUE(channel.sendType("exit"));
    // wait returns the exit code, and the output must show the ping text received intact.
    EXPECT_EQ(peer.wait(std::chrono::seconds(10)), 0);
    EXPECT_THAT(peer.output(), testing::HasSubstr("got ping: h\xC3\xA9llo\n"));
}

INSTANTIATE_TEST_SUITE_P(Roles, ChannelTwoProcesses,
                         testing::Values(ProcessCase{"peerIsLazy", false}, ProcessCase{"peerIsEager", true}),
                         [](const testing::TestParamInfo<ProcessCase>& info) { return info.param.name; });

}  // namespace
