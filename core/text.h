// Shift_JIS-aware character searches shared by every parser of the engine.
// In the UTF-8 text mode (platform/thread_text.h) no byte is a lead byte.
#ifndef PELKO_CORE_TEXT_H
#define PELKO_CORE_TEXT_H

#include <cstddef>

#include "platform/thread_text.h"

namespace pelko {

// 1 for the Shift_JIS lead bytes (0x81-0x9F, 0xE0-0xFC), else 0.
struct ShiftJisLeadTable {
    unsigned char lead[256];
    constexpr ShiftJisLeadTable() : lead() {
        for (int c = 0x81; c <= 0x9F; ++c) lead[c] = 1;
        for (int c = 0xE0; c <= 0xFC; ++c) lead[c] = 1;
    }
};
inline constexpr ShiftJisLeadTable kShiftJisLead;
// Whether the low 8 bits of c are a Shift_JIS lead byte, in any text mode:
// for bytes known to be Shift_JIS (text converted to CP932 for sending).
inline int IsShiftJisLeadByte(int c) { return kShiftJisLead.lead[c & 0xFF]; }
// The same for the engine's text: in the UTF-8 mode no byte is a lead byte.
inline int IsLeadByte(int c) { return platform::ThreadTextUtf8() ? 0 : IsShiftJisLeadByte(c); }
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
