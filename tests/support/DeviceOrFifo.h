#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace voskmere::test {

// Makes at `path` a node that a reader must never treat as a file: a
// character device that reads like /dev/zero (zero bytes without end) when
// this process may make one that opens, else a FIFO. Tests point settings
// links at such a node in their own folder rather than at /dev/zero, so that
// a save that wrongly replaces the link's target replaces only this node.
// Returns what was made, or file_type::none when neither could be.
inline std::filesystem::file_type makeDeviceOrFifo(const std::string& path) {
    if (::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0) {
        // A folder on a file system mounted nodev holds the node but refuses
        // to open it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return std::filesystem::file_type::character;
        }
        ::unlink(path.c_str());
    }
    return ::mkfifo(path.c_str(), 0600) == 0 ? std::filesystem::file_type::fifo : std::filesystem::file_type::none;
}

}  // namespace voskmere::test
