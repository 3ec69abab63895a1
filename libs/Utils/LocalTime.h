#pragma once

#include <ctime>
#include <string>

// The current local time to the second, "%Y-%m-%d %H:%M:%S".
std::string localTimeString();
// The same for a given moment.
std::string localTimeString(std::time_t when);
