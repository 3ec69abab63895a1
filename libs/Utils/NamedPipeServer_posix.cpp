#include "NamedPipeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "NamedPipePath_posix.h"
#include "NoDestructor.h"

namespace {

// The files of the names this process holds, by server. An entry goes with
// its files, under the lock, so that they are removed once: a second
// removal could meet the files of another process that has taken the name
// since. For the same reason, once the process has begun to end, no server
// claims a name or binds its socket again: both happen under the lock, as
// the removal does, so that none slips in after it.
class ServedNames {
public:
    // False, and nothing added, once the process is ending.
    bool add(const NamedPipeServer* server, const NamedPipePath& path) {
        std::lock_guard<std::mutex> lock(mutex);
        if (ended) return false;
        files[server] = {path.socketPath(), path.lockPath()};
        return true;
    }

    void remove(const NamedPipeServer* server) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = files.find(server);
        if (it == files.end()) return;
        unlinkBoth(it->second);
        files.erase(it);
    }

    void removeAllForGood() {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        for (const auto& entry : files) unlinkBoth(entry.second);
        files.clear();
    }

    bool ending() const {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }

    // Runs `bind` unless the process is ending; false then.
    template <class Bind>
    bool bindUnlessEnding(Bind&& bind) {
        std::lock_guard<std::mutex> lock(mutex);
        return !ended && bind();
    }

private:
    static void unlinkBoth(const std::pair<std::string, std::string>& paths) {
        ::unlink(paths.first.c_str());
        ::unlink(paths.second.c_str());
    }

    mutable std::mutex mutex;
    bool ended = false;
    std::map<const NamedPipeServer*, std::pair<std::string, std::string>> files;
};

// Never destroyed: the process may end on any thread while servers run.
ServedNames& servedNames() {
    static NoDestructor<ServedNames> names;
    return *names;
}

}  // namespace

// Shared by the server and every instance it handed out, so that an instance
// that outlives its server can still give its slot back.
struct NamedPipeServer::Instance::Slots {
    std::mutex mutex;
    int used = 0;
    bool interrupted = false;
    // Counts up when a slot frees or the server is interrupted.
    FileDescriptor wakeup;
    int wakeupError = 0;

    void signal() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeup.get(), &one, sizeof one);
    }
    void drain() const {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeup.get(), &count, sizeof count);
    }
};

NamedPipeServer::Instance::Instance(FileDescriptor fd, std::shared_ptr<Slots> slots)
    : slots(std::move(slots)), handle(std::move(fd)) {}

NamedPipeServer::Instance::~Instance() {
    // Closed before the slot frees, so that the limit holds at every moment.
    handle.close();
    {
        std::lock_guard<std::mutex> lock(slots->mutex);
        --slots->used;
    }
    slots->signal();
}

NamedPipeServer::NamedPipeServer(std::string pipePath, int maxInstances)
    : pipePath(std::move(pipePath)), maxInstances(maxInstances), slots(std::make_shared<Instance::Slots>()) {
    slots->wakeup = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!slots->wakeup) slots->wakeupError = errno;
}

NamedPipeServer::~NamedPipeServer() { close(); }

void NamedPipeServer::close() {
    door.reset();
    if (!lockFile) return;
    // Still holding the lock: nobody else can have taken these names yet.
    servedNames().remove(this);
    lockFile.reset();
}

void NamedPipeServer::removeServedNames() { servedNames().removeAllForGood(); }

NamedPipeServer::Result NamedPipeServer::createInstance(int& error) {
    if (!slots->wakeup) {
        error = slots->wakeupError;
        failWithError("the server's wake-up event", error);
        return Result::Failed;
    }
    if (!lockFile && !claimName(error)) return servedNames().ending() ? Result::Interrupted : Result::Failed;
    {
        std::lock_guard<std::mutex> lock(slots->mutex);
        if (slots->interrupted) return Result::Interrupted;
        if (slots->used >= maxInstances) return Result::AllBusy;
    }
    if ((!door || doorShut) && !openDoor(error)) {
        return servedNames().ending() ? Result::Interrupted : Result::Failed;
    }
    return Result::Ready;
}

bool NamedPipeServer::claimName(int& error) {
    std::optional<NamedPipePath> resolved = NamedPipePath::resolve(pipePath, error);
    if (!resolved) {
        if (error == ENAMETOOLONG) {
            return fail("its socket path in the pipe folder " + NamedPipePath::folder() + " would be too long");
        }
        return fail("it is not a pipe path such as \\\\.\\pipe\\NAME");
    }
    std::string why;
    if (!resolved->prepareFolders(true, error, &why)) return fail(std::move(why));
    path = std::make_unique<NamedPipePath>(std::move(*resolved));
    if (!takeLock(error)) return false;
    if (!removeStaleSocket(error) || !servedNames().add(this, *path)) {
        dropLock();
        return false;
    }
    return true;
}

