#pragma once

#include <utility>

// Owns one file descriptor (a file, a folder, a socket) and closes it when
// it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    // Closes now and ignores how the close went.
    void reset() { close(); }
    // Closes now and reports whether the close succeeded: for a file that
    // was written, a failed close can mean lost data. True when nothing was
    // open.
    bool close();

private:
    int fd = -1;
};
