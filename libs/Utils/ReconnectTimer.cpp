#include "ReconnectTimer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

struct ReconnectTimer::State {
    std::atomic<bool> running{false};
    std::atomic<bool> active{false};

    // Guards `closed`, `attempts` and `finished`, and lets stop() wake a
    // sleeping thread instead of waiting out its period.
    std::mutex mutex;
    std::condition_variable wake;
    bool closed = false;
    // Attempts under way; stop() waits until there are none.
    int attempts = 0;
    // Attempts that have ended, successful or not.
    int finished = 0;
};

ReconnectTimer::ReconnectTimer() : state(std::make_shared<State>()) {}

ReconnectTimer::~ReconnectTimer() { stop(); }

bool ReconnectTimer::claim() {
    bool idle = false;
    return state->active.compare_exchange_strong(idle, true);
}

void ReconnectTimer::release() { state->active.store(false); }

void ReconnectTimer::endAndRelease() {
    state->running.store(false);
    state->active.store(false);
}

bool ReconnectTimer::claimed() const { return state->active.load(); }

bool ReconnectTimer::running() const { return state->running.load(); }

bool ReconnectTimer::start(std::function<bool()> attempt, int32_t periodMs, bool attemptAtOnce) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->closed) {
        state->active.store(false);
        return false;
    }
    state->running.store(true);
    state->active.store(true);
    try {
        std::thread(run, state, std::move(attempt), periodMs, attemptAtOnce).detach();
    } catch (const std::system_error&) {
        state->running.store(false);
        state->active.store(false);
        return false;
    }
    return true;
}

void ReconnectTimer::awaitFirstAttempt(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->wake.wait_for(lock, patience, [this] { return state->finished > 0 || state->closed; });
}

void ReconnectTimer::stop() {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->closed = true;
    state->running.store(false);
    state->wake.notify_all();
    state->wake.wait(lock, [this] { return state->attempts == 0; });
}

// The attempt is called only while `running` is set, and stop() clears it
// and waits for a running attempt under the same mutex: whatever the attempt
// touches is still there while it runs.
void ReconnectTimer::run(std::shared_ptr<State> state, std::function<bool()> attempt, int32_t periodMs,
                         bool attemptAtOnce) {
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
            // The attempt has ended the timer and released the claim itself.
            return;
        }
    }
}
