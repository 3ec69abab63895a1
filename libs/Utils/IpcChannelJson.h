#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "MessageHandler.h"

class IpcClient;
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

    IpcChannelJson(std::string name, std::string localPipe, int32_t serverMode, std::string remotePipe,
                   int32_t clientMode, bool log, int32_t reconnectPeriodMs);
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

    // True once a "CONNECT" has been handled; never reset.
    bool peerConnected() const { return peerConnectedFlag.load(); }
    // True while the client's last handshake stands and no send has failed.
    bool connected() const { return connectedFlag.load(); }

    // Clears `connected`; an eager channel then tries once at once and, if
    // that fails, starts the reconnect timer.
    void reconnect();
    // One timer attempt: reopen the client and perform the handshake.
    bool reconnectAttempt();

    // Owned jointly by a channel and its timer thread, so that a timer that
    // wakes after the channel is gone touches only this.
    struct TimerState;
    // Starts the detached timer thread; returns false when the thread could
    // not be started (the flags are then cleared again).
    static bool startReconnectTimer(const std::shared_ptr<TimerState>& state, std::function<bool()> attempt,
                                    int32_t periodMs);

    // Serialises a message for the pipe: compact JSON, keys in ascending
    // order, UTF-8 as is, plus one NUL. False for invalid UTF-8.
    static bool toWire(const nlohmann::json& message, std::string& bytes);
    // Parses the bytes up to the first NUL (or the end) as strict JSON.
    // On failure `error` holds the parser's text without any received bytes.
    static bool fromWire(const std::string& bytes, nlohmann::json& message, std::string& error);

private:
    void start();
    static std::shared_ptr<TimerState> makeTimerState();
    // Ends the timer for good: a sleeping timer wakes and ends, a running
    // attempt is waited for, and no timer starts afterwards.
    void stopReconnectTimer();
    bool prepare(nlohmann::json& request, std::string& bytes);
    std::string dispatch(const nlohmann::json& request, nlohmann::json& response);
    void handleConnect(const std::string& peerId, nlohmann::json& response);
    void handleDisconnect(const std::string& peerId, nlohmann::json& response);
    // Stores `peer` (or removes the entry when it is null); the replaced
    // client is destroyed outside the peers lock.
    void replacePeer(const std::string& peerId, std::unique_ptr<IpcClient> peer);
    void logLine(const std::string& text) const;

    std::unique_ptr<IpcServer> server;
    std::unique_ptr<IpcClient> client;
    std::map<std::string, std::unique_ptr<IpcClient>> peers;
    std::string localPipe;
    // The "client_id" stamped on everything this channel sends.
    std::string identity;
    std::string remotePipe;
    std::string name;
    // Shared so that a reader calls its copy without the lock, cheaply.
    std::shared_ptr<const MessageHandler> handler;
    std::shared_ptr<TimerState> timer;
    int32_t serverMode;
    int32_t clientMode;
    int32_t reconnectPeriodMs;
    std::atomic<bool> connectedFlag{false};
    std::atomic<bool> peerConnectedFlag{false};
    bool log;

    // Never two of these at once.
    std::mutex clientMutex;  // every operation on `client`
    std::mutex peersMutex;   // `peers`
    std::mutex handlerMutex; // `handler`
};
