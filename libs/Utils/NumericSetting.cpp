#include "NumericSetting.h"

#include <cstdint>
#include <limits>

#include "Settings.h"

namespace {

// The "C" locale's white space, independent of whatever locale is current.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int parseSettingNumber(const std::string& text, int defaultValue) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size() || !isDigit(text[i])) return defaultValue;

    // The magnitude may reach 2^31 for the smallest int; anything above that
    // is out of range however many digits follow.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kLimit) return defaultValue;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max()) return defaultValue;
    return static_cast<int>(value);
}

int numericSetting(const std::string& key, int defaultValue) {
    return parseSettingNumber(Settings::instance().getValue(key, std::to_string(defaultValue)), defaultValue);
}
