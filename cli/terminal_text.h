// The terminal speaks UTF-8; the pelko tool runs the engine in its UTF-8
// text mode (UseUtf8Engine), so that every language passes through.  The
// conversions between UTF-8 and CP932 (Shift_JIS) serve the engine's CP932
// text where a caller runs it so, and the checks of text bound for
// ISO-2022-JP.
#ifndef PELKO_CLI_TERMINAL_TEXT_H
#define PELKO_CLI_TERMINAL_TEXT_H

#include <cstdio>
#include <string>

namespace pelko::cli {

// Switches the engine to the UTF-8 text mode for the rest of the run: the
// Engine* conversions below then pass UTF-8 through (checking it).
void UseUtf8Engine();
// For --raw: the engine back in its default mode, whose bytes (CP932, other
// charsets as they came) the command then writes as they are.
void UseRawEngine();

// Text for the engine: UTF-8 as it is in the UTF-8 mode, else CP932 ('?'
// for what CP932 lacks).
std::string EngineFromUtf8(const std::string& text);
// The same without loss: false, with `problem` naming the first byte that
// is not UTF-8 (or, for a CP932 engine, the first character CP932 lacks).
bool EngineFromUtf8Strict(const std::string& text, std::string& out, std::string& problem);
// The engine's text as UTF-8 (U+FFFD for bytes that do not convert).
std::string Utf8FromEngine(const std::string& text);

// UTF-8 to CP932; characters without a CP932 form become '?'.
std::string Utf8ToSjis(const std::string& text);
// UTF-8 to CP932 without loss: false, with `problem` naming the first
// character that has no CP932 form (or the first byte that is not UTF-8),
// when the text does not convert whole.
bool Utf8ToSjisStrict(const std::string& text, std::string& out, std::string& problem);
// CP932 to UTF-8; bytes that are not CP932 become U+FFFD.
std::string SjisToUtf8(const std::string& text);
// A path from the command line in the engine's form: as it is in the UTF-8
// mode; for a CP932 engine, which converts names to the file system's UTF-8
// itself, CP932 when it holds the path exactly, else its bytes as they stand.
std::string PathForEngine(const std::string& utf8);
// Text from a server or a mail, made safe to show on a terminal: control
// characters other than tab, CR and LF (ESC, BEL, the C1 controls, DEL)
// become '?', so that hostile text cannot drive the terminal.  Returns the
// text unchanged when `stream` is not a terminal.
std::string ForTerminal(const std::string& utf8, FILE* stream);
// Engine text for `stream`: converted to UTF-8 (Utf8FromEngine), or with `raw` kept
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
