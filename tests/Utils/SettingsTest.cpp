/*
 * Tests the settings store by running the settings-writer program, which takes commands such as
 * get, set, wait, user and exit as arguments and prints one line for each result or log message.
 * Each test then checks that output and the bytes left in Voskmere.ini. SettingsStore points
 * XDG_CONFIG_HOME at a fresh temporary folder before every test, and the parameterized suites
 * reuse that setup. Gate holds a child at its "wait" command, so the test can change the file
 * while the child runs and then let it finish. Across the cases, reads come from what was loaded
 * at start, and the file changes only when the process ends. Whenever the file is odd, too large,
 * unreadable or locked, it is left as it is and a LOG line is printed.
 */
#include "Settings.h"

#include <gtest/gtest.h>

#include "DeviceOrFifo.h"
#include "IniFileWriter.h"
#include "TempFolder.h"
#include "ChildProcess.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using voskmere::test::binPath;
using voskmere::test::makeDeviceOrFifo;
using voskmere::test::readFileBytes;
using voskmere::test::TempFolder;
using voskmere::test::ChildProcess;
using voskmere::test::writeFileBytes;

namespace {

// Holds a process that ran "wait FIFO" until release(): the test keeps the
// only writer of the FIFO open, and the child, which has opened the FIFO
// before it says "waiting", sees its end when the test closes it.
class Gate {
public:
    // The FIFO is made owner-only under the test's temporary folder; the child names it in its
    // "wait" command.
    explicit Gate(std::string path) : fifo(std::move(path)) {
        ::mkfifo(fifo.c_str(), 0600);
        // Opening read-write returns at once on Linux, without waiting for a reader. O_CLOEXEC
        // keeps this write end out of the children started later; a child holding it could never
        // see the FIFO's end.
        fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    }
    // Releasing on destruction lets a child that is still waiting end even when an assertion
    // leaves the test early.
    ~Gate() { release(); }
    const std::string& path() const { return fifo; }
    // Can be called more than once: fd becomes -1, so a second call, or the destructor, closes
    // nothing. Closing the only writer is what gives the waiting child its end of file.
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    std::string fifo;
    int fd = -1;
};

struct WriterRun {
    std::optional<int> exitCode;
    std::string output;
};

// Only for command lists with no "wait": the child runs to its end before its output is collected.
WriterRun runWriter(const std::vector<std::string>& commands) {
    ChildProcess child(binPath("settings-writer"), commands);
    WriterRun run;
    run.exitCode = child.wait();
    run.output = child.output();
    return run;
}

class SettingsStore : public testing::Test {
protected:
    // setenv with overwrite 1 replaces any earlier value, and every child started afterwards
    // inherits it, so each test's writer uses its own folder.
    void SetUp() override { useConfigFolder(config.path()); }
    void useConfigFolder(const std::string& folder) { ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }
    // This is the file the writer is expected to use when XDG_CONFIG_HOME names config's folder.
    std::string settingsFile() const { return config.file("Voskmere.ini"); }

    TempFolder config;
};

// An empty `file` means no settings file is written before the run; `expected` is the value the
// child must print for `key`.
struct ReadCase {
    const char* name;
    std::optional<std::string> file;
    std::string key;
    std::string expected;
};

// Lets gtest name a failing case by its `name` rather than by its bytes.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

class SettingsRead : public SettingsStore, public testing::WithParamInterface<ReadCase> {};

}  // namespace

// Besides the value read, the file must come out byte for byte as it went in. For missingFile,
// c.file is empty, so no file may appear at all.
TEST_P(SettingsRead, readsWhatTheFileHoldsAtStart) {
    const ReadCase& c = GetParam();
    if (c.file) writeFileBytes(settingsFile(), *c.file);

    // "default" is the fallback the child prints when the key is not found.
    WriterRun run = runWriter({"get", c.key, "default"});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "get " + c.key + "=" + c.expected + "\n");
    EXPECT_EQ(readFileBytes(settingsFile()), c.file) << "a run that sets nothing writes nothing";
}

