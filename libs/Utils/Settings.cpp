#include "Settings.h"

// Same SimpleIni settings as IniFileWriter.cpp (see there).
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "IniFileWriter.h"
#include "LogText.h"
#include "NoDestructor.h"

#include <glog/logging.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <pwd.h>
#include <unistd.h>

namespace {

const char kSection[] = "General";
const char kFileName[] = "Voskmere.ini";

const NoDestructor<std::string> themeKey("STheme");
const NoDestructor<std::string> customTitleKey("SCustomTitle");
const NoDestructor<std::string> languageKey("SLanguage");
const NoDestructor<std::string> localEditStoreTimerKey("SLocalEditStoreTimer");
const NoDestructor<std::string> cryptStatusChoiceKey("SCryptStatusChoice");
const NoDestructor<std::string> gitPathKey("SGitPath");

// Set once the store is built: the save before an exit must not build it.
std::atomic<Settings*> builtStore{nullptr};

// SimpleIni writes every key and value on one line and reads CR and LF as
// line ends; a NUL would cut the text short at the C string boundary.
bool holdsLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string withoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string join(const std::string& folder, const std::string& name) {
    std::string base = withoutTrailingSlashes(folder);
    return (base == "/" ? std::string() : base) + "/" + name;
}

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The home folder that the password database gives for this user, or empty.
std::string passwordHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
        return {};
    }
    return found->pw_dir;
}

std::string errorText(int error) { return std::system_category().message(error); }

// Without any known folder the file lives in the current folder at the
// store's first use, fixed then so that a later change of folder does not
// move it.
std::string settingsFilePath() {
    std::string folder = localAppDataDir();
    if (folder.empty()) {
        char current[4096];
        folder = ::getcwd(current, sizeof current) ? current : ".";
    }
    return join(folder, kFileName);
}

}  // namespace

const std::string& kSettingTheme = *themeKey;
const std::string& kSettingCustomTitle = *customTitleKey;
const std::string& kSettingLanguage = *languageKey;
const std::string& kSettingLocalEditStoreTimer = *localEditStoreTimerKey;
const std::string& kSettingCryptStatusChoice = *cryptStatusChoiceKey;
const std::string& kSettingGitPath = *gitPathKey;

std::string localAppDataDir() {
    if (const char* config = nonEmptyEnv("XDG_CONFIG_HOME")) return withoutTrailingSlashes(config);
    if (const char* home = nonEmptyEnv("HOME")) return join(home, ".config");
    std::string home = passwordHome();
    return home.empty() ? std::string() : join(home, ".config");
}

Settings& Settings::instance() {
    // Never destroyed: the exit save and any thread that still reads the
    // store while the process ends always meet a live object.
    static NoDestructor<Settings> store;
    return *store;
}

Settings::Settings()
    : path(settingsFilePath()), document(std::make_shared<CSimpleIniA>(false, false, false)) {
    load();
    std::atexit(&Settings::saveAtExit);
    builtStore.store(this);
}

Settings::~Settings() = default;

void Settings::load() {
    // A missing or empty file leaves the document empty, and so does one
    // that is refused: the settings then start from their defaults.
    std::string text;
    int error = 0;
    switch (IniFileWriter::read(path, text, error)) {
    case IniFileWriter::ReadResult::Read:
        document->LoadData(text.data(), text.size());
        break;
    case IniFileWriter::ReadResult::NotRegular:
        LOG(WARNING) << "Settings : " << printableForLog(path) << " is not a regular file; it is not read.";
        break;
    case IniFileWriter::ReadResult::TooLarge:
        LOG(WARNING) << "Settings : " << printableForLog(path) << " is larger than " << IniFileWriter::kMaxFileSize
                     << " bytes; it is neither read nor replaced.";
        refusalReported = true;
        break;
    case IniFileWriter::ReadResult::Failed:
        LOG(WARNING) << "Settings : " << printableForLog(path) << " cannot be read (" << errorText(error)
                     << "); the settings start from their defaults, and the file is not replaced while it "
                     << "cannot be read.";
        refusalReported = true;
        break;
    case IniFileWriter::ReadResult::Missing:
        break;
    }
}

std::string Settings::getValue(const std::string& key, const std::string& defaultValue) const {
    std::lock_guard<std::mutex> lock(mutex);
    const char* value = document->GetValue(kSection, key.c_str(), nullptr);
    return value ? std::string(value) : defaultValue;
}

int Settings::setValue(const std::string& key, const std::string& value) {
    if (holdsLineBreakOrNul(key)) {
        LOG(WARNING) << "Settings : setValue refused: the key holds a line break or NUL.";
        return SI_FAIL;
    }
    if (holdsLineBreakOrNul(value)) {
        LOG(WARNING) << "Settings : setValue " << printableForLog(key)
                     << " refused: the value holds a line break or NUL.";
        return SI_FAIL;
    }
    std::lock_guard<std::mutex> lock(mutex);
    int result = document->SetValue(kSection, key.c_str(), value.c_str(), nullptr, false);
    if (result >= 0) changes.emplace_back(key, value);
    return result;
}

void Settings::saveAtExit() { saveBeforeExit(); }

void Settings::saveBeforeExit() {
    if (Settings* store = builtStore.load()) store->save();
}

void Settings::abandonSave(std::chrono::milliseconds patience) {
    if (Settings* store = builtStore.load()) store->temporary.abandon(patience);
}

void Settings::save() {
    std::lock_guard<std::mutex> lock(mutex);
    // Once only, also when two threads end the process at the same time;
    // a run that set nothing leaves the file to the other processes.
    if (saved || changes.empty()) return;
    saved = true;
    int readError = 0;
    switch (IniFileWriter(path, IniFileWriter::kLockPatience, &temporary).apply(kSection, changes, readError)) {
    case IniFileWriter::Result::ReadOnly:
        LOG(WARNING) << "Settings : " << printableForLog(path)
                     << " is read-only; the settings of this run are not saved.";
        break;
    case IniFileWriter::Result::NotRegular:
        LOG(WARNING) << "Settings : " << printableForLog(path)
                     << " is not a regular file; the settings of this run are not saved.";
        break;
    case IniFileWriter::Result::LockBusy:
        LOG(WARNING) << "Settings : " << printableForLog(path)
                     << ".lock is held by another process; the settings of this run are not saved.";
        break;
    // When the load has said that the file is not replaced, once is enough.
    case IniFileWriter::Result::TooLarge:
        if (refusalReported) break;
        LOG(WARNING) << "Settings : " << printableForLog(path) << " is larger than " << IniFileWriter::kMaxFileSize
                     << " bytes; the settings of this run are not saved.";
        break;
    case IniFileWriter::Result::Unreadable:
        if (refusalReported) break;
        LOG(WARNING) << "Settings : " << printableForLog(path) << " cannot be read (" << errorText(readError)
                     << "); the settings of this run are not saved.";
        break;
    case IniFileWriter::Result::Written:
    case IniFileWriter::Result::Failed:
        // A failed save is not reported otherwise: the changes are lost.
        break;
    }
}
