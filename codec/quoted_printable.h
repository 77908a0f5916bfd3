// Quoted-printable: encoding of text bodies in a Latin character set, and
// decoding of the body lines of saved mail.
#ifndef PELKO_CODEC_QUOTED_PRINTABLE_H
#define PELKO_CODEC_QUOTED_PRINTABLE_H

#include <cstddef>

namespace pelko {

// Encodes a zero-terminated text: bytes above 0x7F and '=' become "=XX"
// (upper-case hexadecimal), every other byte stays as it is (CR, tab and
// trailing blanks included), and a soft break "=\r\n" is put in front of the
// byte that would be the 77th of a line (so an encoded line can reach 78
// characters before its break).  LF starts a new line.  Returns a new
// zero-terminated string that the caller releases with delete[]; a null or
// empty text gives an empty string.  Out of memory throws the PCStr exception.
char* EncodeQuotedPrintable(const char* text);

// Decodes one quoted-printable line of `length` bytes into `output` (`size`
// bytes, zero-terminated).  A '=' before CR or at the end of the line is a
// soft break that ends the output; a line without one keeps its CR LF.
// Returns the number of bytes written (zero bytes from "=00" included).
int DecodeQuotedPrintableLine(const char* line, size_t length, char* output, size_t size);

}  // namespace pelko

#endif
