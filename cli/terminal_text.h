// The terminal speaks UTF-8 and the engine CP932 (Shift_JIS): conversions
// between the two for the pelko tool.
#ifndef PELKO_CLI_TERMINAL_TEXT_H
#define PELKO_CLI_TERMINAL_TEXT_H

#include <string>

namespace pelko::cli {

// UTF-8 to CP932; characters without a CP932 form become '?'.
std::string Utf8ToSjis(const std::string& text);
// CP932 to UTF-8; bytes that are not CP932 become U+FFFD.
std::string SjisToUtf8(const std::string& text);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace pelko::cli

#endif
