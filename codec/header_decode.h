// Text arriving in mail to the engine's Shift_JIS: RFC 2047 encoded words in
// header text, ISO-2022-JP and EUC-JP to Shift_JIS.
#ifndef PELKO_CODEC_HEADER_DECODE_H
#define PELKO_CODEC_HEADER_DECODE_H

#include <cstdint>

namespace pelko {

// Replaces the encoded words of a zero-terminated header text by their
// decoded bytes ("=?ISO-2022-JP?B?" and "=?euc-jp?B?" words converted to
// Shift_JIS, other charsets passed through as bytes; B and Q encodings) and
// converts raw ISO-2022-JP text to Shift_JIS.  Blanks and folds between two
// encoded words are dropped; any other white space, that between an encoded
// word and plain text included, stays, as do malformed words.  One encoded
// word yields at most 511 bytes.  That is the default text mode; in the CP932
// and UTF-8 modes of the entry running (codec/text_mode.h) the text is
// decoded by DecodeHeaderWords (codec/header_words.h) into the mode's text.
// Returns a new string that the caller
// releases with delete[], or null for a null or empty text.
char* DecodeHeaderText(const char* text);

// True when a header line that begins with `first` continues the field
// before it: a blank or control byte (a fold), or an 8-bit byte (raw text
// folded without a blank).  Unfolding joins such a line to the field as it
// stands, its leading blanks included, and takes out only the line break,
// so that the words on either side of a fold stay apart.
inline bool ContinuesField(unsigned char first) { return (first >= 1 && first <= 32) || first >= 128; }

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

}  // namespace pelko

#endif
