#pragma once

#include <string>

#include <absl/strings/string_view.h>

// A peer's text as a log line may quote it: control bytes (0x00-0x1F, 0x7F)
// as \xHH, so that the text can neither break the line nor forge another
// one. Everything else, backslashes included, stays as it is, so that pipe
// paths and ordinary words read unchanged.
std::string printableForLog(absl::string_view text);
