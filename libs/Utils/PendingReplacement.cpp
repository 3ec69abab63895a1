#include "PendingReplacement.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kUniqueEnding[] = "XXXXXX";

}  // namespace

FileDescriptor PendingReplacement::create(const std::string& pathPrefix) {
    std::string temporary = pathPrefix + kUniqueEnding;
    std::lock_guard<std::mutex> lock(mutex);
    if (abandoned) {
        errno = ECANCELED;
        return FileDescriptor();
    }
    // Made and recorded under the lock: abandon() never meets a file that
    // exists under a name it does not know.
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file) name = std::move(temporary);
    return file;
}

bool PendingReplacement::commit(const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex);
    // After abandon() there is no name: nothing is renamed.
    if (name.empty()) return false;
    const bool renamed = ::rename(name.c_str(), target.c_str()) == 0;
    if (!renamed) ::unlink(name.c_str());
    name.clear();
    return renamed;
}

void PendingReplacement::discard() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!name.empty()) ::unlink(name.c_str());
    name.clear();
}

void PendingReplacement::abandon(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Polled, since a timed lock is invisible to the thread checker.
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    while (!lock.owns_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    abandoned = true;
    if (!name.empty()) ::unlink(name.c_str());
    name.clear();
}
