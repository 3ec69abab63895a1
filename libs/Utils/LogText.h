#pragma once

#include <string>

#include <absl/strings/string_view.h>

// Text from outside the process (a peer's message, the command line, the
// environment, a file) as a log line may quote it. The result is one line
// that reads the same in any terminal or viewer, and the original bytes can
// be told back from it without doubt:
//   \\        a backslash;
//   \xHH      a control byte (0x00-0x1F, 0x7F), or a byte that is not part
//             of well-formed UTF-8 (0x80-0xFF);
//   \uHHHH    a character that breaks or reorders a line where it is shown:
//             the C1 controls (U+0080-U+009F), the line and paragraph
//             separators (U+2028, U+2029) and the bidirectional marks,
//             embeddings, overrides and isolates (U+061C, U+200E, U+200F,
//             U+202A-U+202E, U+2066-U+2069).
// Everything else, well-formed UTF-8 included, stays as it is. The result
// is always well-formed UTF-8, so the log server can be sent it.
std::string printableForLog(absl::string_view text);
