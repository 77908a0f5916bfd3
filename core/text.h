// Shift_JIS-aware character searches shared by every parser of the engine.
// In the UTF-8 text mode (platform/thread_text.h) no byte is a lead byte.
#ifndef PELKO_CORE_TEXT_H
#define PELKO_CORE_TEXT_H

#include <cstddef>

namespace pelko {

// 1 when the low 8 bits of c are a Shift_JIS lead byte (0x81-0x9F, 0xE0-0xFC).
int IsLeadByte(int c);
// First position of byte c in the zero-terminated text, never matching the
// second byte of a double-byte character; null when absent or text is null.
char* FindChar(const char* text, int c);
// The last such position.
char* FindLastChar(const char* text, int c);
// The `n` bytes of `text` begin the `length` bytes at `line`, ASCII letters
// in any case.  The byte after a Shift_JIS lead byte is compared as it is,
// so that a second byte that looks like a letter never matches another
// character.
bool SjisBeginsNoCase(const char* line, size_t length, const char* text, size_t n);

}  // namespace pelko

#endif
