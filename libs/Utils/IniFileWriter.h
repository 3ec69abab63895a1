#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class PendingReplacement;

// Brings one INI file up to date with a list of changes to one section.
//
// The file is read as it is on disk at the moment of writing, the changes
// are applied to it in order, and the result replaces the file atomically
// (a temporary file in the same folder, flushed to disk, then renamed over
// it). Whatever else the file holds (other keys and sections, comments, the
// UTF-8 signature) stays. Processes that write the same file take turns on
// an advisory lock on path + ".lock", so two processes that end together
// both keep their changes.
//
// A path that is a symbolic link is written through it: the file it leads
// to is replaced, the link stays. A file that this process may not write
// (no write permission bit at all, or no write access) is left as it is, and
// so is anything that is not a regular file (a FIFO, a device, a folder):
// it is never waited on, read or replaced. Nor is a file larger than
// kMaxFileSize, or one that cannot be read: replacing it would throw away
// what it holds.
//
// The text is written as SimpleIni writes it, with CR LF line ends. The
// folder of the file is created (mode 0700) when missing.
class IniFileWriter {
public:
    using Change = std::pair<std::string, std::string>;  // key, value

    enum class Result {
        Written,
        // The file is read-only for this process; nothing was written.
        ReadOnly,
        // Another process held the lock for longer than the lock patience;
        // nothing was written.
        LockBusy,
        // The path leads to something other than a regular file; nothing was
        // read or written.
        NotRegular,
        // Anything else that left the file as it was: the folder could not
        // be made, a loop of links, or the new file could not be written.
        Failed,
        // The file is larger than kMaxFileSize; nothing was read or written.
        TooLarge,
        // The file exists but reading it failed; nothing was written.
        Unreadable,
    };

    // The settings hold six short keys; the longest value, a folder path,
    // stays under PATH_MAX (4096 bytes), so a real file is a few KiB at
    // most. The cap leaves room for comments and sections added by hand and
    // keeps a huge file at the path from being read into memory.
    static constexpr size_t kMaxFileSize = 64 * 1024;

    // Long enough for another process's whole write, fsync included, on a
    // slow disk; short enough that a process that holds the lock and hangs
    // does not hold up this one's end for good.
    static constexpr std::chrono::milliseconds kLockPatience{2000};

    // `temporary`, when given, keeps track of the temporary file while a
    // replacement is under way, so that another thread can remove it should
    // the process end in between (see PendingReplacement).
    explicit IniFileWriter(std::string path, std::chrono::milliseconds lockPatience = kLockPatience,
                           PendingReplacement* temporary = nullptr);

    // Writes no log lines. `readError` is the errno of the failed read when
    // the result is Unreadable, else 0.
    Result apply(const std::string& section, const std::vector<Change>& changes, int& readError) const;
    Result apply(const std::string& section, const std::vector<Change>& changes) const;

    enum class ReadResult { Read, Missing, NotRegular, TooLarge, Failed };
    // Reads the file at `path` (through symbolic links) whole into `text`.
    // Opening never blocks, and only a descriptor that is a regular file is
    // read, never more than one byte past kMaxFileSize: a FIFO would hold the
    // open or the read for as long as nobody writes to it, and a device such
    // as /dev/zero would never end. `text` holds the file only when the
    // result is Read; `error` is the errno when it is Failed, else 0.
    static ReadResult read(const std::string& path, std::string& text, int& error);

private:
    std::string path;
    std::string folder;
    std::chrono::milliseconds lockPatience;
    PendingReplacement* temporary;
};
