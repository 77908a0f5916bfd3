// The Automation string, variant and safe-array services for hosts and for
// C callers that make or read what the host entries take and return.  They
// are the engine's own (prefixed, so they never clash with another library
// of the process) and pair with every string and variant the engine hands
// out.
#include "pelko_host.h"
#include "platform/automation.h"

namespace host = pelko::platform;

extern "C" {

PELKO_API PBSTR PelkoSysAllocStringByteLen(const char* bytes, uint32_t length) {
    return host::AllocStringBytes(bytes, length);
}

PELKO_API PBSTR PelkoSysAllocStringLen(const char16_t* chars, uint32_t count) {
    return host::AllocStringChars(chars, count);
}

PELKO_API PBSTR PelkoSysAllocString(const char16_t* chars) {
    if (chars == nullptr) return nullptr;
    uint32_t count = 0;
    while (chars[count] != 0 && count < UINT32_MAX / 2) ++count;
    return host::AllocStringChars(chars, count);
}

PELKO_API uint32_t PelkoSysStringByteLen(PBSTR s) { return host::StringByteLength(s); }

PELKO_API uint32_t PelkoSysStringLen(PBSTR s) { return host::StringByteLength(s) / sizeof(char16_t); }

PELKO_API void PelkoSysFreeString(PBSTR s) { host::FreeString(s); }

PELKO_API void PelkoVariantInit(PVARIANT* v) { host::InitVariant(v); }

PELKO_API int32_t PelkoVariantClear(PVARIANT* v) { return host::ClearVariant(v); }

PELKO_API int32_t PelkoSafeArrayGetLBound(PSAFEARRAY* a, uint32_t dim, int32_t* bound) {
    return host::ArrayBound(a, dim, false, bound);
}

PELKO_API int32_t PelkoSafeArrayGetUBound(PSAFEARRAY* a, uint32_t dim, int32_t* bound) {
    return host::ArrayBound(a, dim, true, bound);
}

PELKO_API int32_t PelkoSafeArrayGetElement(PSAFEARRAY* a, const int32_t* index, void* element) {
    return host::CopyArrayElement(a, index, element);
}

PELKO_API int32_t PelkoSafeArrayDestroy(PSAFEARRAY* a) { return host::DestroyArray(a); }

}  // extern "C"
