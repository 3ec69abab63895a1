#pragma once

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
// The text is written as SimpleIni writes it, with CR LF line ends. The
// folder of the file is created (mode 0700) when missing.
class IniFileWriter {
public:
    using Change = std::pair<std::string, std::string>;  // key, value

    explicit IniFileWriter(std::string path);

    // False when the file was left as it was: the folder or the lock could
    // not be had, the file exists but cannot be read, or the new file
    // could not be written. Writes no log lines.
    bool apply(const std::string& section, const std::vector<Change>& changes) const;

private:
    bool replaceFile(const std::string& text) const;

    std::string path;
    std::string folder;
};
