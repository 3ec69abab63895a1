/*
 * Keeps the gate's counts under one mutex: enter waits on roomMade until fits admits the record,
 * then counts and posts it; leave, setApplying, open and close change the state and wake the
 * waiters.
 */
#include "inddatagate.h"

#include <glog/logging.h>

bool IndDataGate::fits(int64_t bytes) const {
    // An empty queue always admits a record, so one larger than kMaxBytes passes alone.
    if (opened || !applying || held == 0) return true;
    return held < kMaxRecords && heldBytes + bytes <= kMaxBytes;
}

bool IndDataGate::enter(int64_t bytes, const std::function<void()>& post) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!fits(bytes) && !waitLogged) {
        waitLogged = true;
        // Not under the gate's lock, which the GUI thread takes for every
        // record it applies.
        lock.unlock();
        LOG(INFO) << "RichIndicatorDlg: records wait for the window.";
        lock.lock();
    }
    if (!fits(bytes)) {
        ++waiting;
        roomMade.wait(lock, [&] { return fits(bytes); });
        --waiting;
    }
    // Checked after the wait: close wakes the reader with opened set, and it returns false instead
    // of posting.
    if (closed) return false;
    ++held;
    heldBytes += bytes;
    // Posted under the lock, so close cannot run between the closed check and the post.
    post();
    return true;
}

void IndDataGate::leave(int64_t bytes) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex);
        --held;
        heldBytes -= bytes;
        wake = waiting > 0;
    }
    // Only a waiting reader costs the GUI thread a wake-up.
    if (wake) roomMade.notify_all();
}

void IndDataGate::setApplying(bool nowApplying) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        applying = nowApplying;
    }
    if (!nowApplying) roomMade.notify_all();
}

void IndDataGate::open() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
    }
    roomMade.notify_all();
}

void IndDataGate::close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        closed = true;
    }
    roomMade.notify_all();
}
