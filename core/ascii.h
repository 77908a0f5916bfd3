// ASCII helpers shared by every parser of the engine: case-blind comparisons
// (protocol words, header field names, charset names) and hexadecimal
// digits.  Only the 26 ASCII letters fold; every other byte, a Shift_JIS
// byte included, compares as it is, whatever the process's locale.
#ifndef PELKO_CORE_ASCII_H
#define PELKO_CORE_ASCII_H

#include <cstddef>
#include <string>

namespace pelko {

// c with 'A'-'Z' turned into 'a'-'z'; any other value unchanged.
inline int LowerAscii(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// `n` bytes at `text` equal the zero-terminated `word`, any ASCII case.
bool EqualNoCase(const char* text, size_t n, const char* word);
// The zero-terminated `text` begins with `prefix`, any ASCII case.
bool StartsNoCase(const char* text, const char* prefix);
// Both strings are equal, any ASCII case.
inline bool SameNoCase(const std::string& a, const char* b) {
    return EqualNoCase(a.data(), a.size(), b);
}
// The first `n` bytes of two zero-terminated texts agree, any ASCII case; a
// comparison that reaches the end of both texts together before `n` bytes
// agrees too (strncasecmp's rule, without its locale).
bool PrefixNoCase(const char* text, const char* word, size_t n);

// The value 0-15 of a hexadecimal digit (either case), -1 for any other byte.
int HexValue(int c);

}  // namespace pelko

#endif
