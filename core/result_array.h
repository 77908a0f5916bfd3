// Result arrays handed to callers of PPOP3 and PMIME: element 0 is the
// count, elements 1..256 strings that the engine allocated.
#ifndef PELKO_CORE_RESULT_ARRAY_H
#define PELKO_CORE_RESULT_ARRAY_H

#include <cstdint>

namespace pelko {

constexpr int kMaxResults = 256;

// A copy of n bytes (or of the C string when n < 0) as a result string,
// zero-terminated, released by PFreeArray.
char* NewResultString(const char* text, int n = -1);
void FreeResultString(char* text);

// Releases `count` result strings from `strings` on and clears their slots,
// so that a second release of the same slots frees nothing twice.  The one
// release loop of every result array (PFreeArray's, the decoder's, POP3's).
void ReleaseResultStrings(intptr_t* strings, intptr_t count);

// Appends a string (which may be null) to the array; beyond 256 entries the
// string is released and not stored.  Returns false when it was dropped.
bool AppendResult(intptr_t* array, char* text);

}  // namespace pelko

#endif