// Section and key names match regardless of case, the last of duplicate keys wins, a UTF-8
// signature and LF line ends are accepted, and an empty value counts as present.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRead,
    testing::Values(ReadCase{"missingFile", std::nullopt, "STheme", "default"},
                    ReadCase{"missingKey", "[General]\r\nSLanguage = 1\r\n", "STheme", "default"},
                    ReadCase{"keyInOtherSection", "[Other]\r\nSTheme = 1\r\n", "STheme", "default"},
                    ReadCase{"emptyValueIsNotTheDefault", "[General]\r\nSTheme =\r\n", "STheme", ""},
                    ReadCase{"keyInLowerCase", "[general]\r\nstheme = 3\r\n", "STheme", "3"},
                    ReadCase{"askedInUpperCase", "[General]\r\nSTheme = 3\r\n", "STHEME", "3"},
                    ReadCase{"keyPresentTwiceReadsTheLast", "[General]\r\nSTheme = 1\r\nSTheme = 2\r\n",
                             "STheme", "2"},
                    ReadCase{"utf8SignatureIsNotPartOfTheFirstLine", "\xEF\xBB\xBF[General]\r\nSTheme = 1\r\n",
                             "STheme", "1"},
                    ReadCase{"lfLineEnds", "[General]\nSTheme = 1\n", "STheme", "1"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The folder is two levels that do not exist yet; the writer must create both.
TEST_F(SettingsStore, missingFolderAndFileAreCreatedAtProcessEnd) {
    const std::string folder = config.file("not/yet");
    useConfigFolder(folder);

    // Traced: with no file, get prints the fallback 0. Each set of a key not yet held prints 2,
    // and the saved file lists the keys in the order they were set.
    WriterRun run = runWriter({"get", "STheme", "0", "set", "STheme", "2", "set", "SLanguage", "1"});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "get STheme=0\nset STheme 2\nset SLanguage 2\n");
    EXPECT_EQ(readFileBytes(folder + "/Voskmere.ini"), "[General]\r\nSTheme = 2\r\nSLanguage = 1\r\n");
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared: the
    // folder must be private to its owner.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// The third set spells the key in lower case. It matches SLanguage, prints 1 because it replaced a
// value, and the file keeps the first spelling and its first place.
TEST_F(SettingsStore, valueSetTwiceIsAddedThenReplacedAndKeepsItsPlace) {
    WriterRun run = runWriter({"set", "SLanguage", "1", "set", "STheme", "1", "set", "slanguage", "0"});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "set SLanguage 2\nset STheme 2\nset slanguage 1\n");
    EXPECT_EQ(readFileBytes(settingsFile()), "[General]\r\nSLanguage = 0\r\nSTheme = 1\r\n");
}

// While the child waits, its own get already returns 2, yet the file still holds the bytes it had
// at start.
TEST_F(SettingsStore, readsComeFromMemoryAndTheFileChangesOnlyAtProcessEnd) {
    const std::string before = "\xEF\xBB\xBF[General]\r\nSTheme = 1\r\n";
    writeFileBytes(settingsFile(), before);
    Gate gate(config.file("gate"));

    ChildProcess child(binPath("settings-writer"),
                      {"set", "STheme", "2", "get", "STheme", "0", "wait", gate.path()});
    ASSERT_TRUE(child.waitForOutput("waiting\n"));
    // "set STheme 1" because STheme was already in the file.
    EXPECT_EQ(child.output(), "set STheme 1\nget STheme=2\nwaiting\n");
    EXPECT_EQ(readFileBytes(settingsFile()), before);

    gate.release();
    EXPECT_EQ(child.wait(), 0);
    // The UTF-8 signature read at start is written back in front of the saved file.
    EXPECT_EQ(readFileBytes(settingsFile()), "\xEF\xBB\xBF[General]\r\nSTheme = 2\r\n");
}

// Several display processes run at once: each must save only what it set,
// on top of what the others saved meanwhile.
TEST_F(SettingsStore, processesThatEndOneAfterAnotherKeepEachOthersSettings) {
    // All three children load this file before any of them ends, so each starts from STheme = 0
    // and SLanguage = 0.
    writeFileBytes(settingsFile(), "[General]\r\nSTheme = 0\r\nSLanguage = 0\r\n");
    Gate gateTheme(config.file("theme")), gateLanguage(config.file("language")), gateReader(config.file("reader"));
    ChildProcess setsTheme(binPath("settings-writer"),
                          {"get", "SLanguage", "-", "set", "STheme", "1", "wait", gateTheme.path()});
    ChildProcess setsLanguage(binPath("settings-writer"),
                             {"get", "STheme", "-", "set", "SLanguage", "1", "wait", gateLanguage.path()});
    ChildProcess onlyReads(binPath("settings-writer"), {"get", "STheme", "-", "wait", gateReader.path()});
    ASSERT_TRUE(setsTheme.waitForOutput("waiting\n"));
    ASSERT_TRUE(setsLanguage.waitForOutput("waiting\n"));
    ASSERT_TRUE(onlyReads.waitForOutput("waiting\n"));

    // The language setter ends first: only its own key changes in the file.
    gateLanguage.release();
    ASSERT_EQ(setsLanguage.wait(), 0);
    EXPECT_EQ(readFileBytes(settingsFile()), "[General]\r\nSTheme = 0\r\nSLanguage = 1\r\n");

    // A process that only read leaves the file as the previous one saved it.
    gateReader.release();
    ASSERT_EQ(onlyReads.wait(), 0);
    EXPECT_EQ(readFileBytes(settingsFile()), "[General]\r\nSTheme = 0\r\nSLanguage = 1\r\n")
        << "a process that set nothing must not write back its old snapshot";

    // The theme setter's snapshot still had SLanguage = 0, but the file keeps SLanguage = 1: only
    // STheme, the key it set, is written over the current contents.
    gateTheme.release();
    ASSERT_EQ(setsTheme.wait(), 0);
    EXPECT_EQ(readFileBytes(settingsFile()), "[General]\r\nSTheme = 1\r\nSLanguage = 1\r\n");
}

namespace {

// A key or value that would reach the file as lines of its own.
struct RefusedCase {
    const char* name;
    std::string key;    // as given to settings-writer, with its escapes
    std::string value;  // the same
    // The LOG text the child must print for the refused set.
    std::string logLine;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

class SettingsRefused : public SettingsStore, public testing::WithParamInterface<RefusedCase> {};

// The value refusal names the key SGitPath; the key refusal names no key.
const std::string kValueRefused = "Settings : setValue SGitPath refused: the value holds a line break or NUL.";
const std::string kKeyRefused = "Settings : setValue refused: the key holds a line break or NUL.";

}  // namespace

// The first set stores SGitPath. The second set must print its LOG line and -1, and leave both the
// stored value and the saved file as the first set made them.
TEST_P(SettingsRefused, lineBreakOrNulIsRefusedAndNeverReachesTheFile) {
    const RefusedCase& c = GetParam();

    WriterRun run = runWriter({"set", "SGitPath", "C:/Git", "set", c.key, c.value, "get", "SGitPath", "-"});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "set SGitPath 2\nLOG " + c.logLine + "\nset " + c.key + " -1\nget SGitPath=C:/Git\n");
    EXPECT_EQ(readFileBytes(settingsFile()), "[General]\r\nSGitPath = C:/Git\r\n");
}

// The doubled backslashes reach settings-writer as escapes. Unrefused, "C:/x\\nSTheme = 3" would
// put a line "STheme = 3" in the file, and the key case would add an [Other] section.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRefused,
    testing::Values(RefusedCase{"lineFeedInValue", "SGitPath", "C:/x\\nSTheme = 3", kValueRefused},
                    RefusedCase{"carriageReturnInValue", "SGitPath", "C:/x\\r[Other]\\rSTheme = 3", kValueRefused},
                    RefusedCase{"crLfAtTheEndOfValue", "SGitPath", "C:/x\\r\\n", kValueRefused},
                    RefusedCase{"nulInValue", "SGitPath", "C:/x\\0STheme = 3", kValueRefused},
                    RefusedCase{"lineFeedInKey", "SGitPath\\n[Other]\\nSTheme", "3", kKeyRefused}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

namespace {

// Writing a new file and renaming it over the old name would give another inode, so comparing
// inodes tells whether the file was replaced or only kept.
ino_t inodeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_ino;
}

}  // namespace

// The settings path comes from the environment: in a log line it must stay
// one line and read back to its bytes, whatever the folder's name holds.
TEST_F(SettingsStore, aPathFromTheEnvironmentIsEscapedInTheLog) {
    const std::string folder = config.file("a\nLOG forged \\x0a \xE2\x80\xAE");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A folder named Voskmere.ini makes the writer log the path at load, which is the line under
    // test.
    ASSERT_EQ(::mkdir((folder + "/Voskmere.ini").c_str(), 0700), 0);
    useConfigFolder(folder);

    WriterRun run = runWriter({"get", "STheme", "-"});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "LOG Settings : " + config.path() +
                              "/a\\x0aLOG forged \\\\x0a \\u202e/Voskmere.ini is not a regular file; it is not "
                              "read.\nget STheme=-\n");
}

