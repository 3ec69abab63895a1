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
};

namespace {

constexpr int32_t kEagerMode = 1;

// Holds its own reference to the state: the channel may be gone when the
// thread wakes. It calls `attempt` (which touches the channel) only while
// `running` is set, and the channel's destructor clears it and waits for a
// running attempt under the same mutex.
void timerThread(std::shared_ptr<IpcChannelJson::TimerState> state, std::function<bool()> attempt,
                 int32_t periodMs) {
    if (!state->running.load()) {
        state->active.store(false);
        return;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        if (periodMs > 0) {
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
    connectedFlag.store(false);
    if (clientMode != kEagerMode || !client) {
        return;
    }
    bool idle = false;
    if (!timer->active.compare_exchange_strong(idle, true)) {
        return;
    }
    if (log) {
        logLine("IpcChannelJson : reconnect to " + remotePipe + " timerout. " + std::to_string(reconnectPeriodMs));
    }
    bool opened;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        opened = client->connect();
    }
    if (opened && sendConnect()) {
        timer->active.store(false);
        return;
    }
    if (log) {
        logLine("IpcChannelJson : IpcClient start reconnect to:" + remotePipe);
    }
    if (!startReconnectTimer(timer, [this] { return reconnectAttempt(); }, reconnectPeriodMs) && log) {
        logLine("IpcChannelJson : reconnect timer start fail!");
    }
}

bool IpcChannelJson::startReconnectTimer(const std::shared_ptr<TimerState>& state, std::function<bool()> attempt,
                                         int32_t periodMs) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->closed) {
        state->active.store(false);
        return false;
    }
    state->running.exchange(true);
    state->active.store(true);
    try {
        std::thread(timerThread, state, std::move(attempt), periodMs).detach();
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
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        client->disConnect();
        if (!client->connect()) {
            return false;
        }
    }
    if (!sendConnect()) {
        // The pipe stays open until the next attempt closes it.
        return false;
    }
    connectedFlag.store(true);
    if (log) {
        logLine("IpcChannelJson : IpcClient connected to:" + remotePipe);
    }
    timer->running.exchange(false);
    timer->active.store(false);
    return true;
}

void IpcChannelJson::stopReconnectTimer() {
    std::unique_lock<std::mutex> lock(timer->mutex);
    timer->closed = true;
    timer->running.store(false);
    timer->wake.notify_all();
    timer->wake.wait(lock, [this] { return timer->attempts == 0; });
}
