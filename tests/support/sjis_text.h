// Shift_JIS (CP932) and UTF-8 for the tests: the engine's text and paths are
// CP932, the file system's names and Python's output UTF-8.
#ifndef PELKO_TESTS_SJIS_TEXT_H
#define PELKO_TESTS_SJIS_TEXT_H

#include <string>

namespace pelko::test {

// Converts with glibc's iconv; fails the calling test when `text` does not
// convert.
std::string SjisToUtf8(const std::string& text);
std::string Utf8ToSjis(const std::string& text);
// The bytes written as hexadecimal digits (how the Python tools pass
// Shift_JIS text through a line-based manifest).
std::string FromHex(const std::string& hex);

}  // namespace pelko::test

#endif
