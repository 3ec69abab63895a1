#include "NamedPipeHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "NamedPipePath_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often an opening looks again while every instance of a live server is
// busy: the server gives no signal when one frees.
constexpr std::chrono::milliseconds kRetryStep(5);

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

NamedPipeHandle::ReadResult receive(int fd, char* buffer, size_t capacity) {
    iovec part{buffer, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t count;
    do {
        count = ::recvmsg(fd, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return {NamedPipeHandle::ReadStatus::Failed, 0, errno};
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
    return {NamedPipeHandle::ReadStatus::Received, static_cast<size_t>(count), 0};
}

}  // namespace

NamedPipeHandle::OpenResult NamedPipeHandle::open(const std::string& pipePath, int waitMs, NamedPipeHandle& pipe,
                                                  int& error) {
    const std::optional<NamedPipePath> path = NamedPipePath::resolve(pipePath, error);
    if (!path || !path->prepareFolders(false, error)) return OpenResult::NoInstance;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
        NamedPipeFd socket = NamedPipePath::newSocket(error);
        if (!socket) return OpenResult::Failed;
        error = path->connectSocket(socket);
        if (error == 0) {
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
        const int left = remainingMs(deadline);
        if (left == 0) return OpenResult::NoInstance;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kRetryStep, std::chrono::milliseconds(left)));
    }
}

NamedPipeHandle::ReadResult NamedPipeHandle::read(char* buffer, size_t capacity) const {
    return receive(fd.get(), buffer, capacity);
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
    const bool unlimited = timeoutMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        pollfd entry{fd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, unlimited ? -1 : remainingMs(deadline));
        if (ready > 0) return WaitResult::Ready;
        if (ready == 0) return WaitResult::TimedOut;
        if (errno != EINTR) {
            error = errno;
            return WaitResult::Failed;
        }
    }
}

void NamedPipeHandle::wake() const { ::shutdown(fd.get(), SHUT_RDWR); }
