#include "inddatagate.h"

bool IndDataGate::fits(int64_t bytes) const {
    if (opened || held == 0) return true;
    return held < kMaxRecords && heldBytes + bytes <= kMaxBytes;
}

void IndDataGate::enter(int64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!fits(bytes)) {
        ++waiting;
        roomMade.wait(lock, [&] { return fits(bytes); });
        --waiting;
    }
    ++held;
    heldBytes += bytes;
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

void IndDataGate::open() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
    }
    roomMade.notify_all();
}

int IndDataGate::records() const {
    std::lock_guard<std::mutex> lock(mutex);
    return held;
}
