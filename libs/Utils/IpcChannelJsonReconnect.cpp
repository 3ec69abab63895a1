// The reconnection of an eager channel: one immediate try on the calling
// thread, then a detached timer thread that retries every period until the
// peer accepts the "CONNECT" handshake.
#include <glog/logging.h>

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include "IpcChannelJson.h"
#include "IpcClient.h"

struct IpcChannelJson::TimerState {
    // The timer is asked to go on.
    std::atomic<bool> running{false};
    // A reconnection or a timer thread is under way; claimed by one
    // compare-exchange so that concurrent failures start one timer.
    std::atomic<bool> active{false};

    // Guard `closed` and `attempts`, and let the channel's destructor wake a
    // sleeping timer instead of waiting out its period.
    std::mutex mutex;
    std::condition_variable wake;
    bool closed = false;
    int attempts = 0;
    // Attempts that have ended, successful or not.
    int finished = 0;
};

namespace {

constexpr int32_t kEagerMode = 1;
// How long the construction of a never-blocking channel waits for its first
// attempt: a peer that answers at once is reached before the constructor
// returns, one that does not answer costs no more than this.
constexpr std::chrono::milliseconds kFirstAttemptPatience(200);

// Holds its own reference to the state: the channel may be gone when the
// thread wakes. It calls `attempt` (which touches the channel) only while
// `running` is set, and the channel's destructor clears it and waits for a
// running attempt under the same mutex.
void timerThread(std::shared_ptr<IpcChannelJson::TimerState> state, std::function<bool()> attempt,
                 int32_t periodMs, bool attemptAtOnce) {
    if (!state->running.load()) {
        state->active.store(false);
        return;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    for (bool wait = !attemptAtOnce;; wait = true) {
        if (wait && periodMs > 0) {
            state->wake.wait_for(lock, std::chrono::milliseconds(periodMs), [&] { return !state->running.load(); });
        }
        if (!state->running.load()) {
            return;
        }
        ++state->attempts;
        lock.unlock();
        const bool succeeded = attempt();
        lock.lock();
        --state->attempts;
        ++state->finished;
        state->wake.notify_all();
        if (succeeded) {
            // The attempt has cleared both flags; a timer started after this
            // moment must not be disturbed, so they are not touched again.
            return;
        }
    }
}

}  // namespace

std::shared_ptr<IpcChannelJson::TimerState> IpcChannelJson::makeTimerState() {
    return std::make_shared<TimerState>();
}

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
    bool idle = false;
    if (!timer->active.compare_exchange_strong(idle, true)) {
        return;
    }
    connectedFlag.store(false);
    if (log) {
        logLine("IpcChannelJson : reconnect to " + remotePipe + " timerout. " + std::to_string(reconnectPeriodMs));
    }
    // A never-blocking channel leaves even the first try to the timer
    // thread: its caller is a sender that must not wait for the handshake.
    const bool tryHere = policy != SendPolicy::NeverBlock;
    if (tryHere && reopenAndHandshake(false, false)) {
        return;
    }
    if (log) {
        logLine("IpcChannelJson : IpcClient start reconnect to:" + remotePipe);
    }
    if (!startReconnectTimer(timer, [this] { return reconnectAttempt(); }, reconnectPeriodMs, !tryHere) && log) {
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
    if (handshakeDoneHook) {
        handshakeDoneHook();
    }
    if (fromTimer) {
        timer->running.exchange(false);
    }
    timer->active.store(false);
    return true;
}

void IpcChannelJson::awaitFirstAttempt() {
    std::unique_lock<std::mutex> lock(timer->mutex);
    timer->wake.wait_for(lock, kFirstAttemptPatience, [this] { return timer->finished > 0 || timer->closed; });
}

bool IpcChannelJson::startReconnectTimer(const std::shared_ptr<TimerState>& state, std::function<bool()> attempt,
                                         int32_t periodMs, bool attemptAtOnce) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->closed) {
        state->active.store(false);
        return false;
    }
    state->running.exchange(true);
    state->active.store(true);
    try {
        std::thread(timerThread, state, std::move(attempt), periodMs, attemptAtOnce).detach();
    } catch (const std::system_error&) {
        // Nothing retries then; clearing both flags lets the next reconnect
        // try again instead of believing a timer is under way.
        state->running.store(false);
        state->active.store(false);
        return false;
    }
    return true;
}

bool IpcChannelJson::reconnectAttempt() {
    if (log) {
        logLine("IpcChannelJson : IpcClient reconnecting to:" + remotePipe);
    }
    if (!reopenAndHandshake(true, true)) {
        return false;
    }
    if (log) {
        logLine("IpcChannelJson : IpcClient connected to:" + remotePipe);
    }
    return true;
}

void IpcChannelJson::stopReconnectTimer() {
    std::unique_lock<std::mutex> lock(timer->mutex);
    timer->closed = true;
    timer->running.store(false);
    timer->wake.notify_all();
    timer->wake.wait(lock, [this] { return timer->attempts == 0; });
}

void IpcChannelJson::setHandshakeDoneHookForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(clientMutex);
    handshakeDoneHook = std::move(hook);
}
