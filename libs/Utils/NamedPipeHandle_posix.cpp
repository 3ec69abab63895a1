#include "NamedPipeHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Deadline.h"
#include "NamedPipePath_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often an opening looks again while every instance of a live server is
// busy: the server gives no signal when one frees.
constexpr std::chrono::milliseconds kRetryStep(5);

// Room for the sender's credentials and a few descriptors; descriptors
// beyond them are closed by the system.
constexpr size_t kControlSize = CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8);

struct Reception {
    iovec part;
    alignas(cmsghdr) char control[kControlSize];
};

void prepare(msghdr& message, Reception& reception, char* buffer, size_t capacity) {
    reception.part = {buffer, capacity};
    message = msghdr{};
    message.msg_iov = &reception.part;
    message.msg_iovlen = 1;
    message.msg_control = reception.control;
    message.msg_controllen = sizeof reception.control;
}

// What one received record was, from its byte count and control data.
NamedPipeHandle::ReadResult interpret(msghdr& message, size_t count) {
    // A peer may pass descriptors along; we never take any.
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
        const size_t fds = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < fds; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(item) + i * sizeof(int), sizeof passed);
            ::close(passed);
        }
    }
    // Every message carries its sender's credentials; the end of the
    // connection carries none. That is how an empty message is told apart.
    if (count == 0 && message.msg_controllen == 0) return {NamedPipeHandle::ReadStatus::Closed, 0, 0};
    return {NamedPipeHandle::ReadStatus::Received, count, 0};
}

constexpr int kReceiveFlags = MSG_TRUNC | MSG_CMSG_CLOEXEC;

// One recvmsg; EINTR is the caller's to handle.
NamedPipeHandle::ReadResult receiveOnce(int fd, char* buffer, size_t capacity, int flags) {
    Reception reception;
    msghdr message;
    prepare(message, reception, buffer, capacity);
    const ssize_t count = ::recvmsg(fd, &message, kReceiveFlags | flags);
    if (count < 0) return {NamedPipeHandle::ReadStatus::Failed, 0, errno};
    return interpret(message, static_cast<size_t>(count));
}

bool interrupted(const NamedPipeHandle::ReadResult& read) {
    return read.status == NamedPipeHandle::ReadStatus::Failed && read.error == EINTR;
}

bool nothingYet(const NamedPipeHandle::ReadResult& read) {
    return read.status == NamedPipeHandle::ReadStatus::Failed && (read.error == EAGAIN || read.error == EWOULDBLOCK);
}

NamedPipeHandle::ReadResult receive(int fd, char* buffer, size_t capacity) {
    NamedPipeHandle::ReadResult read;
    do {
        read = receiveOnce(fd, buffer, capacity, 0);
    } while (interrupted(read));
    return read;
}

// The socket's own receive time-out runs on the kernel's coarse timer wheel,
// which may fire up to an eighth of the wait late (and a jiffy early). It is
// set that much short of the deadline, and poll, which keeps time exactly,
// waits out the rest: the wait is bounded as precisely as with poll alone,
// while a reply that comes in time costs one blocking read and nothing more.
// The slack covers the rounding of the time-out up to whole timer ticks.
constexpr long long kTimerWheelSlackUs = 8000;

long long coarseLimitUs(int timeoutMs) {
    const long long waitUs = static_cast<long long>(timeoutMs) * 1000;
    return std::max<long long>(waitUs - waitUs / 8 - kTimerWheelSlackUs, 0);
}

}  // namespace

NamedPipeHandle::OpenResult NamedPipeHandle::open(const std::string& pipePath, int waitMs, NamedPipeHandle& pipe,
                                                  int& error) {
    const std::optional<NamedPipePath> path = NamedPipePath::resolve(pipePath, error);
    if (!path || !path->prepareFolders(false, error)) return OpenResult::NoInstance;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
        FileDescriptor socket = NamedPipePath::newSocket(error);
        if (!socket) return OpenResult::Failed;
        error = path->connectSocket(socket);
        if (error == 0) {
            // The folders were checked by path before the connect and can
            // have changed since: the server's own credentials settle whom
            // we reached. A server of another user never gets a byte.
            error = NamedPipePath::checkPeerIsUs(socket);
            if (error != 0) return OpenResult::Failed;
            const int flags = ::fcntl(socket.get(), F_GETFL);
            if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
                error = errno;
                return OpenResult::Failed;
            }
            pipe = NamedPipeHandle(std::move(socket));
            return OpenResult::Opened;
        }
        // A live server refuses while all its instances are busy (and for a
        // moment while it opens its door again); its held lock tells that
        // apart from a name nobody serves, which fails at once.
        const bool busy = error == EAGAIN || error == EINTR ||
                          ((error == ECONNREFUSED || error == ENOENT) && path->isServed());
        if (!busy) return OpenResult::NoInstance;
        const int left = millisecondsUntil(deadline);
        if (left == 0) return OpenResult::NoInstance;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kRetryStep, std::chrono::milliseconds(left)));
    }
}

