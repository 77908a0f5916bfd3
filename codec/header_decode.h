// Header text arriving in mail to the engine's text: RFC 2047 encoded words
// and raw ISO-2022-JP decoded, and the unfolding rule of header lines.
#ifndef PELKO_CODEC_HEADER_DECODE_H
#define PELKO_CODEC_HEADER_DECODE_H

// The conversions to Shift_JIS that the decoding applies (codec/jis_text.h)
// come with this header, for callers that convert the text around a header
// the same way.
#include "codec/jis_text.h"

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

}  // namespace pelko

#endif
