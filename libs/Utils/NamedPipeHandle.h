#pragma once

#include <cstddef>
#include <string>

#include "FileDescriptor.h"

// One connected end of a message pipe, the client's or a server instance's.
// Every write makes one message; every read takes one whole message.
class NamedPipeHandle {
public:
    enum class OpenResult { Opened, NoInstance, Failed };
    enum class ReadStatus { Received, Closed, Failed, TimedOut, WaitFailed };
    enum class WaitResult { Ready, TimedOut, Failed };

    struct ReadResult {
        ReadStatus status = ReadStatus::Failed;
        // The message's real size, also when it did not fit the buffer.
        size_t size = 0;
        int error = 0;
    };

    // One message of readQueued(): at most `capacity` bytes of it are kept
    // at `buffer`; `result` as read() gives it.
    struct Slot {
        char* buffer = nullptr;
        size_t capacity = 0;
        ReadResult result;
    };
    static constexpr size_t kMaxQueuedRead = 16;

    NamedPipeHandle() = default;
    explicit NamedPipeHandle(FileDescriptor fd) : fd(std::move(fd)) {}

    // Waits at most waitMs for a free instance of the pipe and opens it.
    // NoInstance: nobody serves the name (reported at once), no instance
    // became free in time, or the path names no pipe we may use. Failed: a
    // free instance was there but could not be opened, or the server runs
    // as another user (EACCES). error: errno.
    static OpenResult open(const std::string& pipePath, int waitMs, NamedPipeHandle& pipe, int& error);

    bool isOpen() const { return static_cast<bool>(fd); }

    // Blocks until a message arrives. A message longer than capacity is
    // consumed whole; its size tells it. Closed: the other end has gone.
    ReadResult read(char* buffer, size_t capacity) const;
    // The same, giving up with TimedOut after timeoutMs (< 0: no limit).
    // WaitFailed: the wait could not be bounded. The bound stays with the
    // socket, so that a caller that always passes the same timeoutMs sets it
    // only once per connection.
    ReadResult read(char* buffer, size_t capacity, int timeoutMs);
    // Blocks until a message arrives, like read(), and takes with it the
    // messages already queued behind it, up to `count` (1 to
    // kMaxQueuedRead) in all, in one system call: a reader that falls behind
    // catches up without paying one call per message. Returns how many slots
    // it filled, at least one; only the last can hold a result other than
    // Received.
    size_t readQueued(Slot* slots, size_t count) const;
    // Never raises SIGPIPE; a gone peer is a failed write.
    bool write(const char* data, size_t size, int& error) const;
    // As write(), but never waits: when the pipe has no room for the
    // message now it fails with EAGAIN and nothing is written.
    bool writeNow(const char* data, size_t size, int& error) const;
    // True when the other end has closed the connection; does not wait.
    bool peerGone() const;
    // timeoutMs < 0 waits without limit.
    WaitResult waitReadable(int timeoutMs, int& error) const;
    // Until the pipe has room for a message again; as waitReadable().
    WaitResult waitWritable(int timeoutMs, int& error) const;
    // Ends a read or write blocked on this handle in another thread; the
    // handle stays open until close().
    void wake() const;
    void close() {
        fd.reset();
        receiveLimitUs = 0;
    }

private:
    WaitResult waitFor(short events, int timeoutMs, int& error) const;
    bool setReceiveLimit(long long limitUs, int& error);

    FileDescriptor fd;
    // The socket's receive time-out in microseconds; 0 = none.
    long long receiveLimitUs = 0;
};
