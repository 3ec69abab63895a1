#include "LocalTime.h"

std::string localTimeString() { return localTimeString(std::time(nullptr)); }

std::string localTimeString(std::time_t when) {
    std::tm local{};
    // localtime_r: log lines are formatted on every thread that logs.
    if (!::localtime_r(&when, &local)) return {};
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}
