#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "NamedPipeHandle.h"
#include "NamedPipeServer.h"
#include "PipePaths.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"

using Result = NamedPipeServer::Result;
using voskmere::test::ScopedEnvironment;
using voskmere::test::TempFolder;

namespace {

// Each case sets the pipe folder, and some the current folder; the test's
// own come back afterwards.
class PipeFolder : public testing::Test {
protected:
    void SetUp() override {
        if (const char* folder = std::getenv("VOSKMERE_PIPE_DIR")) saved = folder;
        ASSERT_NE(::getcwd(current, sizeof current), nullptr);
    }
    void TearDown() override {
        if (saved) {
            ::setenv("VOSKMERE_PIPE_DIR", saved->c_str(), 1);
        } else {
            ::unsetenv("VOSKMERE_PIPE_DIR");
        }
        EXPECT_EQ(::chdir(current), 0);
    }

private:
    std::optional<std::string> saved;
    char current[4096] = {};
};

constexpr bool kAsGiven = true;

struct Spelling {
    // Under the test's folder, unless given as it stands (the current
    // folder is the test's folder then).
    const char* folder;
    const char* outcome;
    bool asGiven = false;
};

constexpr char kServed[] = "served";

std::string errorName(int error) { return std::strerror(error); }

// The server's and the client's outcome, in one line for the table.
std::string serveAndReach(const std::string& pipe) {
    NamedPipeServer server(pipe, 10);
    int error = 0;
    if (server.createInstance(error) != Result::Ready) return "server: " + errorName(error);
    NamedPipeHandle client;
    if (NamedPipeHandle::open(pipe, 2000, client, error) != NamedPipeHandle::OpenResult::Opened) {
        return "client: " + errorName(error);
    }
    return kServed;
}

// The client's outcome alone, with nobody serving: the folder check comes
// first, so a refused folder is told apart from a name nobody serves.
std::string reachUnserved(const std::string& pipe) {
    NamedPipeHandle client;
    int error = 0;
    NamedPipeHandle::open(pipe, 2000, client, error);
    return error == ENOENT || error == ECONNREFUSED ? kServed : "client: " + errorName(error);
}

bool makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

bool isEmptyFolder(const std::string& path) {
    return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

}  // namespace

// However the pipe folder is spelt, the folder the sockets land in is the
// one checked: a link in the folder's place is refused even when a "." or
// ".." after it makes the path lead through it.
TEST_F(PipeFolder, theFolderItselfIsCheckedHoweverItIsSpelt) {
    const TempFolder temp;
    const std::string base = temp.file("spellings");
    ASSERT_TRUE(makeFolder(base));
    // real: a good folder; link: a link to it. deep/x: a link to the good
    // folder, reached as hop/../x, while base/x beside hop is a good folder
    // of its own: read as text, "hop/../x" would name base/x, but the
    // system reaches deep/x through the link hop.
    ASSERT_TRUE(makeFolder(base + "/real"));
    ASSERT_TRUE(makeFolder(base + "/x"));
    ASSERT_TRUE(makeFolder(base + "/deep"));
    ASSERT_TRUE(makeFolder(base + "/deep/inner"));
    ASSERT_EQ(::symlink("real", (base + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("deep/inner", (base + "/hop").c_str()), 0);
    ASSERT_EQ(::symlink("../real", (base + "/deep/x").c_str()), 0);

    const std::string refused = "server: " + errorName(ENOTDIR);
    const Spelling spellings[] = {
        {"link", refused.c_str()},
        {"link/", refused.c_str()},
        {"link/.", refused.c_str()},
        {"link/./", refused.c_str()},
        {"link/.//./", refused.c_str()},
        {"real/../link/.", refused.c_str()},
        {"link/../link/.", refused.c_str()},
        {"hop/../x", refused.c_str()},
        {"hop/../x/.", refused.c_str()},
        {"./link/.", refused.c_str(), kAsGiven},
        {"link/.", refused.c_str(), kAsGiven},
        {"real", kServed},
        {"real/.", kServed},
        {"real/./", kServed},
        {"link/../real/.", kServed},
        {"deep/inner/../../real/.", kServed},
        {"hop/..", kServed},
        {"./x/.", kServed, kAsGiven},
        {"x", kServed, kAsGiven},
    };
    ASSERT_EQ(::chdir(base.c_str()), 0);
    int round = 0;
    for (const Spelling& spelling : spellings) {
        SCOPED_TRACE(spelling.folder);
        const std::string folder = spelling.folder;
        ::setenv("VOSKMERE_PIPE_DIR", (spelling.asGiven ? folder : base + "/" + folder).c_str(), 1);
        const std::string pipe = kPipePrefix + std::string("p") + std::to_string(round++);
        const std::string outcome = spelling.outcome;
        EXPECT_EQ(reachUnserved(pipe), outcome == kServed ? outcome : "client" + outcome.substr(outcome.find(':')));
        EXPECT_EQ(serveAndReach(pipe), outcome);
    }
}

// Only the client is tried here: a server whose check failed would make
// its lock folder and socket in the machine's root folder.
TEST_F(PipeFolder, theRootFolderIsNobodysPrivateFolderHoweverSpelt) {
    for (const char* folder : {"/", "/.", "//", "/./"}) {
        SCOPED_TRACE(folder);
        ::setenv("VOSKMERE_PIPE_DIR", folder, 1);
        EXPECT_EQ(reachUnserved(kPipePrefix + std::string("p")), "client: " + errorName(EACCES));
    }
}

// The refusal comes before anything is made: the folder the link leads to
// gets neither the lock folder nor a socket.
TEST_F(PipeFolder, nothingIsMadeThroughARefusedLink) {
    const TempFolder temp;
    ASSERT_TRUE(makeFolder(temp.file("real")));
    ASSERT_EQ(::symlink("real", temp.file("link").c_str()), 0);
    ::setenv("VOSKMERE_PIPE_DIR", temp.file("link/.").c_str(), 1);

    NamedPipeServer server(kPipePrefix + std::string("p"), 10);
    int error = 0;
    EXPECT_EQ(server.createInstance(error), Result::Failed);
    EXPECT_TRUE(isEmptyFolder(temp.file("real")));
}

TEST_F(PipeFolder, missingFolderSpeltWithATrailingDotIsMadePrivate) {
    const TempFolder temp;
    ::setenv("VOSKMERE_PIPE_DIR", temp.file("fresh/./").c_str(), 1);

    NamedPipeServer server(kPipePrefix + std::string("p"), 10);
    int error = 0;
    EXPECT_EQ(server.createInstance(error), Result::Ready) << error;
    struct stat info {};
    ASSERT_EQ(::lstat(temp.file("fresh").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A runtime folder that is not there (a session that has ended, say) is not
// made: the pipe folder cannot be made in it, and the server names it.
TEST_F(PipeFolder, aMissingRuntimeFolderIsNamedAndNotMade) {
    const TempFolder temp;
    const std::string runtime = temp.file("gone");
    ::unsetenv("VOSKMERE_PIPE_DIR");
    const ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime);

    NamedPipeServer server(kPipePrefix + std::string("p"), 10);
    int error = 0;
    EXPECT_EQ(server.createInstance(error), Result::Failed);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(server.failure(), "the folder " + runtime + ": " + errorName(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(runtime));
}
