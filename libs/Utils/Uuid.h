#pragma once

#include <array>
#include <cstdint>
#include <string>

// A fresh random identifier of 36 characters in the grouping 8-4-4-4-12 of a
// UUID string; the main tool's end builds its pipe names from it.
std::string makeUuid();

// The identifier text of 16 drawn values, each 0 to 15: two hexadecimal
// digits per value, value 6 marked with 0x40 and value 8 with 0x80, a "-"
// after values 3, 5, 7 and 9.
std::string uuidFromValues(const std::array<uint32_t, 16>& values);