// The run's changes are lost then, as with any file that cannot be written,
// but the log says so.
TEST_F(SettingsStore, readOnlyFileIsNotReplacedAndTheLossIsLogged) {
    const std::string before = "[General]\r\nSTheme = 1\r\n";
    writeFileBytes(settingsFile(), before);
    ::chmod(settingsFile().c_str(), 0444);
    // Taken before the run so the test can check afterwards that the file was not swapped for a
    // new one.
    const ino_t inode = inodeOf(settingsFile());

    WriterRun run = runWriter({"set", "STheme", "2"});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "set STheme 1\nLOG Settings : " + settingsFile() +
                              " is read-only; the settings of this run are not saved.\n");
    EXPECT_EQ(readFileBytes(settingsFile()), before);
    // Same inode and same bytes: the file was neither rewritten nor replaced, and below, its
    // read-only mode is kept too.
    EXPECT_EQ(inodeOf(settingsFile()), inode);
    struct stat status {};
    ASSERT_EQ(::stat(settingsFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
}

TEST_F(SettingsStore, symlinkedFileIsWrittenThroughTheLink) {
    const std::string target = config.file("elsewhere.ini");
    writeFileBytes(target, "[General]\r\nSTheme = 1\r\n");
    // The target is relative, so it resolves inside the settings folder.
    std::filesystem::create_symlink("elsewhere.ini", settingsFile());

    WriterRun run = runWriter({"set", "STheme", "2"});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(settingsFile()));
    // The link itself must survive the save, while its target receives the new value.
    EXPECT_EQ(readFileBytes(target), "[General]\r\nSTheme = 2\r\n");
}

