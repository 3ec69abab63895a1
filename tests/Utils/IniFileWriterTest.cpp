#include "IniFileWriter.h"

#include <gtest/gtest.h>

#include "DeviceOrFifo.h"
#include "TempFolder.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <set>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using voskmere::test::makeDeviceOrFifo;
using voskmere::test::readFileBytes;
using voskmere::test::TempFolder;
using voskmere::test::writeFileBytes;

std::ostream& operator<<(std::ostream& out, IniFileWriter::Result result) {
    static const char* const kNames[] = {"Written", "ReadOnly", "LockBusy", "NotRegular", "Failed", "TooLarge",
                                         "Unreadable"};
    return out << kNames[static_cast<int>(result)];
}

namespace {

constexpr IniFileWriter::Result Written = IniFileWriter::Result::Written;

struct FileCase {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    std::vector<IniFileWriter::Change> changes;
    std::string after;
};

std::ostream& operator<<(std::ostream& out, const FileCase& c) { return out << c.name; }

class IniFileForm : public testing::TestWithParam<FileCase> {};

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

mode_t permissions(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}


// apply() in a child process, given at most `limit`: a writer that waits
// without end fails the test when the limit passes, and is killed, instead
// of holding up the test program. Empty when the limit passed.
std::optional<IniFileWriter::Result> applyWithin(const std::string& path, std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds patience = IniFileWriter::kLockPatience) {
    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        const auto written = static_cast<char>(IniFileWriter(path, patience).apply("General", {{"STheme", "2"}}));
        ::_exit(::write(result[1], &written, 1) == 1 ? 0 : 1);
    }
    ::close(result[1]);
    std::optional<IniFileWriter::Result> outcome;
    pollfd ready{result[0], POLLIN, 0};
    char byte = 0;
    if (child > 0 && ::poll(&ready, 1, static_cast<int>(limit.count())) == 1 && ::read(result[0], &byte, 1) == 1) {
        outcome = static_cast<IniFileWriter::Result>(byte);
    }
    ::close(result[0]);
    if (child > 0) {
        if (!outcome) ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return outcome;
}
}  // namespace

