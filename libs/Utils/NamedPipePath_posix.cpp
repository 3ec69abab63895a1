#include "NamedPipePath_posix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <absl/strings/str_format.h>

#include "FileDescriptor.h"
#include "PipePaths.h"

namespace {

// The lock files live in a sub-folder of the pipe folder whose name is longer
// than any socket address can hold, so no valid pipe name can ever clash
// with it.
constexpr char kLockFolder[] =
    ".voskmere-pipe-locks.this-folder-name-is-longer-than-any-socket-path-so-that-no-pipe-can-ever-be-called-by-it";
static_assert(sizeof(kLockFolder) - 1 >= sizeof(sockaddr_un::sun_path));

// Without trailing slashes, so that the socket paths read DIR/NAME.
std::string environmentFolder(const char* name) {
    const char* value = std::getenv(name);
    std::string folder = value ? std::string(value) : std::string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Where the folder that `path` names sits: the folder that holds it, to be
// opened as the kernel resolves it, and the name to look at there without
// following a link. A trailing "." names the folder before it ("link/." and
// "link/./" are the link itself); a trailing ".." names a real folder, never
// a link, and is looked at as it stands.
struct FolderPlace {
    std::string parent;
    std::string name;
};

FolderPlace placeOf(std::string path) {
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.size() < 2 || path.compare(path.size() - 2, 2, "/.") != 0) break;
        path.resize(path.size() - 2);
        if (path.empty()) path = "/";
    }
    if (path == "/") return {"/", "."};
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Opens `name` in the folder `parent` as a folder of ours at mode 0700
// exactly; with create, a missing one is made. The checks look at the
// opened descriptor, not at the name, and a symbolic link in the folder's
// place is refused rather than followed. Only 0700 counts as private: a
// folder others may list or pass through lets them see the names and reach
// the sockets in it. On a refusal `reason` completes a text that names the
// folder: " is a symbolic link", or ": " and the system's error text.
int openPrivateFolder(int parent, const std::string& name, bool create, FileDescriptor& folder,
                      std::string& reason) {
    const auto openIt = [&] {
        return FileDescriptor(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    };
    const auto refused = [&reason](int error, std::string text) {
        reason = std::move(text);
        return error;
    };
    const auto systemError = [&refused](int error) { return refused(error, std::string(": ") + std::strerror(error)); };
    folder = openIt();
    if (!folder) {
        if (errno != ENOENT || !create) return systemError(errno);
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return systemError(errno);
        folder = openIt();
        if (!folder) return systemError(errno);
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return systemError(errno);
    if (S_ISLNK(info.st_mode)) return refused(ENOTDIR, " is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return refused(ENOTDIR, " is not a folder");
    if (info.st_uid != ::geteuid()) {
        return refused(EACCES, " belongs to user " + std::to_string(info.st_uid) + ", not to user " +
                                   std::to_string(::geteuid()));
    }
    if ((info.st_mode & 07777) != 0700) {
        return refused(EACCES, absl::StrFormat(" has mode %04o, not 0700", info.st_mode & 07777));
    }
    return 0;
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

std::string NamedPipePath::folder() {
    std::string folder = environmentFolder("VOSKMERE_PIPE_DIR");
    if (!folder.empty()) return folder;
    folder = environmentFolder("XDG_RUNTIME_DIR");
    if (!folder.empty()) return folder + "/voskmere";
    return "/tmp/voskmere-" + std::to_string(::geteuid());
}

NamedPipePath::NamedPipePath(std::string folder, const std::string& name)
    : pipeFolder(std::move(folder)),
      lockFolder(pipeFolder + "/" + kLockFolder),
      socket(pipeFolder + "/" + name),
      lock(lockFolder + "/" + name) {}

std::optional<NamedPipePath> NamedPipePath::resolve(const std::string& pipePath, int& error) {
    const size_t prefixLength = std::strlen(kPipePrefix);
    if (pipePath.compare(0, prefixLength, kPipePrefix) != 0) {
        error = EINVAL;
        return std::nullopt;
    }
    const std::string name = pipePath.substr(prefixLength);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        error = EINVAL;
        return std::nullopt;
    }
    NamedPipePath path(folder(), name);
    if (path.socket.size() >= sizeof(sockaddr_un::sun_path)) {
        error = ENAMETOOLONG;
        return std::nullopt;
    }
    return path;
}

bool NamedPipePath::prepareFolders(bool create, int& error, std::string* why) const {
    const FolderPlace place = placeOf(pipeFolder);
    const FileDescriptor parent(::open(place.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        error = errno;
        if (why) *why = "the folder " + place.parent + ": " + std::strerror(error);
        return false;
    }
    std::string reason;
    FileDescriptor pipes;
    error = openPrivateFolder(parent.get(), place.name, create, pipes, reason);
    if (error != 0) {
        if (why) *why = "the pipe folder " + pipeFolder + reason;
        return false;
    }
    FileDescriptor locks;
    error = openPrivateFolder(pipes.get(), kLockFolder, create, locks, reason);
    // Before the first server has run here there is no lock folder: for a
    // client that only means nobody serves the name.
    if (error == ENOENT && !create) error = 0;
    if (error != 0 && why) *why = "the lock folder " + lockFolder + reason;
    return error == 0;
}

bool NamedPipePath::isServed() const {
    FileDescriptor file(::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return false;
    // Only tests the lock: taking it, even for a moment, could make a server
    // that starts at the same time believe the name is taken.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(file.get(), F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

FileDescriptor NamedPipePath::newSocket(int& error) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    if (!socket || ::setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        error = errno;
        return FileDescriptor();
    }
    return socket;
}

int NamedPipePath::connectSocket(const FileDescriptor& socket) const {
    const sockaddr_un address = socketAddress(this->socket);
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

int NamedPipePath::bindSocket(const FileDescriptor& socket) const {
    const sockaddr_un address = socketAddress(this->socket);
    return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

int NamedPipePath::checkPeerIsUs(const FileDescriptor& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return errno;
    return peer.uid == ::geteuid() ? 0 : EACCES;
}