// A process that holds the settings lock and hangs must not keep this one
// from ending on "exit": it waits a bounded time, then ends without writing.
TEST_F(SettingsStore, heldLockDelaysTheEndOnlyBrieflyAndTheLossIsLogged) {
    const std::string before = "[General]\r\nSTheme = 1\r\n";
    writeFileBytes(settingsFile(), before);
    // flock locks belong to an open file description, so this one, held by the test process,
    // blocks the child's own lock on the same file.
    const int holder = ::open((settingsFile() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // A patience much longer than the writer's two seconds fails here, in
    // seconds, rather than at the test's own time-out.
    constexpr auto kLongest = std::chrono::seconds(7);
    const auto started = std::chrono::steady_clock::now();
    // "exit-process" ends the child while the lock is still held.
    ChildProcess child(binPath("settings-writer"), {"set", "STheme", "2", "exit-process"});
    ASSERT_EQ(child.wait(kLongest), 0) << child.output();
    const auto waited = std::chrono::steady_clock::now() - started;
    // Waited at least the writer's two seconds, but less than kLongest.
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, kLongest);
    EXPECT_EQ(child.output(), "set STheme 1\nLOG Settings : " + settingsFile() +
                                  ".lock is held by another process; the settings of this run are not saved.\n");
    EXPECT_EQ(readFileBytes(settingsFile()), before);
    ::close(holder);
}

namespace {

// What may stand at the settings path instead of a regular file. Each would
// hold the process for good if it were opened or read as a file: a FIFO
// blocks the open until someone writes, a device like /dev/zero never ends.
struct OddFileCase {
    const char* name;
    // Builds the node at the given path; the path of a temporary node the link points to is
    // derived from it.
    std::function<void(const std::string& path)> make;
    // The kind of node that must still stand at the path afterwards.
    std::filesystem::file_type kind;
};

std::ostream& operator<<(std::ostream& out, const OddFileCase& c) { return out << c.name; }

// notRead is the line printed at load, notSaved the one printed at save; a case shows both when
// the node is there from the start.
class SettingsOddFile : public SettingsStore, public testing::WithParamInterface<OddFileCase> {
protected:
    std::string notRead() const { return "LOG Settings : " + settingsFile() + " is not a regular file; it is not read.\n"; }
    std::string notSaved() const {
        return "LOG Settings : " + settingsFile() + " is not a regular file; the settings of this run are not saved.\n";
    }
    void expectLeftAsItWas() const {
        // symlink_status does not follow links, so a link case checks that the link itself is
        // still there, not what it points to.
        EXPECT_EQ(std::filesystem::symlink_status(settingsFile()).type(), GetParam().kind);
    }
};

// Bounded: a process that hangs fails the test in seconds.
constexpr std::chrono::seconds kOddFilePatience(10);

}  // namespace

// The child gets kOddFilePatience to end; a FIFO or endless device opened as a file would hold it
// past that.
TEST_P(SettingsOddFile, presentAtStartIsNeitherReadNorReplaced) {
    GetParam().make(settingsFile());

    ChildProcess child(binPath("settings-writer"), {"get", "STheme", "0", "set", "STheme", "2"});

    // The output is printed when the wait fails, to show how far the child got.
    ASSERT_EQ(child.wait(kOddFilePatience), 0) << child.output();
    EXPECT_EQ(child.output(), notRead() + "get STheme=0\nset STheme 2\n" + notSaved());
    expectLeftAsItWas();
}

// The file is regular at start, so the load reads STheme = 1. The odd node takes its place only
// while the child waits.
TEST_P(SettingsOddFile, appearingDuringTheRunIsNotReplaced) {
    writeFileBytes(settingsFile(), "[General]\r\nSTheme = 1\r\n");
    Gate gate(config.file("gate"));
    ChildProcess child(binPath("settings-writer"), {"get", "STheme", "0", "set", "STheme", "2", "wait", gate.path()});
    ASSERT_TRUE(child.waitForOutput("waiting\n"));

    std::filesystem::remove(settingsFile());
    GetParam().make(settingsFile());
    gate.release();

    ASSERT_EQ(child.wait(kOddFilePatience), 0) << child.output();
    // Only the save's line follows: the load had nothing to report.
    EXPECT_EQ(child.output(), "get STheme=1\nset STheme 1\nwaiting\n" + notSaved());
    expectLeftAsItWas();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsOddFile,
    testing::Values(
        OddFileCase{"fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
                    std::filesystem::file_type::fifo},
        OddFileCase{"linkToAFifo",
                    [](const std::string& path) {
                        ::mkfifo((path + ".fifo").c_str(), 0600);
                        std::filesystem::create_symlink(path + ".fifo", path);
                    },
                    std::filesystem::file_type::symlink},
        OddFileCase{"linkToADeviceOrFifo",
                    [](const std::string& path) {
                        // makeDeviceOrFifo reports the kind of node it made, and none when it made
                        // none.
                        ASSERT_NE(makeDeviceOrFifo(path + ".node"), std::filesystem::file_type::none);
                        std::filesystem::create_symlink(path + ".node", path);
                    },
                    std::filesystem::file_type::symlink},
        OddFileCase{"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
                    std::filesystem::file_type::directory}),
    [](const testing::TestParamInfo<OddFileCase>& info) { return std::string(info.param.name); });

namespace {

constexpr char kHead[] = "[General]\r\nSTheme = 1\r\n";
// Taken from the writer's own limit, so these tests follow it if it changes.
constexpr off_t kCap = static_cast<off_t>(IniFileWriter::kMaxFileSize);

// kHead, then zero bytes up to `size`: a hole, cheap at any size.
void makeSparseFile(const std::string& path, off_t size) {
    // truncate extends the file with zero bytes after kHead without writing them.
    writeFileBytes(path, kHead);
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// Size and inode together show that a file was neither rewritten nor replaced.
struct FileState {
    off_t size;
    ino_t inode;
    bool operator==(const FileState& other) const { return size == other.size && inode == other.inode; }
};

FileState stateOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return {status.st_size, status.st_ino};
}

// Both size messages share this start; only the consequence after the semicolon differs between
// load and save.
std::string tooLarge(const std::string& path, const std::string& consequence) {
    return "LOG Settings : " + path + " is larger than " + std::to_string(kCap) + " bytes; " + consequence + "\n";
}

}  // namespace

// A file one byte over the cap is refused whole: one line says so at the
// start, and the save leaves the file as it is without a second line.
TEST_F(SettingsStore, fileOverTheSizeCapIsNeitherReadNorReplaced) {
    // kCap + 1 is the smallest size over the cap.
    makeSparseFile(settingsFile(), kCap + 1);
    const FileState before = stateOf(settingsFile());

    WriterRun run = runWriter({"get", "STheme", "0", "set", "STheme", "2"});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
              tooLarge(settingsFile(), "it is neither read nor replaced.") + "get STheme=0\nset STheme 2\n");
    EXPECT_TRUE(stateOf(settingsFile()) == before);
}