NamedPipeHandle::ReadResult NamedPipeHandle::read(char* buffer, size_t capacity) const {
    return receive(fd.get(), buffer, capacity);
}

size_t NamedPipeHandle::readQueued(Slot* slots, size_t count) const {
    count = std::min(count, kMaxQueuedRead);
    if (count == 0) return 0;
    Reception receptions[kMaxQueuedRead];
    mmsghdr records[kMaxQueuedRead];
    for (size_t i = 0; i < count; ++i) {
        records[i].msg_len = 0;
        prepare(records[i].msg_hdr, receptions[i], slots[i].buffer, slots[i].capacity);
    }
    int taken;
    do {
        // Waits for the first record only; the others are taken if they are
        // already there.
        taken = ::recvmmsg(fd.get(), records, static_cast<unsigned>(count), kReceiveFlags | MSG_WAITFORONE, nullptr);
    } while (taken < 0 && errno == EINTR);
    if (taken <= 0) {
        slots[0].result = {ReadStatus::Failed, 0, taken < 0 ? errno : EIO};
        return 1;
    }
    for (size_t i = 0; i < static_cast<size_t>(taken); ++i) {
        slots[i].result = interpret(records[i].msg_hdr, records[i].msg_len);
        // Past the end of the connection every further record reads as its
        // end again.
        if (slots[i].result.status != ReadStatus::Received) return i + 1;
    }
    return static_cast<size_t>(taken);
}

NamedPipeHandle::ReadResult NamedPipeHandle::read(char* buffer, size_t capacity, int timeoutMs) {
    const long long limitUs = timeoutMs < 0 ? 0 : coarseLimitUs(timeoutMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int error = 0;
    if (!setReceiveLimit(limitUs, error)) return {ReadStatus::WaitFailed, 0, error};
    if (timeoutMs < 0) return receive(fd.get(), buffer, capacity);
    if (limitUs > 0) {
        const ReadResult read = receiveOnce(fd.get(), buffer, capacity, 0);
        if (!interrupted(read) && !nothingYet(read)) return read;
    }
    for (;;) {
        switch (waitReadable(millisecondsUntil(deadline), error)) {
        case WaitResult::TimedOut:
            return {ReadStatus::TimedOut, 0, 0};
        case WaitResult::Failed:
            return {ReadStatus::WaitFailed, 0, error};
        case WaitResult::Ready:
            break;
        }
        const ReadResult read = receiveOnce(fd.get(), buffer, capacity, MSG_DONTWAIT);
        if (!interrupted(read) && !nothingYet(read)) return read;
    }
}

bool NamedPipeHandle::setReceiveLimit(long long limitUs, int& error) {
    if (limitUs == receiveLimitUs) return true;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(limitUs / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(limitUs % 1000000);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        error = errno;
        return false;
    }
    receiveLimitUs = limitUs;
    return true;
}

bool NamedPipeHandle::write(const char* data, size_t size, int& error) const {
    ssize_t count;
    do {
        count = ::send(fd.get(), data, size, MSG_NOSIGNAL);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        error = errno;
        return false;
    }
    return true;
}

NamedPipeHandle::WaitResult NamedPipeHandle::waitReadable(int timeoutMs, int& error) const {
    return waitFor(POLLIN, timeoutMs, error);
}

NamedPipeHandle::WaitResult NamedPipeHandle::waitWritable(int timeoutMs, int& error) const {
    return waitFor(POLLOUT, timeoutMs, error);
}

NamedPipeHandle::WaitResult NamedPipeHandle::waitFor(short events, int timeoutMs, int& error) const {
    const bool unlimited = timeoutMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        pollfd entry{fd.get(), events, 0};
        const int ready = ::poll(&entry, 1, unlimited ? -1 : millisecondsUntil(deadline));
        if (ready > 0) return WaitResult::Ready;
        if (ready == 0) return WaitResult::TimedOut;
        if (errno != EINTR) {
            error = errno;
            return WaitResult::Failed;
        }
    }
}

void NamedPipeHandle::wake() const { ::shutdown(fd.get(), SHUT_RDWR); }

bool NamedPipeHandle::writeNow(const char* data, size_t size, int& error) const {
    ssize_t count;
    do {
        count = ::send(fd.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        error = errno;
        return false;
    }
    return true;
}

bool NamedPipeHandle::peerGone() const {
    pollfd entry{fd.get(), POLLRDHUP, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}
