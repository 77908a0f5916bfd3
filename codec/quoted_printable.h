// Quoted-printable encoding of text bodies in a Latin character set.
#ifndef PELKO_CODEC_QUOTED_PRINTABLE_H
#define PELKO_CODEC_QUOTED_PRINTABLE_H

namespace pelko {

// Encodes a zero-terminated text: bytes above 0x7F and '=' become "=XX"
// (upper-case hexadecimal), every other byte stays as it is (CR, tab and
// trailing blanks included), and a soft break "=\r\n" is put in front of the
// byte that would be the 77th of a line (so an encoded line can reach 78
// characters before its break).  LF starts a new line.  Returns a new
// zero-terminated string that the caller releases with delete[]; a null or
// empty text gives an empty string.  Out of memory throws the PCStr exception.
char* EncodeQuotedPrintable(const char* text);

}  // namespace pelko

#endif