TEST_F(SettingsStore, fileAtTheSizeCapIsReadAndReplaced) {
    // Exactly kCap bytes is still accepted, which pins the comparison to "larger than".
    makeSparseFile(settingsFile(), kCap);

    WriterRun run = runWriter({"get", "STheme", "0", "set", "STheme", "2"});

    EXPECT_EQ(run.exitCode, 0);
    // The get finds STheme = 1 in kHead even though zero bytes fill the rest of the file.
    EXPECT_EQ(run.output, "get STheme=1\nset STheme 1\n");
    // The zero bytes after kHead are not carried into the saved file.
    EXPECT_EQ(readFileBytes(settingsFile()), "[General]\r\nSTheme = 2\r\n");
}

TEST_F(SettingsStore, fileGrownOverTheSizeCapDuringTheRunIsNotReplaced) {
    writeFileBytes(settingsFile(), kHead);
    Gate gate(config.file("gate"));
    ChildProcess child(binPath("settings-writer"), {"set", "STheme", "2", "wait", gate.path()});
    ASSERT_TRUE(child.waitForOutput("waiting\n"));
    // The file passes the cap while the child waits, after it has loaded the small file.
    makeSparseFile(settingsFile(), kCap + 1);
    const FileState before = stateOf(settingsFile());
    gate.release();

    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(child.output(),
              "set STheme 1\nwaiting\n" + tooLarge(settingsFile(), "the settings of this run are not saved."));
    EXPECT_TRUE(stateOf(settingsFile()) == before);
}

