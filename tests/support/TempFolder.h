#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace voskmere::test {

// A fresh folder (mode 0700) under $TMPDIR (the test's own, see
// isolated-run.sh) or under `base`, removed with everything in it when the
// object goes.
class TempFolder {
public:
    TempFolder() : TempFolder(defaultBase()) {}
    explicit TempFolder(const std::string& base) {
        std::string pattern = base + "/folder.XXXXXX";
        if (::mkdtemp(pattern.data())) folder = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return folder; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

private:
    static std::string defaultBase() {
        const char* base = std::getenv("TMPDIR");
        return base && *base ? base : "/tmp";
    }

    std::string folder;
};

// The whole file as bytes, or nothing when it cannot be opened.
inline std::optional<std::string> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace voskmere::test
