// Japanese mail text to the engine's Shift_JIS: ISO-2022-JP and EUC-JP,
// as the header decoding, the body decoder and file names use them, and
// ISO-2022-JP converted where it stands in decoded mail (in a std::string,
// or in a span of a line buffer).
#ifndef PELKO_CODEC_JIS_TEXT_H
#define PELKO_CODEC_JIS_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelko {

// Converts a zero-terminated ISO-2022-JP text to Shift_JIS in its own buffer
// (the text never grows).  ESC $ B / ESC $ @ start double-byte text, ESC ( B /
// ESC ( J end it, any other ESC byte is dropped.  In double-byte text a byte
// that forms no pair of 0x21-0x7E bytes goes through on its own.  Null is
// ignored.
void JisToSjisInPlace(char* text);

// The Shift_JIS form of `length` bytes of EUC-JP: a new zero-terminated
// string (length + 1 bytes, released with delete[]) and its length through
// *outLength (may be null).  Half-width katakana (0x8E xx) keep their byte.
// Null (with length 0) when memory runs out.
char* EucToSjis(const char* bytes, int length, int* outLength);

// The Shift_JIS code (lead byte * 256 + trail byte) of the JIS X 0208 pair.
uint16_t JisPairToSjis(int first, int second);

// Converts ISO-2022-JP text in the string to Shift_JIS when it holds ESC.
void JisToSjis(std::string& text);

// Converts the n bytes of ISO-2022-JP text at `text` (a buffer of at least
// n + 1 bytes) in place.  The conversion stops at a zero byte, so the bytes
// after the first zero are moved down unchanged; nothing after the n bytes
// is ever read.  Returns the new length.
size_t JisToSjisSpan(char* text, size_t n);

}  // namespace pelko

#endif
