// The reconnection of an eager channel: one immediate try on the calling
// thread, then the reconnect timer's thread retries every period until the
// peer accepts the "CONNECT" handshake.
#include <chrono>
#include <string>

#include "IpcChannelJson.h"
#include "IpcClient.h"
#include "LogText.h"

namespace {

constexpr int32_t kEagerMode = 1;
// How long the construction of a never-blocking channel waits for its first
// attempt: a peer that answers at once is reached before the constructor
// returns, one that does not answer costs no more than this.
constexpr std::chrono::milliseconds kFirstAttemptPatience(200);

}  // namespace

void IpcChannelJson::reconnect() {
    if (clientMode != kEagerMode || remotePipe.empty()) {
        connectedFlag.store(false);
        return;
    }
    // A failure while the claim is held happened on a pipe that the
    // reconnection under way replaces: the new pipe is written through only
    // after the claim is released (see reopenAndHandshake). Such a failure
    // leaves `connected` alone: the reconnection under way may have just set
    // it for the new pipe, and clearing it then, with the claim about to be
    // released, would leave no reconnection for the next failure.
    if (!timer.claim()) {
        return;
    }
    connectedFlag.store(false);
    if (log) {
        logLine("IpcChannelJson : reconnect to " + printableForLog(remotePipe) + " timerout. " +
                std::to_string(reconnectPeriodMs));
    }
    // A never-blocking channel leaves even the first try to the timer
    // thread: its caller is a sender that must not wait for the handshake.
    const bool tryHere = policy != SendPolicy::NeverBlock;
    if (tryHere && reopenAndHandshake(false, false)) {
        return;
    }
    if (log) {
        logLine("IpcChannelJson : IpcClient start reconnect to:" + printableForLog(remotePipe));
    }
    if (!timer.start([this] { return reconnectAttempt(); }, reconnectPeriodMs, !tryHere) && log) {
        logLine("IpcChannelJson : reconnect timer start fail!");
    }
}

bool IpcChannelJson::reopenAndHandshake(bool closeFirst, bool fromTimer) {
    std::lock_guard<std::mutex> lock(clientMutex);
    if (closeFirst) {
        client->disConnect();
    }
    if (!client->connect()) {
        return false;
    }
    bool callFailed = false;
    if (!handshakeLocked(callFailed)) {
        // The pipe stays open until the next attempt closes it.
        return false;
    }
    if (handshakeDone) {
        handshakeDone();
    }
    if (fromTimer) {
        timer.endAndRelease();
    } else {
        timer.release();
    }
    return true;
}

void IpcChannelJson::awaitFirstAttempt() { timer.awaitFirstAttempt(kFirstAttemptPatience); }

bool IpcChannelJson::reconnectAttempt() {
    if (log) {
        logLine("IpcChannelJson : IpcClient reconnecting to:" + printableForLog(remotePipe));
    }
    if (!reopenAndHandshake(true, true)) {
        return false;
    }
    if (log) {
        logLine("IpcChannelJson : IpcClient connected to:" + printableForLog(remotePipe));
    }
    return true;
}

void IpcChannelJson::stopReconnectTimer() { timer.stop(); }
