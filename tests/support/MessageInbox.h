#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace voskmere::test {

// Collects values that other threads deliver (received messages, raw pipe
// records) so that a test can wait for them instead of sleeping.
template <typename T>
class MessageInbox {
public:
    void push(T value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(std::move(value));
        }
        changed.notify_all();
    }

    // Waits until at least `count` values have arrived.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return items.size() >= count; });
    }

    // The value at `index`, once it has arrived.
    std::optional<T> at(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, timeout, [&] { return items.size() > index; })) {
            return std::nullopt;
        }
        return items[index];
    }

    std::vector<T> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return items;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return items.size();
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<T> items;
};

}  // namespace voskmere::test
