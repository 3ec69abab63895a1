#include "IniFileWriter.h"

// SimpleIni is used here and in Settings.cpp only, both with these two
// settings: narrow strings without conversion (no ConvertUTF on this
// platform), and the template bodies compiled into the including file.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "FileDescriptor.h"
#include "PendingReplacement.h"

#include <cerrno>
#include <filesystem>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SimpleIni ends lines with LF on this platform; the settings file uses
// CR LF. Values and comments never hold a line feed of their own (the
// document has no multi-line values, and comments are split into lines), so
// every LF that reaches the writer is a line end.
class CrLfWriter : public CSimpleIniA::OutputWriter {
public:
    explicit CrLfWriter(std::string& out) : out(out) {}
    void Write(const char* text) override {
        for (; *text; ++text) {
            if (*text == '\n') out += '\r';
            out += *text;
        }
    }

private:
    std::string& out;
};

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates every missing folder of `folder` with mode 0700.
bool makeFolders(const std::string& folder) {
    if (isFolder(folder)) return true;
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    return isFolder(folder);
}

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

enum class LockState { Held, Busy, Failed };

// The lock is released when the descriptor is closed, also when the process
// dies while holding it. A process that holds it and hangs must not hang
// this one: the wait is bounded.
LockState lockExclusive(const std::string& lockPath, std::chrono::milliseconds patience, FileDescriptor& lock) {
    constexpr auto kRetry = std::chrono::milliseconds(10);
    lock = FileDescriptor(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return LockState::Failed;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return LockState::Failed;
        if (std::chrono::steady_clock::now() >= deadline) return LockState::Busy;
        std::this_thread::sleep_for(kRetry);
    }
    return LockState::Held;
}

// The file that `path` stands for once the symbolic links of its last part
// are followed; a link to a file that does not exist yet leads to where that
// file will be made. False for a loop of links or a link that cannot be read.
bool followLinks(const std::string& path, std::string& target) {
    constexpr int kMaxLinks = 40;
    target = path;
    for (int link = 0; link <= kMaxLinks; ++link) {
        struct stat status;
        if (::lstat(target.c_str(), &status) != 0) return errno == ENOENT;
        if (!S_ISLNK(status.st_mode)) return true;
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) return false;
        target = next.is_absolute() ? next.string() : folderOf(target) + "/" + next.string();
    }
    return false;
}

// Read-only for this process: no write permission bit at all (which even a
// process that may write anything respects), or no write access.
bool isReadOnly(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    return (status.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

// Replaces `path` with a file holding `text`, atomically, through the
// temporary file that `temporary` keeps track of.
bool replaceFile(const std::string& path, const std::string& text, PendingReplacement& temporary) {
    FileDescriptor file = temporary.create(path + ".");
    if (!file) return false;

    // An existing file keeps its permissions; a new one is private (0600).
    struct stat existing;
    bool ok = true;
    if (::stat(path.c_str(), &existing) == 0) ok = ::fchmod(file.get(), existing.st_mode & 07777) == 0;
    ok = ok && writeAll(file.get(), text) && ::fsync(file.get()) == 0;
    ok = file.close() && ok;
    if (!ok) {
        temporary.discard();
        return false;
    }
    if (!temporary.commit(path)) return false;

    // The rename itself reaches the disk with the folder's metadata.
    FileDescriptor dir(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
}

}  // namespace

IniFileWriter::IniFileWriter(std::string path, std::chrono::milliseconds lockPatience, PendingReplacement* temporary)
    : path(std::move(path)), folder(folderOf(this->path)), lockPatience(lockPatience), temporary(temporary) {}

IniFileWriter::ReadResult IniFileWriter::read(const std::string& path, std::string& text, int& error) {
    text.clear();
    error = 0;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        error = errno;
        return error == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
        error = errno;
        return ReadResult::Failed;
    }
    if (!S_ISREG(status.st_mode)) return ReadResult::NotRegular;
    // The size that fstat gives says nothing of a file that grows meanwhile
    // or of one the kernel makes up as it is read: the read itself stops one
    // byte past the cap, which is all it takes to know the file is too large.
    text.resize(kMaxFileSize + 1);
    size_t size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(file.get(), text.data() + size, text.size() - size);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            text.clear();
            return ReadResult::Failed;
        }
        size += static_cast<size_t>(n);
    }
    if (size > kMaxFileSize) {
        text.clear();
        return ReadResult::TooLarge;
    }
    text.resize(size);
    return ReadResult::Read;
}

IniFileWriter::Result IniFileWriter::apply(const std::string& section, const std::vector<Change>& changes) const {
    int ignored = 0;
    return apply(section, changes, ignored);
}

IniFileWriter::Result IniFileWriter::apply(const std::string& section, const std::vector<Change>& changes,
                                           int& readError) const {
    readError = 0;
    if (!makeFolders(folder)) return Result::Failed;
    FileDescriptor lock;
    switch (lockExclusive(path + ".lock", lockPatience, lock)) {
    case LockState::Held:
        break;
    case LockState::Busy:
        return Result::LockBusy;
    case LockState::Failed:
        return Result::Failed;
    }

    std::string target;
    if (!followLinks(path, target)) return Result::Failed;
    std::string current;
    const ReadResult read = IniFileWriter::read(target, current, readError);
    if (read == ReadResult::NotRegular) return Result::NotRegular;
    if (read == ReadResult::TooLarge) return Result::TooLarge;
    if (isReadOnly(target)) return Result::ReadOnly;
    // Writing over a file that could not be read would throw its contents away.
    if (read == ReadResult::Failed) return Result::Unreadable;

    CSimpleIniA document(false, false, false);
    if (document.LoadData(current.data(), current.size()) < 0) return Result::Failed;
    for (const auto& [key, value] : changes) {
        if (document.SetValue(section.c_str(), key.c_str(), value.c_str(), nullptr, false) < 0) {
            return Result::Failed;
        }
    }
    std::string text;
    CrLfWriter writer(text);
    if (document.Save(writer, true) < 0) return Result::Failed;
    PendingReplacement ownTemporary;
    return replaceFile(target, text, temporary ? *temporary : ownTemporary) ? Result::Written : Result::Failed;
}
