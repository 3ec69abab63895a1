#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PendingReplacement.h"

// SimpleIni's narrow, case-insensitive document, declared here so that users
// of the store need not see SimpleIni's configuration macros.
template <class SI_CHAR>
struct SI_GenericNoCase;
template <class SI_CHAR>
class SI_ConvertA;
template <class SI_CHAR, class SI_STRLESS, class SI_CONVERTER>
class CSimpleIniTempl;
typedef CSimpleIniTempl<char, SI_GenericNoCase<char>, SI_ConvertA<char>> CSimpleIniA;

template <typename T>
class NoDestructor;

// Settings keys of the display application. References to strings that are
// never destroyed, so that a thread still reading a setting while another
// ends the process never meets a freed key.
extern const std::string& kSettingTheme;              // "STheme"
extern const std::string& kSettingCustomTitle;        // "SCustomTitle"
extern const std::string& kSettingLanguage;           // "SLanguage"
extern const std::string& kSettingLocalEditStoreTimer;// "SLocalEditStoreTimer"
extern const std::string& kSettingCryptStatusChoice;  // "SCryptStatusChoice"
extern const std::string& kSettingGitPath;            // "SGitPath"

// The process-wide INI store, section "General", in localAppDataDir() +
// "/Voskmere.ini". Reads are served from memory. When the process ends and
// this run set a value, the run's own changes are applied to the file as it
// is on disk then (see IniFileWriter); a run that set nothing leaves it.
// A file that is read-only for this process, or whose lock another process
// holds for too long, is left as it is, and the run's changes are lost with
// a log line. Anything at the path that is not a regular file (or a link to
// one) is neither read nor replaced, with a log line each time, and never
// waited on. A file that is too large (IniFileWriter::kMaxFileSize) or that
// cannot be read is not replaced either: the store starts from the defaults
// and says so once, at the load, or at the save when the file turned so
// during the run.
class Settings {
public:
    static Settings& instance();

    std::string getValue(const std::string& key, const std::string& defaultValue) const;
    // 2 when the key was added, 1 when replaced, negative on failure. A key
    // or value that holds a line break (CR or LF) or a NUL would reach the
    // file as lines of their own: it is refused with -1 (SimpleIni's SI_FAIL)
    // and a log line, and the store keeps what it held.
    int setValue(const std::string& key, const std::string& value);

    // Writes this run's changes now, once per process: later calls, and the
    // exit processing, do nothing more. Nothing when the store was never
    // used. exitProcess() calls it; after the return from main the exit
    // processing does.
    static void saveBeforeExit();

    // For the end's watchdog, on its own thread, just before it ends the
    // process while a save may be under way on another: removes the save's
    // temporary file unless it is in place already, and keeps the save from
    // putting it there later. Waits at most `patience` (see
    // PendingReplacement::abandon). Nothing when the store was never used.
    static void abandonSave(std::chrono::milliseconds patience);

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

private:
    friend class NoDestructor<Settings>;

    Settings();
    ~Settings();

    // Registered with atexit on first use, for the return from main.
    static void saveAtExit();
    void load();
    void save();

    const std::string path;
    std::shared_ptr<CSimpleIniA> document;
    // The exit save may run on a pipe reader thread while the GUI thread
    // still reads or writes; this lock keeps the document and the list of
    // changes whole for both.
    mutable std::mutex mutex;
    // This run's successful setValue calls, in order: the save applies them
    // to the file as it is on disk at exit, so that settings saved meanwhile
    // by another process are kept.
    std::vector<std::pair<std::string, std::string>> changes;
    bool saved = false;
    // The save's temporary file; it has a lock of its own, which the
    // watchdog takes while the save holds `mutex`.
    PendingReplacement temporary;
    // The load logged that the file is too large or cannot be read; the save
    // does not say it again.
    bool refusalReported = false;
};

// The folder of the settings file, without a trailing separator:
// $XDG_CONFIG_HOME when set and non-empty, else $HOME/.config, else the
// password database's home folder + "/.config"; empty when none is known.
std::string localAppDataDir();
