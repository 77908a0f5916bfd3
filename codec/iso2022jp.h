// Shift_JIS (CP932) to ISO-2022-JP (RFC 1468) for outgoing mail.  Half-width
// katakana, which ISO-2022-JP cannot carry, become their full-width JIS X 0208
// forms, a following voiced or semi-voiced mark merged where such a character
// exists.
#ifndef PELKO_CODEC_ISO2022JP_H
#define PELKO_CODEC_ISO2022JP_H

#include <cstdint>

class PCStr;

namespace pelko {

// The JIS X 0208 code (row byte * 256 + cell byte) of the Shift_JIS
// double-byte character code = lead * 256 + trail.
uint16_t SjisToJis(unsigned code);

// Half-width katakana at text[0] (0xA0-0xDF): returns 0 when text[0] is not
// one (out untouched); 2 when text[0] and text[1] (a voiced 0xDE or
// semi-voiced 0xDF mark) combine into one character; 1 otherwise.  The JIS
// X 0208 code goes to *out.  text[1] is read only when text[0] is a kana, so
// a kana before the terminating zero is safe.
int HalfKanaToJis(uint16_t* out, const char* text);

// Appends the ISO-2022-JP form of the zero-terminated Shift_JIS text to out:
// ESC $ B before a run of double-byte characters, ESC ( B after it; bytes
// 0x80 and 0xFD-0xFF become blanks; a lead byte just before the terminating
// zero ends the conversion (nothing is appended for it).  Returns the number
// of double-byte and half-width characters converted (0: no conversion was
// needed and out received the text unchanged).  A null text appends nothing.
int ToIso2022Jp(const char* text, PCStr& out);

}  // namespace pelko

#endif
