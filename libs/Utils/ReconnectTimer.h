#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// Keeps one reconnection of a channel under way at a time and retries it on
// a detached thread, once per period, until an attempt succeeds or the owner
// stops the timer for good.
//
// The thread shares its state with the timer instead of pointing at it, so a
// thread that wakes after the owner has gone touches only that state; it
// runs an attempt only while the timer is running, and stop() waits for an
// attempt under way, so an attempt never outlives stop().
class ReconnectTimer {
public:
    ReconnectTimer();
    // Stops the timer (see stop()).
    ~ReconnectTimer();
    ReconnectTimer(const ReconnectTimer&) = delete;
    ReconnectTimer& operator=(const ReconnectTimer&) = delete;

    // One compare-exchange: true for exactly one caller until the claim is
    // released, so that failures on many threads at once start one
    // reconnection.
    bool claim();
    // Gives the claim back after a reconnection that succeeded without the
    // timer thread.
    void release();
    // For a successful attempt on the timer thread, before it reports
    // success: the timer ends, then the claim goes. The thread touches
    // neither afterwards, so a timer started from then on is left alone.
    void endAndRelease();

    // A reconnection (claimed, or the timer's) is under way.
    bool claimed() const;
    // The timer thread is asked to go on.
    bool running() const;

    // Starts the thread for a reconnection whose claim the caller holds. The
    // first attempt comes after one period, or at once when attemptAtOnce.
    // False when the thread cannot be started or the timer has been stopped;
    // the claim is then released, so that the next failure tries again
    // instead of believing a timer is under way.
    bool start(std::function<bool()> attempt, int32_t periodMs, bool attemptAtOnce);
    // Waits at most `patience` for the first attempt to end (or for stop()).
    void awaitFirstAttempt(std::chrono::milliseconds patience);
    // Ends the timer for good: a sleeping thread wakes and ends without an
    // attempt, an attempt under way is waited for, and nothing starts later.
    // Must not be called from inside an attempt.
    void stop();

private:
    struct State;
    static void run(std::shared_ptr<State> state, std::function<bool()> attempt, int32_t periodMs,
                    bool attemptAtOnce);

    std::shared_ptr<State> state;
};
