// File names made from the unique identifiers that a POP3 server gives its
// messages.  The digits, '.', 'a'-'z' and 'A'-'Z' except 'X' stand for
// themselves; every other byte ('X' included) becomes 'X' and its value in
// two upper-case hexadecimal digits, so "a/b" is "aX2Fb".  No encoded name
// holds a '/', and the identifiers "." and ".." are written wholly in the
// hexadecimal form, so a name can only ever denote a file inside its folder.
#ifndef PELKO_POP3_POP3_IDENTIFIER_NAME_H
#define PELKO_POP3_POP3_IDENTIFIER_NAME_H

#include <cstddef>

namespace pelko::pop3 {

// Writes folder + encoded identifier into `out` (`size` bytes, terminated).
// False, with `out` empty, when the identifier is empty or the name does
// not fit.
bool MakeIdentifierName(const char* folder, const char* identifier, char* out, size_t size);

// Decodes `length` bytes of an encoded name: 'X' and the two characters
// after it, read as hexadecimal digits of either case, give one byte; any
// other character stands for itself.  Writes at most size - 1 bytes and the
// terminator; returns the full decoded length (which may exceed that).
size_t DecodeIdentifierName(const char* text, size_t length, char* out, size_t size);

// The decoded length of `length` bytes of an encoded name.
size_t DecodedIdentifierLength(const char* text, size_t length);

}  // namespace pelko::pop3

#endif
