// Header text to the text of the CP932 and UTF-8 modes: RFC 2047 encoded
// words in any charset and either encoding, adjacent words of one charset
// joined before conversion (so that a character split across two words
// comes out whole), raw 8-bit UTF-8 (RFC 6532), raw ISO-2022-JP and raw
// Shift_JIS.  The default mode's decoding is DecodeHeaderText
// (codec/header_decode.h), which calls this one in the other modes.
#ifndef PELKO_CODEC_HEADER_WORDS_H
#define PELKO_CODEC_HEADER_WORDS_H

#include <string>
#include <string_view>

#include "codec/text_mode.h"

namespace pelko {

// What the decoded text is made of.
enum class HeaderTarget {
    Utf8,       // UTF-8
    Cp932,      // CP932, U+3013 for what it lacks
    Cp932Name,  // a file name in the default mode: CP932, '_' for what it lacks;
                // raw text keeps its bytes as the default mode does
};

HeaderTarget HeaderTargetOf(TextMode mode);

// The decoded text; blanks and folds between two encoded words go, other
// white space stays, malformed words stay as written.
std::string DecodeHeaderWords(std::string_view text, HeaderTarget target);

// Text of `label` (an encoded word's or an RFC 2231 value's charset) in
// the target's text.
std::string CharsetTextFor(std::string_view bytes, std::string_view label, HeaderTarget target);

}  // namespace pelko

#endif
