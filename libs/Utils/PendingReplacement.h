#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "FileDescriptor.h"

// The temporary file of one file replacement under way: made beside the
// file, written and synced, then renamed over it. When the process is ended
// in between (the end's watchdog, on a thread of its own, while the writing
// thread is slow or stuck), abandon() removes it, so that it does not
// outlive the process; a file already renamed into place stays.
//
// The writing thread and abandon() meet under one lock, held only while the
// temporary file is created or renamed, never while it is written or
// synced: the file's name and whether it is still temporary never change
// under abandon(), and after abandon() nothing is created or renamed.
class PendingReplacement {
public:
    PendingReplacement() = default;
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;

    // On the writing thread. Creates a new private (0600) file named
    // `pathPrefix` followed by six random characters and records it; no
    // descriptor when it cannot be made (errno says why), or after abandon().
    FileDescriptor create(const std::string& pathPrefix);
    // Renames the recorded file over `target` and forgets it. False when
    // the rename fails (the file is removed then), or after abandon().
    bool commit(const std::string& target);
    // Removes the recorded file and forgets it.
    void discard();

    // Any thread: removes the recorded file, if there is one, and keeps any
    // later create() or commit() from happening. Waits at most `patience`
    // for a create() or commit() under way, which a disk that hangs can
    // hold; past it, nothing is removed.
    void abandon(std::chrono::milliseconds patience);

private:
    // Under `mutex`: removes the recorded file, if any, and forgets it.
    void removeFile();

    std::mutex mutex;
    bool abandoned = false;
    // Empty while no temporary file exists.
    std::string name;
};
