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
// Engine text (CP932) for `stream`: converted to UTF-8, or with `raw` kept
// as its bytes stand, and on a terminal filtered as ForTerminal does.  Every
// text that may quote a server or a mail (results, error texts) is shown
// through it, on standard output and standard error alike.
std::string EngineTextFor(const std::string& engineText, bool raw, FILE* stream);
// A conversion between UTF-8 and CP932 fed in pieces of any size: a
// character cut by the end of one piece is completed by the next.  Unlike
// Utf8ToSjis and SjisToUtf8 it marks nothing: a byte sequence that does not
// convert ends the conversion, so that no text is lost or altered unseen.
class TextStream {
public:
    enum Direction { kUtf8ToSjis, kSjisToUtf8 };
    explicit TextStream(Direction direction) : direction_(direction) {}
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    // Converts `length` bytes after what earlier calls left over and appends
    // the result to `out` (which keeps its storage between calls).  `last`
    // marks the end of the text, where a cut character is an error too.
    // False at the first sequence that does not convert.
    bool Feed(const char* data, size_t length, std::string& out, bool last);

private:
    // Where the complete characters of `pending_` end.
    size_t WholeCharacters() const;

    Direction direction_;
    std::string pending_;  // a character cut by the end of the last piece, then the new piece
};

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace pelko::cli

#endif
