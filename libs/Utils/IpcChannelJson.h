#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MessageHandler.h"

#include "IpcClient.h"
#include "ReconnectTimer.h"

class IpcServer;

// Carries JSON messages between two processes: serves `localPipe` (when
// given) and sends to `remotePipe` (when given). Answers "CONNECT" and
// "DISCONNECT" itself and hands every other message to the handler.
//
// clientMode 1 (eager): performs the "CONNECT" handshake at construction
// and keeps the link up with a reconnect timer; clientMode 2 (lazy): the
// client connects on its first write and never reconnects.
class IpcChannelJson {
public:
    // Largest message on the pipe, its terminating NUL included.
    static constexpr std::size_t kMaxMessageBytes = 10239;
    // The "client_id" of a channel that serves no pipe.
    static const char kUnknownClientId[];
    // How long the handshake waits for the peer's answer.
    static constexpr int32_t kHandshakeTimeoutMs = 5000;
    // Peers kept for "CONNECT" at most; the oldest entry gives way, and an
    // eager peer whose server has closed our pipe is dropped at the next
    // "CONNECT". The server serves ten clients at a time, and the channel
    // never writes through a peer's client, so no live link depends on an
    // old entry.
    static constexpr std::size_t kMaxPeers = 16;

    // How a send meets a pipe that is busy or full.
    enum class SendPolicy {
        // A send waits for the write and for a reconnection under way, so
        // that what is sent after the handshake reaches the peer.
        Wait,
        // A send never waits: a message that cannot be written at once
        // (the pipe is full, or a reconnection holds the client) is dropped,
        // and every reconnection, the first included, runs on the timer
        // thread. For a sender that must never stall, such as a log sink
        // called on every thread that logs.
        NeverBlock,
    };

    IpcChannelJson(std::string name, std::string localPipe, int32_t serverMode, std::string remotePipe,
                   int32_t clientMode, bool log, int32_t reconnectPeriodMs, SendPolicy policy = SendPolicy::Wait);
    ~IpcChannelJson();
    IpcChannelJson(const IpcChannelJson&) = delete;
    IpcChannelJson& operator=(const IpcChannelJson&) = delete;

    // Allowed at any time, also while messages arrive: each message meets
    // either the old or the new handler. Does not wait for a running one.
    void setHandler(MessageHandler handler);

    // Both set the request's "client_id" and write nothing that is not a
    // JSON object, has invalid UTF-8 or exceeds kMaxMessageBytes on the
    // wire. call() waits for one reply (timeoutMs 0: without limit) and
    // leaves `response` unchanged unless it returns true.
    bool call(nlohmann::json& request, nlohmann::json& response, int32_t timeoutMs);
    bool send(nlohmann::json& request);

    // For a sender that packs a message once and writes it when the pipe
    // has room (the log sink's own thread). pack() is send()'s first half:
    // "client_id" set, refused as send() refuses. writeNow() is a
    // NeverBlock send of packed bytes: Full when the pipe has no room now,
    // Failed when the link is down or a reconnection holds the client.
    // waitForRoom() waits at most timeoutMs for room after Full.
    bool pack(nlohmann::json& request, std::string& bytes);
    IpcClient::WriteResult writeNow(const std::string& bytes);
    void waitForRoom(int timeoutMs);

    bool sendType(std::string type);
    bool sendText(std::string type, const std::string& text);
    bool sendText2(std::string type, const std::string& text, const std::string& text1);
    bool sendIntText(std::string type, const std::string& text, int32_t intvalue);

    // The client half of the handshake; true when the peer answered
    // "STRING_RESPONSE" with "ok".
    bool sendConnect();

    // The server's handler: one received message (plus the NUL the server
    // adds) in, the reply bytes out. Returns the sender's "client_id", or an
    // empty string when the message was dropped. Runs on reader threads.
    std::string onServerMessage(const std::string& request, std::string& reply);

    // False when the channel was given a local pipe and cannot serve it;
    // serverFailure() then tells why, in words for a line that tells the
    // user. The channel still sends, but no peer can ever reach it.
    bool serving() const { return localPipe.empty() || server; }
    const std::string& serverFailure() const { return serverFailureText; }