bool NamedPipeServer::takeLock(int& error) {
    const std::string& lockPath = path->lockPath();
    // A server that gives the name up removes its lock file; a lock taken on
    // a file that was removed meanwhile holds nothing, so look again.
    for (int attempt = 0; attempt < 10 && !lockFile; ++attempt) {
        FileDescriptor file(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file) {
            error = errno;
            return failWithError("the lock file " + lockPath, error);
        }
        struct flock exclusive {};
        exclusive.l_type = F_WRLCK;
        exclusive.l_whence = SEEK_SET;
        if (::fcntl(file.get(), F_OFD_SETLK, &exclusive) != 0) {
            error = errno;
            if (error != EAGAIN && error != EACCES) return failWithError("the lock file " + lockPath, error);
            error = EADDRINUSE;
            return fail("another process serves it");
        }
        struct stat held {}, named {};
        if (::fstat(file.get(), &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lockFile = std::move(file);
        }
    }
    if (!lockFile) {
        error = EADDRINUSE;
        return fail("another process serves it");
    }
    return true;
}

void NamedPipeServer::dropLock() {
    ::unlink(path->lockPath().c_str());
    lockFile.reset();
}

bool NamedPipeServer::removeStaleSocket(int& error) {
    const std::string& socketPath = path->socketPath();
    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        error = errno;
        return failWithError(socketPath, error);
    }
    if (!S_ISSOCK(info.st_mode)) {
        error = EEXIST;
        return fail(socketPath + " is there and is not a socket");
    }
    // A program that serves these pipes without our lock still accepts on
    // its socket: only a socket nobody accepts on is left over.
    FileDescriptor probe = NamedPipePath::newSocket(error);
    if (!probe) return failWithError("a socket", error);
    const int probed = path->connectSocket(probe);
    if (probed == 0 || probed == EAGAIN) {
        error = EADDRINUSE;
        return fail("a program that does not lock the name accepts on " + socketPath);
    }
    if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
        error = errno;
        return failWithError(socketPath, error);
    }
    return true;
}

bool NamedPipeServer::openDoor(int& error) {
    // The old door, shut, goes only once the new one listens: a reopening
    // that fails leaves the server as it was, to try again.
    FileDescriptor socket = NamedPipePath::newSocket(error);
    if (!socket) return failWithError("a socket", error);
    // Once the process has begun to end, its files are gone and the name
    // may already be another server's: neither its socket is unlinked nor
    // ours bound in its place.
    const bool bound = servedNames().bindUnlessEnding([&] {
        if (::unlink(path->socketPath().c_str()) != 0 && errno != ENOENT) {
            error = errno;
            return false;
        }
        error = path->bindSocket(socket);
        return error == 0;
    });
    if (!bound) return failWithError(path->socketPath(), error);
    // A backlog of 0 lets one client at most wait to be accepted, so the
    // door can be shut before the last free instance is handed out.
    if (::listen(socket.get(), 0) != 0) {
        error = errno;
        return failWithError(path->socketPath(), error);
    }
    door = std::move(socket);
    doorShut = false;
    return true;
}

bool NamedPipeServer::fail(std::string what) {
    failureText = std::move(what);
    return false;
}

bool NamedPipeServer::failWithError(const std::string& subject, int error) {
    return fail(subject + ": " + std::strerror(error));
}

NamedPipeServer::Result NamedPipeServer::waitForClient(std::unique_ptr<Instance>& client, int& error) {
    for (;;) {
        pollfd entries[2] = {{door.get(), POLLIN, 0}, {slots->wakeup.get(), POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return Result::Failed;
        }
        if (entries[1].revents != 0) {
            slots->drain();
            std::lock_guard<std::mutex> lock(slots->mutex);
            if (slots->interrupted) return Result::Interrupted;
        }
        if (entries[0].revents == 0) continue;
        const Result result = acceptClient(client, error);
        if (result != Result::NoClient || doorShut) return result;
    }
}

NamedPipeServer::Result NamedPipeServer::acceptClient(std::unique_ptr<Instance>& client, int& error) {
    bool lastFree;
    {
        std::lock_guard<std::mutex> lock(slots->mutex);
        lastFree = slots->used + 1 >= maxInstances;
    }
    // From here on a connecting client is refused and keeps waiting, while
    // the one already waiting can still be accepted.
    if (lastFree && !doorShut) {
        ::shutdown(door.get(), SHUT_RD);
        doorShut = true;
    }
    FileDescriptor fd(::accept4(door.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
            return Result::NoClient;
        }
        error = errno;
        return Result::Failed;
    }
    if (NamedPipePath::checkPeerIsUs(fd) != 0) return Result::NoClient;
    client.reset(new Instance(std::move(fd), slots));
    std::lock_guard<std::mutex> lock(slots->mutex);
    ++slots->used;
    return Result::Connected;
}

bool NamedPipeServer::waitForFreeInstance() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(slots->mutex);
            if (slots->interrupted) return false;
            if (slots->used < maxInstances) return true;
        }
        pollfd entry{slots->wakeup.get(), POLLIN, 0};
        if (::poll(&entry, 1, -1) < 0 && errno != EINTR) return false;
        slots->drain();
    }
}

bool NamedPipeServer::pause(int timeoutMs) {
    pollfd entry{slots->wakeup.get(), POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) > 0) slots->drain();
    std::lock_guard<std::mutex> lock(slots->mutex);
    return !slots->interrupted;
}

void NamedPipeServer::interrupt() {
    {
        std::lock_guard<std::mutex> lock(slots->mutex);
        slots->interrupted = true;
    }
    slots->signal();
}
