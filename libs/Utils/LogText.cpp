#include "LogText.h"

#include <cstdint>

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByteEscape(std::string& shown, unsigned char byte) {
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0x0f];
}

void appendCharacterEscape(std::string& shown, char32_t character) {
    shown += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(character >> shift) & 0x0f];
}

// Characters that a viewer acts on instead of showing: a line break that is
// no line feed, or a change of writing direction that makes the rest of the
// line read in another order than it was written.
bool isLayoutControl(char32_t character) {
    return (character >= 0x80 && character <= 0x9f) || character == 0x061c || character == 0x200e ||
           character == 0x200f || character == 0x2028 || character == 0x2029 ||
           (character >= 0x202a && character <= 0x202e) || (character >= 0x2066 && character <= 0x2069);
}

// The length of the well-formed UTF-8 sequence of two or more bytes at the
// front of `text`, and its character; 0 when there is none (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// or a value beyond U+10FFFF).
size_t decodeSequence(absl::string_view text, char32_t& character) {
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length;
    char32_t lowest;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        lowest = 0x80;
        character = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        lowest = 0x800;
        character = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        lowest = 0x10000;
        character = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) return 0;
        character = (character << 6) | (next & 0x3f);
    }
    if (character < lowest || character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff)) return 0;
    return length;
}

}  // namespace

std::string printableForLog(absl::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        if (byte < 0x80) {
            if (byte == '\\') {
                shown += "\\\\";
            } else if (byte < 0x20 || byte == 0x7f) {
                appendByteEscape(shown, byte);
            } else {
                shown += text[0];
            }
            text.remove_prefix(1);
            continue;
        }
        char32_t character = 0;
        const size_t length = decodeSequence(text, character);
        if (length == 0) {
            appendByteEscape(shown, byte);
            text.remove_prefix(1);
        } else {
            if (isLayoutControl(character)) {
                appendCharacterEscape(shown, character);
            } else {
                shown.append(text.data(), length);
            }
            text.remove_prefix(length);
        }
    }
    return shown;
}
