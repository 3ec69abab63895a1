/*
 * Exercises the POSIX named pipe: how a pipe name becomes a seqpacket socket path in a folder
 * picked from the environment, which names and folders are refused, that each message is one
 * record, and how servers, instances and clients wait, time out, are interrupted and hand a name
 * between processes. ConnectedPair, readText and send hold the usual order of calls:
 * createInstance puts the socket in place, NamedPipeHandle::open connects to it, and waitForClient
 * hands over the instance. rawConnect and sendWithDescriptors go below NamedPipeHandle to probe
 * the socket type and to pass descriptors along. Every wait is bounded so that a hang fails the
 * test instead of stalling it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NamedPipeHandle.h"
#include "NamedPipePath_posix.h"
#include "NamedPipeServer.h"
#include "PipePaths.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "ChildProcess.h"

using Clock = std::chrono::steady_clock;
using Result = NamedPipeServer::Result;
using voskmere::test::binPath;
using voskmere::test::TempFolder;
using voskmere::test::ChildProcess;
using voskmere::test::ScopedEnvironment;

namespace {

// Only names that carry kPipePrefix are pipe names; the "plain-name" case shows that a name
// without it is refused with EINVAL.
std::string pipeNamed(const std::string& name) { return kPipePrefix + name; }

std::string socketPathOf(const std::string& pipe) {
    int error = 0;
    // Used only with names that resolve, so the optional is read directly and the error is not
    // looked at.
    return NamedPipePath::resolve(pipe, error)->socketPath();
}

// Connects with the socket type the caller picks, without NamedPipeHandle; on failure error gets
// errno and an empty FileDescriptor comes back.
FileDescriptor rawConnect(const std::string& socketPath, int type, int& error) {
    FileDescriptor socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The value-initialised address keeps its last byte zero, so copying at most size - 1 bytes
    // always leaves sun_path terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        return FileDescriptor();
    }
    return socket;
}

// A server with its first instance ready and one client connected to it.
struct ConnectedPair {
    // A step that fails ends the set-up there: the wait for a client that
    // was never told of a pipe would last for ever.
    explicit ConnectedPair(const std::string& pipe, int maxInstances = 10) : server(pipe, maxInstances) {
        int error = 0;
        // The instance must exist before the client opens: with no socket in place, open returns
        // NoInstance at once.
        if (server.createInstance(error) != Result::Ready) {
            ADD_FAILURE() << "no instance: " << error;
            return;
        }
        if (NamedPipeHandle::open(pipe, 2000, client, error) != NamedPipeHandle::OpenResult::Opened) {
            ADD_FAILURE() << "not opened: " << error;
            return;
        }
        // instance is filled only here, so a test checks pair.instance to learn that every step of
        // the set-up worked.
        EXPECT_EQ(server.waitForClient(instance, error), Result::Connected) << error;
    }
    NamedPipeServer server;
    NamedPipeHandle client;
    std::unique_ptr<NamedPipeServer::Instance> instance;
};

std::string readText(const NamedPipeHandle& pipe, NamedPipeHandle::ReadStatus expected = NamedPipeHandle::ReadStatus::Received) {
    // Bounded: a message or an end that never comes fails the test in
    // seconds instead of holding it.
    int error = 0;
    // With Closed expected, this wait also ends when the peer hangs up, since the read then
    // reports the end.
    if (pipe.waitReadable(5000, error) != NamedPipeHandle::WaitResult::Ready) {
        ADD_FAILURE() << "nothing to read within 5 s: " << error;
        return std::string();
    }
    char buffer[64] = {};
    const auto read = pipe.read(buffer, sizeof buffer);
    EXPECT_EQ(read.status, expected);
    // read.size is the record's real size, which may exceed the buffer: a 100-byte record read
    // here fills 64 bytes and reports 100, so the copy is capped at 64.
    return std::string(buffer, std::min(read.size, sizeof buffer));
}

bool send(const NamedPipeHandle& pipe, const std::string& text) {
    int error = 0;
    // Only the success flag is returned; the errno in error is dropped.
    return pipe.write(text.data(), text.size(), error);
}

long long millisecondsSince(Clock::time_point start) {
    // Measured on the steady clock, so a change of the wall clock cannot shorten or stretch the
    // time a test bounds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

struct FolderCase {
    // std::nullopt leaves the variable unset, and "" sets it empty; the cases show that both are
    // treated alike.
    std::optional<std::string> pipeDir;
    std::optional<std::string> runtimeDir;
    std::string expected;
};

TEST(NamedPipePath, folderComesFromTheEnvironmentInOrder) {
    const std::string fallback = "/tmp/voskmere-" + std::to_string(::geteuid());
    // The order read from the cases: a non-empty VOSKMERE_PIPE_DIR wins with its trailing slashes
    // trimmed ("/p//" gives "/p") but "/" kept whole; then a non-empty XDG_RUNTIME_DIR plus
    // "/voskmere", whose own trailing slash is dropped ("/r/" gives "/r/voskmere"); then
    // /tmp/voskmere-<effective uid>.
    const FolderCase cases[] = {
        {"/p", "/r", "/p"},
        {"/p/", "/r", "/p"},
        {"/p//", "/r", "/p"},
        {"/", "/r", "/"},
        {"", "/r/", "/r/voskmere"},
        {"", "/r", "/r/voskmere"},
        {std::nullopt, "/r", "/r/voskmere"},
        {"", "", fallback},
        {std::nullopt, std::nullopt, fallback},
    };
    for (const FolderCase& folderCase : cases) {
        // Both variables are given for each case, unset ones included, so each case states the
        // whole environment the folder comes from.
        ScopedEnvironment pipeDir("VOSKMERE_PIPE_DIR", folderCase.pipeDir);
        ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", folderCase.runtimeDir);
        EXPECT_EQ(NamedPipePath::folder(), folderCase.expected);
    }
}

TEST(NamedPipePath, pipeIsASeqpacketSocketAtFolderSlashName) {
    NamedPipeServer server(pipeNamed("LoggerServer.ipc"), 10);
    int error = 0;
    ASSERT_EQ(server.createInstance(error), Result::Ready) << error;
    const std::string socketPath = NamedPipePath::folder() + "/LoggerServer.ipc";
    struct stat info {};
    // lstat rather than stat, so a symbolic link in the socket's place would fail S_ISSOCK instead
    // of being followed.
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Connecting as SOCK_SEQPACKET works while SOCK_STREAM is refused, which shows the socket
    // keeps message boundaries.
    EXPECT_TRUE(rawConnect(socketPath, SOCK_SEQPACKET, error));
    EXPECT_FALSE(rawConnect(socketPath, SOCK_STREAM, error));
}

struct NameCase {
    std::string pipe;
    int error;
};

TEST(NamedPipePath, invalidNamesFailToCreateAndToOpen) {
    // Bytes left for the name: sun_path, less its terminating NUL, the folder and the slash
    // between them. With Linux's 108-byte sun_path and the folder "/r/voskmere" (11 bytes), that
    // is 108 - 1 - 11 - 1 = 95.
    const size_t room = sizeof(sockaddr_un::sun_path) - 1 - NamedPipePath::folder().size() - 1;
    // Refused: no prefix or another style of prefix, an empty name, a slash, exactly "." or "..",
    // an embedded NUL, and one byte more than room, which alone gives ENAMETOOLONG instead of
    // EINVAL.
    const NameCase cases[] = {
        {"plain-name", EINVAL},
        {"\\\\.\\pipes\\x", EINVAL},
        {"//./pipe/x", EINVAL},
        {pipeNamed(""), EINVAL},
        {pipeNamed("a/b"), EINVAL},
        {pipeNamed("/"), EINVAL},
        {pipeNamed("."), EINVAL},
        {pipeNamed(".."), EINVAL},
        {pipeNamed(std::string("a\0b", 3)), EINVAL},
        {pipeNamed(std::string(room + 1, 'n')), ENAMETOOLONG},
    };
    for (const NameCase& nameCase : cases) {
        SCOPED_TRACE(nameCase.pipe);
        NamedPipeServer server(nameCase.pipe, 10);
        int error = 0;
        EXPECT_EQ(server.createInstance(error), Result::Failed);
        EXPECT_EQ(error, nameCase.error);
        NamedPipeHandle client;
        error = 0;
        // A client opening a refused name sees NoInstance, as if nobody served it, yet error still
        // tells the reason.
        EXPECT_EQ(NamedPipeHandle::open(nameCase.pipe, 2000, client, error), NamedPipeHandle::OpenResult::NoInstance);
        EXPECT_EQ(error, nameCase.error);
    }
    // Names only starting with or holding dots are fine, and a name of exactly room bytes still
    // fits the address.
    for (const std::string& valid : {std::string("..a"), std::string("a.b"), std::string(room, 'n')}) {
        SCOPED_TRACE(valid);
        ConnectedPair pair(pipeNamed(valid));
        EXPECT_TRUE(pair.instance);
    }
}

TEST(NamedPipePath, missingFolderIsCreatedPrivate) {
    const TempFolder temp;
    const std::string folder = temp.file("fresh-pipes");
    ScopedEnvironment pipeDir("VOSKMERE_PIPE_DIR", folder);
    ConnectedPair pair(pipeNamed("fresh"));
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Masking with 07777 keeps the set-id and sticky bits, so any bit beyond 0700 fails the check.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

struct RefusedFolderCase {
    const char* what;
    // Returns false when the case cannot be built, such as a foreign owner without root; the case
    // is then skipped. The second argument is a folder that passes every check, used as a link
    // target.
    std::function<bool(const std::string& folder, const std::string& good)> make;
    int error;
    // What failure() says after naming the folder.
    std::string reason;
    // Appended to the folder as the environment gives it.
    const char* given = "";
};

// The lock sub-folder of the pipe folder that `folder` names.
std::string lockFolderIn(const std::string& folder) {
    ScopedEnvironment pipeDir("VOSKMERE_PIPE_DIR", folder);
    int error = 0;
    // The lock path is resolved under the given pipe folder; everything from its last slash on is
    // dropped, leaving its folder.
    const std::string lockPath = NamedPipePath::resolve(pipeNamed("p"), error)->lockPath();
    return lockPath.substr(0, lockPath.rfind('/'));
}

TEST(NamedPipePath, foldersOthersControlAreRefused) {
    const TempFolder temp;
    const std::string base = temp.file("refused");
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    const std::string good = base + "/good";
    ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
    // chmod after mkdir sets the mode exactly, which mkdir alone would not do since the umask can
    // clear bits.
    const auto folderWithMode = [](mode_t mode) {
        return [mode](const std::string& folder, const std::string&) {
            return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), mode) == 0;
        };
    };
    const RefusedFolderCase cases[] = {
        // Followed, it would lead to a good folder.
        {"symlink", [](const std::string& folder, const std::string& target) {
             return ::symlink(target.c_str(), folder.c_str()) == 0;
         }, ENOTDIR, " is a symbolic link"},
        {"symlink-with-trailing-slash", [](const std::string& folder, const std::string& target) {
             return ::symlink(target.c_str(), folder.c_str()) == 0;
         }, ENOTDIR, " is a symbolic link", "/"},
        {"file", [](const std::string& folder, const std::string&) {
             return ::close(::open(folder.c_str(), O_CREAT | O_WRONLY, 0600)) == 0;
         }, ENOTDIR, " is not a folder"},
        {"group-writable", folderWithMode(0770), EACCES, " has mode 0770, not 0700"},
        {"other-writable", folderWithMode(0702), EACCES, " has mode 0702, not 0700"},
        // Others may not write, but may reach the sockets or list the names.
        {"readable-by-all", folderWithMode(0755), EACCES, " has mode 0755, not 0700"},
        {"passable-by-all", folderWithMode(0711), EACCES, " has mode 0711, not 0700"},
        {"group-readable", folderWithMode(0750), EACCES, " has mode 0750, not 0700"},
        {"sticky", folderWithMode(01700), EACCES, " has mode 1700, not 0700"},
        {"owner-read-only", folderWithMode(0500), EACCES, " has mode 0500, not 0700"},
        // Only root can hand a folder to someone else.
        {"foreign-owner", [](const std::string& folder, const std::string&) {
             // Without root this returns false before making anything, so the loop skips the case.
             return ::geteuid() == 0 && ::mkdir(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), 65534, 65534) == 0;
         }, EACCES, " belongs to user 65534, not to user " + std::to_string(::geteuid())},
    };
    // First pass: the pipe folder itself is bad. Second pass: the pipe folder is a proper 0700
    // folder and only the lock sub-folder inside it is bad.
    for (const bool lockFolder : {false, true}) {
        for (const RefusedFolderCase& refused : cases) {
            SCOPED_TRACE(std::string(refused.what) + (lockFolder ? " lock folder" : " pipe folder"));
            const std::string folder = base + "/" + refused.what + (lockFolder ? "-lock" : "");
            if (lockFolder) {
                // A good pipe folder is made first, so a refusal in this pass can come only from
                // the lock folder.
                ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                if (!refused.make(lockFolderIn(folder), good)) continue;
            } else if (!refused.make(folder, good)) {
                continue;
            }
            // given adds "/" for one symlink case, showing that a trailing slash does not lead the
            // check through the link.
            ScopedEnvironment pipeDir("VOSKMERE_PIPE_DIR", folder + refused.given);
            NamedPipeServer server(pipeNamed("p"), 10);
            int error = 0;
            EXPECT_EQ(server.createInstance(error), Result::Failed);
            EXPECT_EQ(error, refused.error);
            // failure() names which of the two folders was refused, followed by the case's reason.
            EXPECT_EQ(server.failure(), (lockFolder ? "the lock folder " + lockFolderIn(folder)
                                                    : "the pipe folder " + folder) +
                                            refused.reason);
            NamedPipeHandle client;
            error = 0;
            // The client checks the folders too and gives the same errno, without connecting.
            EXPECT_EQ(NamedPipeHandle::open(pipeNamed("p"), 2000, client, error),
                      NamedPipeHandle::OpenResult::NoInstance);
            EXPECT_EQ(error, refused.error);
        }
    }
}

TEST(NamedPipeHandle, oneMessageIsOneRecordInBothDirections) {
    ConnectedPair pair(pipeNamed("records"));
    ASSERT_TRUE(pair.instance);
    EXPECT_TRUE(send(pair.client, "abc"));
    // An empty message is a record of its own: it reads back as "" with status Received, unlike
    // the Closed seen once the peer is gone.
    EXPECT_TRUE(send(pair.client, ""));
    EXPECT_TRUE(send(pair.client, std::string(100, 'x')));
    EXPECT_TRUE(send(pair.client, "defg"));
    EXPECT_EQ(readText(pair.instance->pipe()), "abc");
    EXPECT_EQ(readText(pair.instance->pipe()), "");
    // Longer than the buffer: consumed whole, its real size reported.
    char small[10];
    // The 100-byte record is consumed whole by this read, so the next read yields "defg" and no
    // leftover bytes.
    const auto longRead = pair.instance->pipe().read(small, sizeof small);
    EXPECT_EQ(longRead.status, NamedPipeHandle::ReadStatus::Received);
    EXPECT_EQ(longRead.size, 100u);
    EXPECT_EQ(readText(pair.instance->pipe()), "defg");

    EXPECT_TRUE(send(pair.instance->pipe(), "xyz"));
    EXPECT_TRUE(send(pair.instance->pipe(), ""));
    EXPECT_EQ(readText(pair.client), "xyz");
    EXPECT_EQ(readText(pair.client), "");

    pair.client.close();
    // Once the client closes, the server's end reads Closed instead of waiting for a record.
    readText(pair.instance->pipe(), NamedPipeHandle::ReadStatus::Closed);
}

// Sends `text` as one record with `count` copies of `fd` attached.
bool sendWithDescriptors(const FileDescriptor& socket, const std::string& text, int fd, size_t count) {
    std::vector<int> fds(count, fd);
    // CMSG_SPACE sizes the buffer with its alignment padding, while CMSG_LEN below gives the
    // header's own length for count descriptors.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * count));
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* item = CMSG_FIRSTHDR(&message);
    item->cmsg_level = SOL_SOCKET;
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(item), fds.data(), sizeof(int) * count);
    // MSG_NOSIGNAL turns a closed peer into a failed call instead of SIGPIPE; success means every
    // byte of text went out as the one record.
    return ::sendmsg(socket.get(), &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

struct ReadPath {
    const char* what;
    // Reads two messages; returns how many were received.
    std::function<size_t(NamedPipeHandle& pipe, char* buffer, size_t capacity)> readTwo;
};

TEST(NamedPipeHandle, descriptorsAPeerPassesAlongAreClosed) {
    // Counts 1 for a Received read, so each path can report how many of the two messages arrived.
    const auto received = [](const NamedPipeHandle::ReadResult& read) {
        return read.status == NamedPipeHandle::ReadStatus::Received ? 1u : 0u;
    };
    const ReadPath paths[] = {
        {"read", [&](NamedPipeHandle& pipe, char* buffer, size_t capacity) {
             return received(pipe.read(buffer, capacity)) + received(pipe.read(buffer, capacity));
         }},
        {"timed read", [&](NamedPipeHandle& pipe, char* buffer, size_t capacity) {
             return received(pipe.read(buffer, capacity, 5000)) + received(pipe.read(buffer, capacity, 5000));
         }},
        {"queued read", [&](NamedPipeHandle& pipe, char* buffer, size_t capacity) {
             // Both slots share one buffer, since only their statuses are checked.
             NamedPipeHandle::Slot slots[2] = {{buffer, capacity, {}}, {buffer, capacity, {}}};
             size_t count = 0;
             while (count < 2) count += pipe.readQueued(slots + count, 2 - count);
             return received(slots[0].result) + received(slots[1].result);
         }},
    };
    // More than the reader has room for, too: the system closes those.
    for (const size_t count : {size_t(1), size_t(8), size_t(40)}) {
        for (const ReadPath& path : paths) {
            SCOPED_TRACE(std::string(path.what) + ", " + std::to_string(count) + " descriptors");
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
            const FileDescriptor sender(pair[0]);
            NamedPipeHandle receiver{FileDescriptor(pair[1])};
            int ends[2];
            // Non-blocking, so the read below returns 0 at the pipe's end and fails at once,
            // rather than blocking, while any copy of the write end is still open.
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
            const FileDescriptor readEnd(ends[0]);
            {
                // This copy of the write end closes at the end of the block, so afterwards only
                // the copies carried by the two records keep the pipe open.
                const FileDescriptor writeEnd(ends[1]);
                ASSERT_TRUE(sendWithDescriptors(sender, "first", writeEnd.get(), count));
                ASSERT_TRUE(sendWithDescriptors(sender, "second", writeEnd.get(), count));
            }
            char buffer[16];
            EXPECT_EQ(path.readTwo(receiver, buffer, sizeof buffer), 2u);
            // Only once every copy of the write end is closed does the read
            // end see the end of the pipe.
            char byte;
            EXPECT_EQ(::read(readEnd.get(), &byte, 1), 0) << "a passed descriptor is still open";
        }
    }
}

TEST(NamedPipeHandle, writeToAGonePeerFailsWithoutSignal) {
    ConnectedPair pair(pipeNamed("gone"));
    ASSERT_TRUE(pair.instance);
    pair.client.close();
    int error = 0;
    // SIGPIPE keeps its default action here: a raised one would end the test.
    EXPECT_FALSE(pair.instance->pipe().write("x", 1, error));
    EXPECT_EQ(error, EPIPE);
}

TEST(NamedPipeHandle, openingANameNobodyServesFailsAtOnce) {
    int error = 0;
    NamedPipeHandle client;
    auto start = Clock::now();
    // No socket exists, so open returns well before its 2000 ms timeout instead of waiting for a
    // server.
    EXPECT_EQ(NamedPipeHandle::open(pipeNamed("nobody"), 2000, client, error), NamedPipeHandle::OpenResult::NoInstance);
    EXPECT_LT(millisecondsSince(start), 1000);

    // A socket file nobody accepts on any more, left without its lock.
    const std::string socketPath = socketPathOf(pipeNamed("left-over"));
    {
        // Bound but never listening, then closed at the end of the block: the socket file stays
        // with no one to accept on it and no lock held.
        FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    start = Clock::now();
    // A refused connection counts as no instance at once; the lock-less file is not waited on.
    EXPECT_EQ(NamedPipeHandle::open(pipeNamed("left-over"), 2000, client, error),
              NamedPipeHandle::OpenResult::NoInstance);
    EXPECT_LT(millisecondsSince(start), 1000);
    EXPECT_FALSE(client.isOpen());
}

TEST(NamedPipeServer, openingWaitsForAFreeInstanceAndGivesUpWithoutConnecting) {
    ConnectedPair pair(pipeNamed("full"), 1);
    ASSERT_TRUE(pair.instance);
    int error = 0;
    // With maxInstances 1 and that instance connected, no second instance can be made.
    EXPECT_EQ(pair.server.createInstance(error), Result::AllBusy);

    NamedPipeHandle late;
    const auto start = Clock::now();
    // Every instance is busy, so open waits its whole 300 ms and then gives up, as the check below
    // against 300 shows.
    EXPECT_EQ(NamedPipeHandle::open(pipeNamed("full"), 300, late, error), NamedPipeHandle::OpenResult::NoInstance);
    EXPECT_GE(millisecondsSince(start), 300);
    EXPECT_FALSE(late.isOpen());

    // The one that gave up left nothing behind: the next client accepted is
    // the one that opens after the instance has freed.
    pair.instance.reset();
    // Resetting the connected instance frees the only slot, so this wait returns true without
    // blocking.
    EXPECT_TRUE(pair.server.waitForFreeInstance());
    ASSERT_EQ(pair.server.createInstance(error), Result::Ready);
    NamedPipeHandle next;
    ASSERT_EQ(NamedPipeHandle::open(pipeNamed("full"), 2000, next, error), NamedPipeHandle::OpenResult::Opened);
    ASSERT_TRUE(send(next, "next"));
    std::unique_ptr<NamedPipeServer::Instance> accepted;
    // The client accepted is the one that sent "next", so the late client that gave up left no
    // connection queued to be accepted first.
    ASSERT_EQ(pair.server.waitForClient(accepted, error), Result::Connected);
    EXPECT_EQ(readText(accepted->pipe()), "next");
}

TEST(NamedPipeServer, openingWhileFullSucceedsOnceAnInstanceFrees) {
    ConnectedPair pair(pipeNamed("frees"), 1);
    ASSERT_TRUE(pair.instance);
    NamedPipeHandle waiting;
    NamedPipeHandle::OpenResult opened = NamedPipeHandle::OpenResult::Failed;
    // The opener may start before or after the instance frees; the 10000 ms timeout covers either
    // order.
    std::thread opener([&] {
        int error = 0;
        opened = NamedPipeHandle::open(pipeNamed("frees"), 10000, waiting, error);
    });
    pair.instance.reset();
    int error = 0;
    EXPECT_TRUE(pair.server.waitForFreeInstance());
    ASSERT_EQ(pair.server.createInstance(error), Result::Ready);
    std::unique_ptr<NamedPipeServer::Instance> accepted;
    EXPECT_EQ(pair.server.waitForClient(accepted, error), Result::Connected);
    opener.join();
    // opened is written by the opener thread and read only after join.
    EXPECT_EQ(opened, NamedPipeHandle::OpenResult::Opened);
}

TEST(NamedPipeServer, interruptEndsEveryWait) {
    // Two instances: the first is taken by the pair's client, the second made below is waited on
    // with no client coming.
    ConnectedPair pair(pipeNamed("interrupted"), 2);
    ASSERT_TRUE(pair.instance);
    int error = 0;
    ASSERT_EQ(pair.server.createInstance(error), Result::Ready);
    std::thread interrupter([&] { pair.server.interrupt(); });
    std::unique_ptr<NamedPipeServer::Instance> none;
    // interrupt from another thread ends the wait even when it comes before the wait starts.
    EXPECT_EQ(pair.server.waitForClient(none, error), Result::Interrupted);
    interrupter.join();
    // The interrupt stays in force: later waits and instance creation end at once as well.
    EXPECT_FALSE(pair.server.waitForFreeInstance());
    EXPECT_EQ(pair.server.createInstance(error), Result::Interrupted);
}

TEST(NamedPipeServer, aNameIsGivenUpWithItsServer) {
    const std::string pipe = pipeNamed("given-up");
    int error = 0;
    {
        NamedPipeServer server(pipe, 10);
        ASSERT_EQ(server.createInstance(error), Result::Ready);
        NamedPipeServer second(pipe, 10);
        // While the first server lives, a second server of the same name is refused with
        // EADDRINUSE.
        EXPECT_EQ(second.createInstance(error), Result::Failed);
        EXPECT_EQ(error, EADDRINUSE);
    }
    struct stat info {};
    // Destroying the server removed its socket file, so the name is free for a new server.
    EXPECT_NE(::lstat(socketPathOf(pipe).c_str(), &info), 0);
    NamedPipeHandle client;
    EXPECT_EQ(NamedPipeHandle::open(pipe, 2000, client, error), NamedPipeHandle::OpenResult::NoInstance);
    NamedPipeServer next(pipe, 10);
    EXPECT_EQ(next.createInstance(error), Result::Ready);
}

struct SocketPlaceTaken {
    const char* what;
    // Puts something in the place of the socket at `path`; the result keeps
    // a listening socket open while the case runs.
    std::function<FileDescriptor(const std::string& path)> take;
    int error;
    // failure() is these two around the socket's path.
    const char* failureBefore;
    const char* failureAfter;
};

// Whatever holds the socket's place stays as it is, and the server, which
// held the name's lock for a moment, leaves no lock file behind.
TEST(NamedPipeServer, aSocketPlaceThatIsTakenKeepsTheNameFromBeingServed) {
    const SocketPlaceTaken cases[] = {
        {"a program that serves the name without its lock",
         [](const std::string& path) {
             // A socket bound and listening at the pipe's path without taking the name's lock; its
             // descriptor is kept open so it goes on listening.
             FileDescriptor foreign(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             if (::bind(foreign.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                 ::listen(foreign.get(), 4) != 0) {
                 return FileDescriptor();
             }
             return foreign;
         },
         EADDRINUSE, "a program that does not lock the name accepts on ", ""},
        {"a file",
         [](const std::string& path) {
             return FileDescriptor(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         },
         EEXIST, "", " is there and is not a socket"},
        {"a folder",
         [](const std::string& path) {
             // The folder is opened so that holder is valid; if mkdir fails, -1 makes holder empty
             // and the assertion below fails the case.
             return FileDescriptor(::mkdir(path.c_str(), 0700) == 0 ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1);
         },
         EEXIST, "", " is there and is not a socket"},
    };
    int round = 0;
    for (const SocketPlaceTaken& taken : cases) {
        SCOPED_TRACE(taken.what);
        // Each case gets its own name, so nothing an earlier case left in place can affect the
        // next.
        const std::string pipe = pipeNamed("taken-" + std::to_string(round++));
        int error = 0;
        const std::optional<NamedPipePath> path = NamedPipePath::resolve(pipe, error);
        ASSERT_TRUE(path);
        const FileDescriptor holder = taken.take(path->socketPath());
        ASSERT_TRUE(holder);
        struct stat before {};
        ASSERT_EQ(::lstat(path->socketPath().c_str(), &before), 0);

        NamedPipeServer server(pipe, 10);
        EXPECT_EQ(server.createInstance(error), Result::Failed);
        EXPECT_EQ(error, taken.error);
        EXPECT_EQ(server.failure(), taken.failureBefore + path->socketPath() + taken.failureAfter);
        struct stat after {};
        ASSERT_EQ(::lstat(path->socketPath().c_str(), &after), 0);
        // The same inode shows the server neither removed nor replaced what held the socket's
        // place.
        EXPECT_EQ(after.st_ino, before.st_ino);
        // The lock taken while checking is removed when creation fails.
        EXPECT_NE(::access(path->lockPath().c_str(), F_OK), 0) << "lock file left behind";
    }
}

TEST(NamedPipeProcesses, aLiveServerKeepsItsNameAndTalksToOtherProcesses) {
    const std::string pipe = pipeNamed("two-processes");
    ChildProcess other(binPath("pipe-serve"), {pipe});
    // The child prints "serving" once its server has an instance, so the name is held before this
    // process tries to serve it.
    ASSERT_TRUE(other.waitForOutput("serving"));

    NamedPipeServer server(pipe, 10);
    int error = 0;
    EXPECT_EQ(server.createInstance(error), Result::Failed);
    EXPECT_EQ(error, EADDRINUSE);

    NamedPipeHandle client;
    ASSERT_EQ(NamedPipeHandle::open(pipe, 2000, client, error), NamedPipeHandle::OpenResult::Opened);
    ASSERT_TRUE(send(client, "ping"));
    // The "echo:" reply shows the record travelled to the child process and back.
    EXPECT_EQ(readText(client), "echo:ping");
}

TEST(NamedPipeProcesses, anotherProcessCannotServeALiveName) {
    const std::string pipe = pipeNamed("held-here");
    NamedPipeServer server(pipe, 10);
    int error = 0;
    ASSERT_EQ(server.createInstance(error), Result::Ready);
    ChildProcess other(binPath("pipe-serve"), {pipe});
    // The child serves the same name, is refused, exits with status 1 and prints the errno it got.
    EXPECT_EQ(other.wait(), 1);
    EXPECT_EQ(other.output(), "refused " + std::to_string(EADDRINUSE) + "\n");
}

TEST(NamedPipeProcesses, theSocketOfADeadServerIsReplaced) {
    const std::string pipe = pipeNamed("dead-server");
    ChildProcess other(binPath("pipe-serve"), {pipe});
    ASSERT_TRUE(other.waitForOutput("serving"));
    other.kill();
    struct stat info {};
    // Killing the child leaves its socket file but, with the process gone, no live listener or
    // lock.
    ASSERT_EQ(::lstat(socketPathOf(pipe).c_str(), &info), 0) << "the killed server left its socket file";

    NamedPipeHandle client;
    int error = 0;
    const auto start = Clock::now();
    // The stale socket refuses connections, so open fails well within its 2000 ms timeout.
    EXPECT_EQ(NamedPipeHandle::open(pipe, 2000, client, error), NamedPipeHandle::OpenResult::NoInstance);
    EXPECT_LT(millisecondsSince(start), 1000);

    // A new server takes over the dead server's name, and a client reaches it.
    ConnectedPair pair(pipe);
    ASSERT_TRUE(pair.instance);
    ASSERT_TRUE(send(pair.client, "new"));
    EXPECT_EQ(readText(pair.instance->pipe()), "new");
}

TEST(NamedPipeProcesses, aPeerOfAnotherUserIsDroppedBeforeReading) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // The other user must pass through the folders above the socket: they
    // are made here, never those of the environment, whose parent may be
    // anything (/tmp itself for a pipe folder given as /tmp/x).
    const TempFolder shared("/tmp");
    ASSERT_FALSE(shared.path().empty());
    // 0711 lets the other user pass through the folder without listing or writing it.
    ASSERT_EQ(::chmod(shared.path().c_str(), 0711), 0);
    const std::string folder = shared.file("pipes");
    ScopedEnvironment pipeDir("VOSKMERE_PIPE_DIR", folder);
    const std::string pipe = pipeNamed("foreign-peer");
    NamedPipeServer server(pipe, 10);
    int error = 0;
    ASSERT_EQ(server.createInstance(error), Result::Ready);
    // Let the other user reach the socket; the folders stay unwritable to it.
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    // The socket is opened to all, so the other user can connect.
    ASSERT_EQ(::chmod(socketPathOf(pipe).c_str(), 0777), 0);
    // The child connects to the socket path directly, under the user id 65534 given as its
    // argument.
    ChildProcess other(binPath("pipe-foreign-peer"), {socketPathOf(pipe), "65534"});
    ASSERT_TRUE(other.waitForOutput("connected\n")) << other.output();
    std::unique_ptr<NamedPipeServer::Instance> accepted;
    Result waited = Result::Failed;
    // waitForClient blocks until it accepts a client of this user, so it runs on its own thread
    // while the foreign peer connects and is dropped.
    std::thread acceptor([&] {
        int acceptError = 0;
        waited = server.waitForClient(accepted, acceptError);
    });
    EXPECT_EQ(other.wait(), 0);
    // The foreign peer saw its connection closed by the server before any read.
    EXPECT_EQ(other.output(), "connected\nclosed\n");
    // The server goes on waiting, and the next client of ours is the one it
    // hands over. Ours opens only folders that are private again.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    NamedPipeHandle client;
    ASSERT_EQ(NamedPipeHandle::open(pipe, 2000, client, error), NamedPipeHandle::OpenResult::Opened);
    ASSERT_TRUE(send(client, "mine"));
    // Joined after the record is sent: the wait can end only by handing over this client.
    acceptor.join();
    ASSERT_EQ(waited, Result::Connected);
    EXPECT_EQ(readText(accepted->pipe()), "mine");
}
