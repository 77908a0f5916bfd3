// Automation strings, variants and one-dimensional safe arrays of variants,
// in the memory layouts that hosts expect (include/pelko_host.h), and the
// conversions between the engine's 8-bit CP932 text and the hosts' UTF-16.
// Every block is allocated and released here, so what the engine hands out
// is always released by the same allocator.
#ifndef PELKO_PLATFORM_AUTOMATION_H
#define PELKO_PLATFORM_AUTOMATION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pelko_host.h"

namespace pelko::platform {

// Failure codes of the array services, as hosts know them.
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057);
constexpr int32_t kBadIndex = static_cast<int32_t>(0x8002000B);
constexpr int32_t kArrayLocked = static_cast<int32_t>(0x8002000D);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000E);

// A string of `length` bytes copied from `bytes` (zero-filled when null),
// followed by two zero bytes; null when memory runs out.
PBSTR AllocStringBytes(const char* bytes, uint32_t length);
// A string of `count` UTF-16 units; null when memory runs out or the byte
// length would not fit 32 bits.
PBSTR AllocStringChars(const char16_t* chars, uint32_t count);
uint32_t StringByteLength(PBSTR s);
void FreeString(PBSTR s);

// A string argument as the engine reads it: zero-terminated 8-bit text ("" for
// a null string or a null address).
const char* StringBytes(PBSTR s);

// UTF-16 from CP932 text (at most `length` bytes, up to the first zero byte);
// a byte that is no CP932 character becomes U+FFFD.  Null when memory runs
// out.
PBSTR WideFromCp932(const char* text, size_t length);
inline PBSTR WideFromCp932(const char* text) {
    return WideFromCp932(text, text ? std::char_traits<char>::length(text) : 0);
}
// CP932 from UTF-16 units (up to the first zero unit); a character without a
// CP932 form becomes '?'.
std::string Cp932FromWide(const char16_t* chars, size_t count);

// A safe array of `count` empty variants with lower bound 0; null when
// memory runs out.
PSAFEARRAY* CreateVariantArray(uint32_t count);
int32_t DestroyArray(PSAFEARRAY* array);
int32_t ArrayBound(PSAFEARRAY* array, uint32_t dim, bool upper, int32_t* bound);
int32_t CopyArrayElement(PSAFEARRAY* array, const int32_t* index, void* element);

void InitVariant(PVARIANT* v);
int32_t ClearVariant(PVARIANT* v);
// A deep copy of `from` into `to` (which is overwritten, not cleared).
int32_t CopyVariant(PVARIANT* to, const PVARIANT* from);

// The string and the array of a variant (vt 8, vt 0x200C), whichever
// layout the platform's variant has.
#ifdef _WIN32
inline PBSTR& VariantString(PVARIANT& v) { return v.bstrVal; }
inline PSAFEARRAY*& VariantArray(PVARIANT& v) { return v.parray; }
#else
inline PBSTR& VariantString(PVARIANT& v) { return v.value.bstrVal; }
inline PSAFEARRAY*& VariantArray(PVARIANT& v) { return v.value.parray; }
#endif

}  // namespace pelko::platform

#endif
