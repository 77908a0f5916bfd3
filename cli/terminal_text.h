// The terminal speaks UTF-8 and the engine CP932 (Shift_JIS): conversions
// between the two for the pelko tool.
#ifndef PELKO_CLI_TERMINAL_TEXT_H
#define PELKO_CLI_TERMINAL_TEXT_H

#include <cstdio>
#include <string>

namespace pelko::cli {

// UTF-8 to CP932; characters without a CP932 form become '?'.
std::string Utf8ToSjis(const std::string& text);
// UTF-8 to CP932 without loss: false, with `problem` naming the first
// character that has no CP932 form (or the first byte that is not UTF-8),
// when the text does not convert whole.
bool Utf8ToSjisStrict(const std::string& text, std::string& out, std::string& problem);
// CP932 to UTF-8; bytes that are not CP932 become U+FFFD.
std::string SjisToUtf8(const std::string& text);
// A path from the command line in the engine's form: the engine names files
// in CP932 and converts them to the file system's UTF-8 itself.  A path that
// CP932 cannot hold exactly is passed as its bytes stand.
std::string PathForEngine(const std::string& utf8);
// Text from a server or a mail, made safe to show on a terminal: control
// characters other than tab, CR and LF (ESC, BEL, the C1 controls, DEL)
// become '?', so that hostile text cannot drive the terminal.  Returns the
// text unchanged when `stream` is not a terminal.
std::string ForTerminal(const std::string& utf8, FILE* stream);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace pelko::cli

#endif