TEST_P(IniFileForm, writesTheFileAsOnDiskWithTheChangesApplied) {
    const FileCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.file("Voskmere.ini");
    if (c.before) writeFileBytes(path, *c.before);

    ASSERT_EQ(IniFileWriter(path).apply("General", c.changes), Written);

    EXPECT_EQ(readFileBytes(path), c.after);
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"Voskmere.ini", "Voskmere.ini.lock"}))
        << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileForm,
    testing::Values(
        FileCase{"missingFile", std::nullopt, {{"STheme", "2"}, {"SLanguage", "1"}},
                 "[General]\r\nSTheme = 2\r\nSLanguage = 1\r\n"},
        FileCase{"valueSetTwiceKeepsItsFirstPlace", std::nullopt,
                 {{"SLanguage", "1"}, {"STheme", "1"}, {"SLanguage", "0"}},
                 "[General]\r\nSLanguage = 0\r\nSTheme = 1\r\n"},
        FileCase{"keyInOtherLetterCaseIsReplacedInPlace", "[general]\r\nstheme = 3\r\nSLanguage = 1\r\n",
                 {{"STheme", "4"}}, "[general]\r\nstheme = 4\r\nSLanguage = 1\r\n"},
        FileCase{"keyPresentTwiceIsWrittenOnceWithItsLastValue",
                 "[General]\r\nSTheme = 1\r\nSLanguage = 1\r\nSTheme = 2\r\n", {{"SCustomTitle", "1"}},
                 "[General]\r\nSTheme = 2\r\nSLanguage = 1\r\nSCustomTitle = 1\r\n"},
        FileCase{"utf8SignatureIsKept", "\xEF\xBB\xBF[General]\r\nSTheme = 1\r\n", {{"SLanguage", "1"}},
                 "\xEF\xBB\xBF[General]\r\nSTheme = 1\r\nSLanguage = 1\r\n"},
        FileCase{"noSignatureIsAdded", "[General]\r\nSGitPath = C:/Git\r\n", {{"SGitPath", "\xE4\xB8\xAD"}},
                 "[General]\r\nSGitPath = \xE4\xB8\xAD\r\n"},
        FileCase{"otherSectionsAndCommentsStayAndLineEndsBecomeCrLf",
                 "; written by hand\n\n[Other]\nkey=v\n; the theme\n[General]\nSTheme=1\n",
                 {{"SLanguage", "1"}},
                 "; written by hand\r\n\r\n\r\n[Other]\r\nkey = v\r\n\r\n\r\n; the theme\r\n[General]\r\n"
                 "STheme = 1\r\nSLanguage = 1\r\n"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(IniFileWriter, createsMissingFoldersPrivately) {
    TempFolder folder;
    const std::string path = folder.file("config/voskmere/Voskmere.ini");

    ASSERT_EQ(IniFileWriter(path).apply("General", {{"STheme", "1"}}), Written);

    EXPECT_EQ(permissions(folder.file("config")), 0700u);
    EXPECT_EQ(permissions(folder.file("config/voskmere")), 0700u);
    EXPECT_EQ(readFileBytes(path), "[General]\r\nSTheme = 1\r\n");
}

TEST(IniFileWriter, newFileIsPrivateAndAnExistingFileKeepsItsPermissions) {
    TempFolder folder;
    const std::string fresh = folder.file("fresh.ini");
    const std::string existing = folder.file("existing.ini");
    writeFileBytes(existing, "[General]\r\n");
    ::chmod(existing.c_str(), 0644);

    ASSERT_EQ(IniFileWriter(fresh).apply("General", {{"STheme", "1"}}), Written);
    ASSERT_EQ(IniFileWriter(existing).apply("General", {{"STheme", "1"}}), Written);

    EXPECT_EQ(permissions(fresh), 0600u);
    EXPECT_EQ(permissions(existing), 0644u);
}

// Processes that end at the same moment each read, change and replace the
// file; without taking turns, the last rename throws the others' keys away.
TEST(IniFileWriter, writersThatEndTogetherKeepEachOthersChanges) {
    constexpr int kWriters = 16;
    TempFolder folder;
    const std::string path = folder.file("Voskmere.ini");
    writeFileBytes(path, "[General]\r\nSTheme = 1\r\n");

    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> writers;
    std::vector<IniFileWriter::Result> results(kWriters, IniFileWriter::Result::Failed);
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            // Turns, not the bound of the wait, are under test here.
            results[i] = IniFileWriter(path, std::chrono::minutes(1))
                             .apply("General", {{"SKey" + std::to_string(i), std::to_string(i)}});
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& writer : writers) writer.join();

    const std::string text = readFileBytes(path).value_or("");
    EXPECT_EQ(text.rfind("[General]\r\nSTheme = 1\r\n", 0), 0u) << text;
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(results[i], Written);
        const std::string line = "SKey" + std::to_string(i) + " = " + std::to_string(i) + "\r\n";
        EXPECT_NE(text.find(line), std::string::npos) << line << " missing from\n" << text;
    }
}

namespace {

constexpr char kOld[] = "[General]\r\nSTheme = 1\r\n";
constexpr char kNew[] = "[General]\r\nSTheme = 2\r\n";

bool isSymlink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The settings file as the user may have placed it: `prepare` builds it in
// the folder; the writer then sets STheme to 2 through "Voskmere.ini".
struct PlaceCase {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    IniFileWriter::Result expected;
    // Where the text ends up, relative to the folder, and what it is then.
    std::string file;
    std::string text;
    mode_t mode;
    bool staysALink;
};

std::ostream& operator<<(std::ostream& out, const PlaceCase& c) { return out << c.name; }

class IniFilePlace : public testing::TestWithParam<PlaceCase> {};

void makeFile(const TempFolder& folder, const std::string& name, mode_t mode) {
    std::filesystem::create_directories(std::filesystem::path(folder.file(name)).parent_path());
    writeFileBytes(folder.file(name), kOld);
    ::chmod(folder.file(name).c_str(), mode);
}

void makeLink(const TempFolder& folder, const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, folder.file(name));
}

}  // namespace