namespace {

// A settings file that exists but cannot be read, whoever runs the test:
// mode bits keep nothing from root, so these fail on the way to the file.
struct UnreadableCase {
    const char* name;
    // Makes the settings folder; returns the settings file's path in it.
    std::function<std::string(const TempFolder& config)> make;
    std::string error;
};

std::ostream& operator<<(std::ostream& out, const UnreadableCase& c) { return out << c.name; }

class SettingsUnreadable : public SettingsStore, public testing::WithParamInterface<UnreadableCase> {};

}  // namespace

// The store starts from the defaults as with no file, but says why; the save
// does not write over what it could not read, and says nothing more.
TEST_P(SettingsUnreadable, loadThatFailsIsLoggedAndTheFileIsNotReplaced) {
    const UnreadableCase& c = GetParam();
    const std::string folder = config.file("settings");
    // Either case makes config's "settings" entry, which then becomes XDG_CONFIG_HOME.
    const std::string path = c.make(config);
    useConfigFolder(folder);
    const FileState before = stateOf(path);

    WriterRun run = runWriter({"get", "STheme", "0", "set", "STheme", "2"});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "LOG Settings : " + path + " cannot be read (" + c.error +
                              "); the settings start from their defaults, and the file is not replaced while it "
                              "cannot be read.\nget STheme=0\nset STheme 2\n");
    // lstat state, so in the loop case it is the link itself that must stay unchanged.
    EXPECT_TRUE(stateOf(path) == before);
}

