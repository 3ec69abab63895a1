/*
 * Draws sixteen random values of 0 to 15 and writes each as two hexadecimal digits, grouped by
 * dashes into 36 characters.
 */
#include "Uuid.h"

#include <absl/strings/str_format.h>

#include <random>

std::string makeUuid() {
    std::random_device device;
    std::mt19937 generator(device());
    std::array<uint32_t, 16> values;
    // The shift by 28 keeps only the top four bits, so each value is 0 to 15.
    for (uint32_t& value : values) value = static_cast<uint32_t>(generator()) >> 28;
    return uuidFromValues(values);
}

std::string uuidFromValues(const std::array<uint32_t, 16>& values) {
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t value = values[i];
        if (i == 6) value += 0x40;
        if (i == 8) value += 0x80;
        absl::StrAppendFormat(&text, "%02x", value);
        if (i == 3 || i == 5 || i == 7 || i == 9) text += '-';
    }
    return text;
}
