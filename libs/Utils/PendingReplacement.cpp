#include "PendingReplacement.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "Deadline.h"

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
    removeFile();
}

void PendingReplacement::abandon(std::chrono::milliseconds patience) {
    const std::unique_lock<std::mutex> lock = lockBefore(mutex, std::chrono::steady_clock::now() + patience);
    if (!lock.owns_lock()) return;
    abandoned = true;
    removeFile();
}

void PendingReplacement::removeFile() {
    if (!name.empty()) ::unlink(name.c_str());
    name.clear();
}
