#pragma once

#include <cstddef>
#include <string>

#include "NamedPipeFd.h"

// One connected end of a message pipe, the client's or a server instance's.
// Every write makes one message; every read takes one whole message.
class NamedPipeHandle {
public:
    enum class OpenResult { Opened, NoInstance, Failed };
    enum class ReadStatus { Received, Closed, Failed };
    enum class WaitResult { Ready, TimedOut, Failed };

    struct ReadResult {
        ReadStatus status = ReadStatus::Failed;
        // The message's real size, also when it did not fit the buffer.
        size_t size = 0;
        int error = 0;
    };

    NamedPipeHandle() = default;
    explicit NamedPipeHandle(NamedPipeFd fd) : fd(std::move(fd)) {}

    // Waits at most waitMs for a free instance of the pipe and opens it.
    // NoInstance: nobody serves the name (reported at once), no instance
    // became free in time, or the path names no pipe we may use. Failed: a
    // free instance was there but could not be opened. error: errno.
    static OpenResult open(const std::string& pipePath, int waitMs, NamedPipeHandle& pipe, int& error);

    bool isOpen() const { return static_cast<bool>(fd); }

    // Blocks until a message arrives. A message longer than capacity is
    // consumed whole; its size tells it. Closed: the other end has gone.
    ReadResult read(char* buffer, size_t capacity) const;
    // Never raises SIGPIPE; a gone peer is a failed write.
    bool write(const char* data, size_t size, int& error) const;
    // timeoutMs < 0 waits without limit.
    WaitResult waitReadable(int timeoutMs, int& error) const;
    // Ends a read or write blocked on this handle in another thread; the
    // handle stays open until close().
    void wake() const;
    void close() { fd.reset(); }

private:
    NamedPipeFd fd;
};