// The error texts are the system's messages: a link to itself loops, and a regular file cannot
// hold Voskmere.ini.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsUnreadable,
    testing::Values(UnreadableCase{"loopOfLinks",
                                   [](const TempFolder& config) {
                                       const std::string folder = config.file("settings");
                                       std::filesystem::create_directory(folder);
                                       std::filesystem::create_symlink("Voskmere.ini", folder + "/Voskmere.ini");
                                       return folder + "/Voskmere.ini";
                                   },
                                   "Too many levels of symbolic links"},
                    UnreadableCase{"folderIsAFile",
                                   [](const TempFolder& config) {
                                       writeFileBytes(config.file("settings"), kHead);
                                       return config.file("settings") + "/Voskmere.ini";
                                   },
                                   "Not a directory"}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

namespace {

// The settings of a user who may replace the file (the folder is theirs)
// but not read it. Mode bits keep nothing from root, so under root the
// writer runs as another user, who owns the folder and the file, in a
// folder that user can reach.
class SettingsUserCannotRead : public SettingsStore {
protected:
    // The uid the writer runs as, and the owner given away to, when the test runs as root.
    static constexpr uid_t kNobody = 65534;

    // shared gets mode 0711 so the other user can pass through it without listing it. The config
    // folder inside it is 0700 and is given to that user, who can then replace the file.
    void SetUp() override {
        SettingsStore::SetUp();
        ASSERT_FALSE(shared.path().empty());
        ASSERT_EQ(::chmod(shared.path().c_str(), 0711), 0);
        ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
        giveAway(folder());
        // Overrides the base SetUp's choice, so the writer uses the folder inside shared.
        useConfigFolder(folder());
        writeFileBytes(file(), kHead);
        giveAway(file());
    }
    std::string folder() const { return shared.file("config"); }
    std::string file() const { return folder() + "/Voskmere.ini"; }
    // Does nothing unless the test runs as root: for another user, the test's own files already
    // belong to that user.
    void giveAway(const std::string& path) const {
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        }
    }
    // Under root, prepends "user <uid>" so the writer switches to that user before any other
    // command.
    std::vector<std::string> asThatUser(std::vector<std::string> commands) const {
        if (root) commands.insert(commands.begin(), {"user", std::to_string(kNobody)});
        return commands;
    }
    std::string cannotBeRead(const std::string& consequence) const {
        return "LOG Settings : " + file() + " cannot be read (Permission denied); " + consequence + "\n";
    }

    // Declared before `shared`, so it is set first; the effective uid decides, since that is the
    // one checked on access.
    const bool root = ::geteuid() == 0;
    const TempFolder shared{"/tmp"};
};

}  // namespace

TEST_F(SettingsUserCannotRead, fromTheStartItIsReportedOnceAndNotReplaced) {
    // Write-only for its owner: the file can be replaced but not read.
    ASSERT_EQ(::chmod(file().c_str(), 0200), 0);

    WriterRun run = runWriter(asThatUser({"get", "STheme", "0", "set", "STheme", "2"}));

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, cannotBeRead("the settings start from their defaults, and the file is not replaced while "
                                       "it cannot be read.") +
                              "get STheme=0\nset STheme 2\n");
    ::chmod(file().c_str(), 0600);
    EXPECT_EQ(readFileBytes(file()), kHead);
}

TEST_F(SettingsUserCannotRead, turnedSoDuringTheRunItIsReportedAndNotReplaced) {
    Gate gate(shared.file("gate"));
    giveAway(gate.path());
    ChildProcess child(binPath("settings-writer"), asThatUser({"set", "STheme", "2", "wait", gate.path()}));
    ASSERT_TRUE(child.waitForOutput("waiting\n"));
    // The file turns unreadable after the child loaded it, so only the save hits the error.
    ASSERT_EQ(::chmod(file().c_str(), 0200), 0);
    gate.release();

    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(child.output(), "set STheme 1\nwaiting\n" + cannotBeRead("the settings of this run are not saved."));
    ::chmod(file().c_str(), 0600);
    EXPECT_EQ(readFileBytes(file()), kHead);
}

