#pragma once

#include <string>

// Settings keys of the display application.
extern const std::string kSettingTheme;              // "STheme"
extern const std::string kSettingCustomTitle;        // "SCustomTitle"
extern const std::string kSettingLanguage;           // "SLanguage"
extern const std::string kSettingLocalEditStoreTimer;// "SLocalEditStoreTimer"
extern const std::string kSettingCryptStatusChoice;  // "SCryptStatusChoice"
extern const std::string kSettingGitPath;            // "SGitPath"

// The process-wide INI store, section "General". Reads are served from
// memory; the file is written when the process ends.
class Settings {
public:
    static Settings& instance();

    std::string getValue(const std::string& key, const std::string& defaultValue) const;
    // 2 when the key was added, 1 when replaced, negative on failure.
    int setValue(const std::string& key, const std::string& value);

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

private:
    Settings();
    ~Settings();
};

// The folder of the settings file, without a trailing separator.
std::string localAppDataDir();
