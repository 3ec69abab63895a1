#pragma once

#include <optional>
#include <string>

#include "FileDescriptor.h"

// Where a pipe path ("\\.\pipe\" and a name) lives on this platform: the
// seqpacket socket that is the pipe, inside the pipe folder, and the lock file
// that the serving process holds for as long as it serves the name.
class NamedPipePath {
public:
    // The pipe folder: $VOSKMERE_PIPE_DIR, else $XDG_RUNTIME_DIR/voskmere,
    // else /tmp/voskmere-<uid>, without trailing slashes. Read anew on every
    // call.
    static std::string folder();

    // Fails with EINVAL for a path that names no pipe (no prefix, empty name,
    // a "/" or NUL in it, "." or "..") and ENAMETOOLONG when the socket path
    // would not fit a socket address.
    static std::optional<NamedPipePath> resolve(const std::string& pipePath, int& error);

    const std::string& socketPath() const { return socket; }
    const std::string& lockPath() const { return lock; }

    // The folders must be directories of ours at mode 0700 exactly; a
    // symbolic link is refused. The folder itself is looked at however it
    // is spelt: "link/." and "link/./" are the link. With create, missing
    // folders are made 0700. On a refusal `why`, when given, names the
    // folder and what is wrong with it, for a line that tells the user.
    bool prepareFolders(bool create, int& error, std::string* why = nullptr) const;

    // True while some process holds the name's lock, i.e. serves the pipe.
    bool isServed() const;

    // A non-blocking seqpacket socket that receives its peer's credentials
    // with every message, so that an empty message is told from the end of
    // the connection.
    static FileDescriptor newSocket(int& error);
    // Both return 0 or errno.
    int connectSocket(const FileDescriptor& socket) const;
    int bindSocket(const FileDescriptor& socket) const;
    // 0 when the process at the other end of a connected socket runs as our
    // user, EACCES when it runs as another, else errno. For the client end
    // that is the user who made the server listen, whatever the path led to.
    static int checkPeerIsUs(const FileDescriptor& socket);

private:
    NamedPipePath(std::string folder, const std::string& name);

    std::string pipeFolder;
    std::string lockFolder;
    std::string socket;
    std::string lock;
};