namespace {

// "[General]", "STheme = 1", then at most one line "SCustomTitle = <number>".
bool isWholeFile(const std::string& file) {
    // The head must start the file. The rest is either empty or exactly one SCustomTitle line.
    const std::string head = "[General]\r\nSTheme = 1\r\n";
    const std::string key = "SCustomTitle = ";
    if (file.rfind(head, 0) != 0) return false;
    const std::string rest = file.substr(head.size());
    if (rest.empty()) return true;
    if (rest.rfind(key, 0) != 0) return false;
    // Rebuilding the line from the parsed number rejects any torn line. "SCustomTitle = 12\r\n"
    // parses to 12 and rebuilds equal, while "SCustomTitle = 1" with no CRLF, or stray bytes after
    // it, does not.
    const unsigned long number = std::strtoul(rest.c_str() + key.size(), nullptr, 10);
    return rest == key + std::to_string(number) + "\r\n";
}

}  // namespace

// "exit" ends the process on a reader thread while the GUI thread may be in
// the middle of a read or a write: the save must neither crash nor tear the
// file.
TEST_F(SettingsStore, fileIsWholeWhenTheProcessEndsWhileAnotherThreadUsesTheStore) {
    // Twenty-five rounds, since the race may not show in one. Each round removes the file first,
    // so a file left by an earlier round cannot pass for this one's.
    for (int round = 0; round < 25; ++round) {
        std::filesystem::remove(settingsFile());
        WriterRun run = runWriter({"set", "STheme", "1", "exit-racing"});
        ASSERT_EQ(run.exitCode, 0) << "round " << round;
        // A missing file reads as "<no file>", which isWholeFile rejects, so a save that wrote
        // nothing also fails.
        const std::string file = readFileBytes(settingsFile()).value_or("<no file>");
        ASSERT_TRUE(isWholeFile(file)) << "round " << round << ": " << file;
    }
}

namespace {

struct FolderCase {
    const char* name;
    const char* xdgConfigHome;  // nullptr: not set
    const char* home;           // nullptr: not set
    // "<passwd>" is resolved in the test body, where the fixture's expected value is built from
    // passwordHome().
    std::string expected;       // "<passwd>" stands for the password database's home
};

std::ostream& operator<<(std::ostream& out, const FolderCase& c) { return out << c.name; }

// Not based on SettingsStore: the variables are set in the test process itself, so both are saved
// in SetUp and put back in TearDown for the tests that follow.
class SettingsFolder : public testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override {
        saved[0] = save("XDG_CONFIG_HOME");
        saved[1] = save("HOME");
    }
    void TearDown() override {
        restore("XDG_CONFIG_HOME", saved[0]);
        restore("HOME", saved[1]);
    }
    // A null value unsets the variable, which is not the same as setting it empty.
    static void set(const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    // nullopt marks a variable that was unset, so restore unsets it again rather than setting it
    // empty.
    static std::optional<std::string> save(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        set(name, value ? value->c_str() : nullptr);
    }
    std::optional<std::string> saved[2];
};

// Empty when the password database has no entry for the user, or the entry has no home.
std::string passwordHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

}  // namespace

// localAppDataDir runs in this process and reads the variables just set.
TEST_P(SettingsFolder, localAppDataDirFollowsTheEnvironment) {
    const FolderCase& c = GetParam();
    set("XDG_CONFIG_HOME", c.xdgConfigHome);
    set("HOME", c.home);
    std::string expected = c.expected;
    if (expected == "<passwd>") {
        const std::string home = passwordHome();
        // Traced: a home of "/home/u" gives "/home/u/.config", a home of "/" gives "/.config", and
        // no home gives "".
        expected = home.empty() ? "" : (home == "/" ? "" : home) + "/.config";
    }

    EXPECT_EQ(localAppDataDir(), expected);
}

// A trailing slash is dropped, an empty XDG_CONFIG_HOME counts as unset, and a home of "/" gives
// "/.config" rather than "//.config".
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFolder,
    testing::Values(FolderCase{"xdgConfigHome", "/x/config", "/home/u", "/x/config"},
                    FolderCase{"xdgConfigHomeWithTrailingSlash", "/x/config/", "/home/u", "/x/config"},
                    FolderCase{"emptyXdgConfigHome", "", "/home/u", "/home/u/.config"},
                    FolderCase{"noXdgConfigHome", nullptr, "/home/u/", "/home/u/.config"},
                    FolderCase{"rootHome", nullptr, "/", "/.config"},
                    FolderCase{"neitherVariable", nullptr, nullptr, "<passwd>"},
                    FolderCase{"bothEmpty", "", "", "<passwd>"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });
