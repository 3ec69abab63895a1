#pragma once

#include <string>

// Reads a stored setting as a decimal int the way the standard string-to-int
// conversion does: leading white space is skipped, an optional sign and the
// decimal digits that follow are taken, and whatever comes after them is
// ignored ("2x" and " 2" give 2). Text without such digits, or a number
// outside the 32-bit signed range, gives `defaultValue`.
int parseSettingNumber(const std::string& text, int defaultValue);

// The value stored under `key` (section "General"), read as above. A missing
// key reads as the decimal text of `defaultValue`.
int numericSetting(const std::string& key, int defaultValue);
