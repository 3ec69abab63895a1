#pragma once

#include <utility>

// Owns one file descriptor of the pipe layer and closes it when it goes.
class NamedPipeFd {
public:
    NamedPipeFd() = default;
    explicit NamedPipeFd(int fd) : fd(fd) {}
    ~NamedPipeFd() { reset(); }
    NamedPipeFd(NamedPipeFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    NamedPipeFd& operator=(NamedPipeFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    NamedPipeFd(const NamedPipeFd&) = delete;
    NamedPipeFd& operator=(const NamedPipeFd&) = delete;

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    void reset();

private:
    int fd = -1;
};