    // True once a "CONNECT" has been handled; never reset.
    bool peerConnected() const { return peerConnectedFlag.load(); }
    // True while the client's last handshake stands and no send has failed.
    bool connected() const { return connectedFlag.load(); }
    // True once a handshake of the client has been answered "ok"; never
    // reset.
    bool everConnected() const { return everConnectedFlag.load(); }
    int32_t reconnectPeriod() const { return reconnectPeriodMs; }
    // How many peers the channel keeps a client for.
    std::size_t peerCount() const;

    // Clears `connected`; an eager channel then tries once at once and, if
    // that fails, starts the reconnect timer. While a reconnection of an
    // eager channel is under way, does nothing: that one decides `connected`.
    void reconnect();

    // Serialises a message for the pipe: compact JSON, keys in ascending
    // order, UTF-8 as is, plus one NUL. False for invalid UTF-8.
    static bool toWire(const nlohmann::json& message, std::string& bytes);
    // Parses the bytes up to the first NUL (or the end) as strict JSON.
    // On failure `error` holds the parser's text without any received bytes.
    static bool fromWire(const std::string& bytes, nlohmann::json& message, std::string& error);

private:
    // Lets a test hold a reconnection at a chosen point.
    friend class IpcChannelJsonTestAccess;

    enum class CallResult { Answered, Unreadable, Failed };
    struct Peer {
        std::unique_ptr<IpcClient> client;
        // When the entry was made; the smallest gives way first.
        uint64_t order = 0;
    };

    void start();
    // Waits a moment for the timer's first attempt, so that what is sent
    // right after construction reaches a peer that answers at once.
    void awaitFirstAttempt();
    // With the client lock held: one write and one reply read.
    CallResult callLocked(const std::string& bytes, nlohmann::json& response, int32_t timeoutMs);
    // With the client lock held: the handshake; callFailed tells a failed
    // write or read from an answer that was not "ok".
    bool handshakeLocked(bool& callFailed);
    // Opens the client afresh (closing it first when closeFirst) and
    // performs the handshake, under one hold of the client lock. On success
    // `connected` is set and the reconnection released before the lock
    // goes, so that a send that then fails on the new pipe always finds
    // `connected` set and the claim free, and reconnects.
    bool reopenAndHandshake(bool closeFirst, bool fromTimer);
    // One timer attempt, on the timer thread: reopen the client and perform
    // the handshake.
    bool reconnectAttempt();
    // Ends the timer for good: a sleeping timer wakes and ends, a running
    // attempt is waited for, and no timer starts afterwards.
    void stopReconnectTimer();
    std::string dispatch(const nlohmann::json& request, nlohmann::json& response);
    void handleConnect(const std::string& peerId, nlohmann::json& response);
    void handleDisconnect(const std::string& peerId, nlohmann::json& response);
    // Stores `peer` (or removes the entry when it is null). Storing also
    // drops the entries of eager peers that have gone and, at kMaxPeers,
    // the oldest entry. Dropped clients are destroyed outside the peers lock.
    void replacePeer(const std::string& peerId, std::unique_ptr<IpcClient> peer);
    void dropGonePeers(std::vector<std::unique_ptr<IpcClient>>& dropped);
    void dropOldestPeer(std::vector<std::unique_ptr<IpcClient>>& dropped);
    void logLine(const std::string& text) const;

    std::unique_ptr<IpcServer> server;
    std::unique_ptr<IpcClient> client;
    std::map<std::string, Peer> peers;
    uint64_t peersMade = 0;
    std::string localPipe;
    // Why there is no `server` for `localPipe`.
    std::string serverFailureText;
    // The "client_id" stamped on everything this channel sends.
    std::string identity;
    std::string remotePipe;
    std::string name;
    // Shared so that a reader calls its copy without the lock, cheaply.
    std::shared_ptr<const MessageHandler> handler;
    ReconnectTimer timer;
    // Empty but where a test holds a reconnection right after its
    // successful handshake, with the client lock and the claim still held.
    // Set and run under the client lock.
    std::function<void()> handshakeDone;
    int32_t serverMode;
    int32_t clientMode;
    int32_t reconnectPeriodMs;
    SendPolicy policy;
    std::atomic<bool> connectedFlag{false};
    std::atomic<bool> everConnectedFlag{false};
    std::atomic<bool> peerConnectedFlag{false};
    bool log;

    // Never two of these at once.
    std::mutex clientMutex;         // every operation on `client`
    mutable std::mutex peersMutex;  // `peers`, `peersMade`
    std::mutex handlerMutex;        // `handler`
};
