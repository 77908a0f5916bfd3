// Automation strings, variants and safe arrays on Windows: oleaut32's own
// (SysAllocStringByteLen, VariantInit, SafeArrayCreate, ...), so that a host
// releases what the engine returns with its usual calls, and the CP932
// conversions with MultiByteToWideChar and WideCharToMultiByte.
#include "platform/automation.h"

#include <cstring>

#include "platform/win32/win32_text.h"

namespace pelko::platform {

// The length counts bytes and nothing is converted, so CP932 bytes go in as they are and an odd
// length is allowed.
PBSTR AllocStringBytes(const char* bytes, uint32_t length) { return SysAllocStringByteLen(bytes, length); }

PBSTR AllocStringChars(const char16_t* chars, uint32_t count) {
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(chars), count);
}

// Counts bytes, not characters, and without the terminator: three UTF-16 units give 6, a null
// string gives 0.
uint32_t StringByteLength(PBSTR s) { return SysStringByteLen(s); }

void FreeString(PBSTR s) { SysFreeString(s); }

const char* StringBytes(PBSTR s) { return s == nullptr ? "" : reinterpret_cast<const char*>(s); }

PBSTR WideFromCp932(const char* text, size_t length) {
    if (text == nullptr) length = 0;
    // The text ends at its first zero byte or at `length`, whichever comes first; a null text
    // counts as empty.
    length = strnlen(text ? text : "", length);
    std::wstring wide = win32::WideOf(text, length);
    // The byte length of a string must fit 32 bits: with two-byte units, at most 2,147,483,647 of
    // them pass.
    if (wide.size() > UINT32_MAX / sizeof(wchar_t)) return nullptr;
    return SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
}

std::string Cp932FromWide(const char16_t* chars, size_t count) {
    if (chars == nullptr) return std::string();
    size_t units = 0;
    while (units < count && chars[units] != 0) ++units;
    return win32::NarrowOf(reinterpret_cast<const wchar_t*>(chars), units);
}

// One dimension indexed from 0: a count of 3 gives the bounds 0 and 2. The caller owns the array
// and releases it with DestroyArray.
PSAFEARRAY* CreateVariantArray(uint32_t count) {
    SAFEARRAYBOUND bound;
    bound.cElements = count;
    bound.lLbound = 0;
    return SafeArrayCreate(VT_VARIANT, 1, &bound);
}

int32_t DestroyArray(PSAFEARRAY* array) { return array == nullptr ? 0 : SafeArrayDestroy(array); }

// `dim` counts from 1. On failure `*bound` keeps its old value. An empty array from
// CreateVariantArray has lower bound 0 and upper bound -1.
int32_t ArrayBound(PSAFEARRAY* array, uint32_t dim, bool upper, int32_t* bound) {
    if (array == nullptr || bound == nullptr) return kInvalidArgument;
    LONG value = 0;
    HRESULT hr = upper ? SafeArrayGetUBound(array, dim, &value) : SafeArrayGetLBound(array, dim, &value);
    if (SUCCEEDED(hr)) *bound = value;
    return hr;
}

int32_t CopyArrayElement(PSAFEARRAY* array, const int32_t* index, void* element) {
    if (array == nullptr || index == nullptr || element == nullptr) return kInvalidArgument;
    // Just one index is passed on, so the array must have a single dimension.
    LONG i = *index;
    return SafeArrayGetElement(array, &i, element);
}

void InitVariant(PVARIANT* v) {
    if (v != nullptr) VariantInit(v);
}

int32_t ClearVariant(PVARIANT* v) { return v == nullptr ? kInvalidArgument : VariantClear(v); }

int32_t CopyVariant(PVARIANT* to, const PVARIANT* from) {
    if (to == nullptr || from == nullptr) return kInvalidArgument;
    // VariantCopy first clears its target, so an uninitialised `to` would have stray bits released
    // as a string or object. This also means that a value already in `to` is not freed: the caller
    // clears it beforehand.
    VariantInit(to);
    return VariantCopy(to, const_cast<PVARIANT*>(from));
}

}  // namespace pelko::platform
