#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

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
// it is never waited on, read or replaced.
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
        // be made, the file exists but cannot be read, or the new file could
        // not be written.
        Failed,
    };

    // Long enough for another process's whole write, fsync included, on a
    // slow disk; short enough that a process that holds the lock and hangs
    // does not hold up this one's end for good.
    static constexpr std::chrono::milliseconds kLockPatience{2000};

    explicit IniFileWriter(std::string path, std::chrono::milliseconds lockPatience = kLockPatience);

    // Writes no log lines.
    Result apply(const std::string& section, const std::vector<Change>& changes) const;

    enum class ReadResult { Read, Missing, NotRegular, Failed };
    // Reads the file at `path` (through symbolic links) whole into `text`.
    // Opening never blocks, and only a descriptor that is a regular file is
    // read: a FIFO would hold the open or the read for as long as nobody
    // writes to it, and a device such as /dev/zero would never end. `text`
    // holds the file only when the result is Read.
    static ReadResult read(const std::string& path, std::string& text);

private:
    std::string path;
    std::string folder;
    std::chrono::milliseconds lockPatience;
};