TEST_P(IniFilePlace, writesThroughLinksAndLeavesReadOnlyFiles) {
    const PlaceCase& c = GetParam();
    TempFolder folder;
    c.prepare(folder);

    EXPECT_EQ(IniFileWriter(folder.file("Voskmere.ini")).apply("General", {{"STheme", "2"}}), c.expected);

    EXPECT_EQ(readFileBytes(folder.file(c.file)), c.text);
    EXPECT_EQ(permissions(folder.file(c.file)), c.mode);
    EXPECT_EQ(isSymlink(folder.file("Voskmere.ini")), c.staysALink);
    for (const char* name : {".", "real"}) {
        if (!std::filesystem::exists(folder.file(name))) continue;
        for (const std::string& entry : namesIn(folder.file(name))) {
            const bool temporary = entry.find(".ini.") != std::string::npos && entry != "Voskmere.ini.lock";
            EXPECT_FALSE(temporary) << "temporary file left: " << entry;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniFilePlace,
    testing::Values(
        PlaceCase{"readOnlyFileIsLeft", [](const TempFolder& f) { makeFile(f, "Voskmere.ini", 0444); },
                  IniFileWriter::Result::ReadOnly, "Voskmere.ini", kOld, 0444, false},
        PlaceCase{"fileWithoutAnyWriteBitIsLeft", [](const TempFolder& f) { makeFile(f, "Voskmere.ini", 0500); },
                  IniFileWriter::Result::ReadOnly, "Voskmere.ini", kOld, 0500, false},
        PlaceCase{"relativeLinkIsWrittenThrough",
                  [](const TempFolder& f) {
                      makeFile(f, "real/target.ini", 0640);
                      makeLink(f, "Voskmere.ini", "real/target.ini");
                  },
                  Written, "real/target.ini", kNew, 0640, true},
        PlaceCase{"chainOfLinksIsWrittenThrough",
                  [](const TempFolder& f) {
                      makeFile(f, "real/target.ini", 0600);
                      makeLink(f, "real/middle.ini", f.file("real/target.ini"));
                      makeLink(f, "Voskmere.ini", "real/middle.ini");
                  },
                  Written, "real/target.ini", kNew, 0600, true},
        PlaceCase{"linkToAMissingFileMakesIt",
                  [](const TempFolder& f) {
                      std::filesystem::create_directory(f.file("real"));
                      makeLink(f, "Voskmere.ini", "real/target.ini");
                  },
                  Written, "real/target.ini", kNew, 0600, true},
        PlaceCase{"linkToAReadOnlyFileLeavesIt",
                  [](const TempFolder& f) {
                      makeFile(f, "real/target.ini", 0444);
                      makeLink(f, "Voskmere.ini", "real/target.ini");
                  },
                  IniFileWriter::Result::ReadOnly, "real/target.ini", kOld, 0444, true}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(IniFileWriter, loopOfLinksFailsAndLeavesTheLinks) {
    TempFolder folder;
    makeLink(folder, "Voskmere.ini", "loop.ini");
    makeLink(folder, "loop.ini", "Voskmere.ini");

    EXPECT_EQ(IniFileWriter(folder.file("Voskmere.ini")).apply("General", {{"STheme", "2"}}),
              IniFileWriter::Result::Failed);
    EXPECT_TRUE(isSymlink(folder.file("Voskmere.ini")));
    EXPECT_TRUE(isSymlink(folder.file("loop.ini")));
}

namespace {

// What may stand at the settings path instead of a regular file; opening a
// FIFO or reading a device such as /dev/zero as the file would never end.
struct OddNodeCase {
    const char* name;
    std::function<void(const TempFolder&)> prepare;
    std::filesystem::file_type kind;  // what still stands at the path after
};

std::ostream& operator<<(std::ostream& out, const OddNodeCase& c) { return out << c.name; }

class IniFileOddNode : public testing::TestWithParam<OddNodeCase> {};

}  // namespace

TEST_P(IniFileOddNode, isNeitherWaitedOnNorReplaced) {
    TempFolder folder;
    GetParam().prepare(folder);
    const std::string path = folder.file("Voskmere.ini");

    EXPECT_EQ(applyWithin(path, std::chrono::seconds(5)), IniFileWriter::Result::NotRegular);
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileOddNode,
    testing::Values(
        OddNodeCase{"fifo", [](const TempFolder& f) { ::mkfifo(f.file("Voskmere.ini").c_str(), 0600); },
                    std::filesystem::file_type::fifo},
        OddNodeCase{"fifoWithoutWriteBits", [](const TempFolder& f) { ::mkfifo(f.file("Voskmere.ini").c_str(), 0400); },
                    std::filesystem::file_type::fifo},
        OddNodeCase{"linkToAFifo",
                    [](const TempFolder& f) {
                        ::mkfifo(f.file("fifo").c_str(), 0600);
                        makeLink(f, "Voskmere.ini", "fifo");
                    },
                    std::filesystem::file_type::symlink},
        OddNodeCase{"linkToADeviceOrFifo",
                    [](const TempFolder& f) {
                        ASSERT_NE(makeDeviceOrFifo(f.file("node")), std::filesystem::file_type::none);
                        makeLink(f, "Voskmere.ini", "node");
                    },
                    std::filesystem::file_type::symlink},
        OddNodeCase{"folder", [](const TempFolder& f) { std::filesystem::create_directory(f.file("Voskmere.ini")); },
                    std::filesystem::file_type::directory}),
    [](const testing::TestParamInfo<OddNodeCase>& info) { return std::string(info.param.name); });

TEST(IniFileWriter, readTellsAMissingFileFromAnUnreadableOne) {
    TempFolder folder;
    writeFileBytes(folder.file("present.ini"), kOld);
    makeLink(folder, "loop.ini", "loop.ini");
    std::string text;
    int error = -1;

    EXPECT_EQ(IniFileWriter::read(folder.file("present.ini"), text, error), IniFileWriter::ReadResult::Read);
    EXPECT_EQ(text, kOld);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(IniFileWriter::read(folder.file("missing.ini"), text, error), IniFileWriter::ReadResult::Missing);
    EXPECT_EQ(text, "");
    EXPECT_EQ(IniFileWriter::read(folder.file("present.ini/below"), text, error), IniFileWriter::ReadResult::Failed);
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_EQ(IniFileWriter::read(folder.file("loop.ini"), text, error), IniFileWriter::ReadResult::Failed);
    EXPECT_EQ(error, ELOOP);
}

namespace {

// kOld, then zero bytes up to `size`, cheaply: the rest is a hole.
void makeSparseFile(const std::string& path, off_t size) {
    writeFileBytes(path, kOld);
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

off_t sizeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_size;
}

constexpr off_t kCap = static_cast<off_t>(IniFileWriter::kMaxFileSize);

// Bytes this process has read so far, by any read call, from its counters
// in /proc/self/io.
long long bytesReadSoFar() {
    const std::string counters = readFileBytes("/proc/self/io").value_or("");
    const size_t at = counters.find("rchar: ");
    return at == std::string::npos ? -1 : std::atoll(counters.c_str() + at + 7);
}

// The cap, the byte past it, and the counters' own text read between.
constexpr long long kMostReadPastTheCap = kCap + 1 + 4096;

}  // namespace

// A huge file at the settings path must not be read into memory; and since
// what it holds was not read, it must not be replaced either.
TEST(IniFileWriter, fileOverTheSizeCapIsNeitherReadNorReplaced) {
    TempFolder folder;
    const std::string atCap = folder.file("at-cap.ini");
    const std::string overCap = folder.file("over-cap.ini");
    const std::string huge = folder.file("huge.ini");
    makeSparseFile(atCap, kCap);
    makeSparseFile(overCap, kCap + 1);
    // Large enough to tell a whole read from a bounded one, small enough to
    // cost nothing when the bound is broken.
    makeSparseFile(huge, off_t{16} << 20);
    std::string text;
    int error = 0;

    EXPECT_EQ(IniFileWriter::read(atCap, text, error), IniFileWriter::ReadResult::Read);
    EXPECT_EQ(text.size(), IniFileWriter::kMaxFileSize);
    EXPECT_EQ(text.rfind(kOld, 0), 0u);
    for (const std::string& path : {overCap, huge}) {
        SCOPED_TRACE(path);
        const long long before = bytesReadSoFar();
        ASSERT_GE(before, 0) << "no read counters in /proc/self/io";
        EXPECT_EQ(IniFileWriter::read(path, text, error), IniFileWriter::ReadResult::TooLarge);
        EXPECT_LE(bytesReadSoFar() - before, kMostReadPastTheCap);
        EXPECT_EQ(text, "");
        EXPECT_EQ(IniFileWriter(path).apply("General", {{"STheme", "2"}}), IniFileWriter::Result::TooLarge);
        EXPECT_GT(sizeOf(path), kCap);
    }
    EXPECT_EQ(IniFileWriter(atCap).apply("General", {{"STheme", "2"}}), Written);
    EXPECT_EQ(readFileBytes(atCap), kNew);
}

namespace {

// Pages mapped with alternating protections: each is a mapping of its own
// with its own block of lines in /proc/self/smaps.
class ManyMappings {
public:
    explicit ManyMappings(size_t pages) : size(pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
        base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return;
        const size_t page = size / pages;
        for (size_t i = 1; i < pages; i += 2) ::mprotect(static_cast<char*>(base) + i * page, page, PROT_NONE);
    }
    ~ManyMappings() {
        if (base != MAP_FAILED) ::munmap(base, size);
    }
    ManyMappings(const ManyMappings&) = delete;
    ManyMappings& operator=(const ManyMappings&) = delete;

private:
    size_t size;
    void* base = MAP_FAILED;
};

}  // namespace

// A regular file whose size says nothing of its length: the read itself
// must stop at the cap.
TEST(IniFileWriter, readStopsAtTheCapWhateverTheSizeSays) {
    const ManyMappings mappings(1000);
    const std::string listing = "/proc/self/smaps";
    struct stat status {};
    ASSERT_EQ(::stat(listing.c_str(), &status), 0);
    ASSERT_TRUE(S_ISREG(status.st_mode));
    ASSERT_EQ(status.st_size, 0);
    ASSERT_GT(readFileBytes(listing).value_or("").size(), IniFileWriter::kMaxFileSize);
    std::string text;
    int error = 0;

    const long long before = bytesReadSoFar();
    ASSERT_GE(before, 0) << "no read counters in /proc/self/io";
    EXPECT_EQ(IniFileWriter::read(listing, text, error), IniFileWriter::ReadResult::TooLarge);
    EXPECT_LE(bytesReadSoFar() - before, kMostReadPastTheCap);
    EXPECT_EQ(text, "");
}

// Another process that holds the lock and never lets go must not hold up
// the end of this one for good.
TEST(IniFileWriter, lockHeldByAnotherWriterIsWaitedForOnlyUpToThePatience) {
    constexpr auto kPatience = std::chrono::milliseconds(300);
    TempFolder folder;
    const std::string path = folder.file("Voskmere.ini");
    writeFileBytes(path, kOld);
    // A lock of another open file description conflicts like another process's.
    const int holder = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(applyWithin(path, kPatience + std::chrono::seconds(5), kPatience), IniFileWriter::Result::LockBusy);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, kPatience);
    EXPECT_EQ(readFileBytes(path), kOld);

    ::close(holder);
    EXPECT_EQ(IniFileWriter(path, kPatience).apply("General", {{"STheme", "2"}}), Written);
    EXPECT_EQ(readFileBytes(path), kNew);
}

// Another user's file in this user's folder keeps its write bits for its
// owner, but this user may not write it: replacing it by a rename would
// take it over all the same. The test needs a second user, so it runs the
// writer in a child that gives up root.
TEST(IniFileWriter, fileThatThisUserMayNotWriteIsLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
    constexpr uid_t kNobody = 65534;
    // The test's own temporary folder is private to root; the other user
    // must reach this one.
    const TempFolder shared("/tmp");
    ASSERT_FALSE(shared.path().empty());
    const std::string& top = shared.path();
    ASSERT_EQ(::chmod(top.c_str(), 0711), 0);
    const std::string userFolder = top + "/user";
    ASSERT_EQ(::mkdir(userFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(userFolder.c_str(), kNobody, kNobody), 0);
    const std::string path = userFolder + "/Voskmere.ini";
    writeFileBytes(path, kOld);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        ::_exit(static_cast<int>(IniFileWriter(path).apply("General", {{"STheme", "2"}})));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(IniFileWriter::Result::ReadOnly));
    EXPECT_EQ(readFileBytes(path), kOld);
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, 0u);
}

// This user may replace the file (its folder is theirs) but not read it:
// writing the changes over it would throw away whatever it holds. Run as
// root, where no mode bit keeps a read out, the writer runs as another user
// who owns the file and folder but has taken the file's read bit.
TEST(IniFileWriter, fileThatCannotBeReadIsNotReplaced) {
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    const TempFolder shared("/tmp");
    ASSERT_FALSE(shared.path().empty());
    ASSERT_EQ(::chmod(shared.path().c_str(), 0711), 0);
    const std::string userFolder = shared.file("user");
    ASSERT_EQ(::mkdir(userFolder.c_str(), 0700), 0);
    const std::string path = userFolder + "/Voskmere.ini";
    writeFileBytes(path, kOld);
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    if (root) {
        ASSERT_EQ(::chown(userFolder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(100);
        int readError = 0;
        const auto result = IniFileWriter(path).apply("General", {{"STheme", "2"}}, readError);
        ::_exit(readError == EACCES ? static_cast<int>(result) : 101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(IniFileWriter::Result::Unreadable));
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(readFileBytes(path), kOld);
}
