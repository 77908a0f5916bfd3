#include "platform/win32/win32_text.h"

#include "platform/thread_text.h"

#include <cerrno>
#include <climits>

namespace pelko::platform::win32 {

UINT EngineCodePage() { return ThreadTextUtf8() ? CP_UTF8 : kEngineCodePage; }

std::wstring WideOf(const char* text, size_t length) {
    if (text == nullptr || length == 0 || length > INT_MAX) return std::wstring();
    int n = MultiByteToWideChar(EngineCodePage(), 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(EngineCodePage(), 0, text, static_cast<int>(length), &out[0], n);
    return out;
}

size_t Utf8Character(std::string_view text, size_t i, wchar_t wide[2], int& units) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    size_t left = text.size() - i;
    size_t n = *p < 0x80 ? 1 : *p >= 0xC2 && *p < 0xE0 ? 2 : *p >= 0xE0 && *p < 0xF0 ? 3 : *p >= 0xF0 && *p <= 0xF4 ? 4 : 0;
    if (n == 0 || n > left) return 0;
    unsigned long code = n == 1 ? *p : n == 2 ? *p & 0x1Fu : n == 3 ? *p & 0x0Fu : *p & 0x07u;
    for (size_t k = 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[k] & 0x3Fu);
    }
    static const unsigned long kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLowest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code >= 0x10000) {
        code -= 0x10000;
        wide[0] = static_cast<wchar_t>(0xD800 + (code >> 10));
        wide[1] = static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        units = 2;
    } else {
        wide[0] = static_cast<wchar_t>(code);
        units = 1;
    }
    return n;
}

size_t Cp932Character(std::string_view text, size_t i, wchar_t wide[2], int& units) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = IsDBCSLeadByteEx(kEngineCodePage, c) ? 2 : 1;
    if (n > text.size() - i) return 0;
    units = MultiByteToWideChar(kEngineCodePage, MB_ERR_INVALID_CHARS, text.data() + i, static_cast<int>(n), wide, 2);
    return units > 0 ? n : 0;
}

std::string NarrowOf(const wchar_t* text, size_t length, bool* lossless) {
    if (lossless != nullptr) *lossless = true;
    if (text == nullptr || length == 0 || length > INT_MAX / 2) return std::string();
    BOOL usedDefault = FALSE;
    // UTF-8 holds every character, and its conversion takes no substitute.
    const UINT codePage = EngineCodePage();
    const char* substitute = codePage == CP_UTF8 ? nullptr : "?";
    BOOL* used = codePage == CP_UTF8 ? nullptr : &usedDefault;
    int n = WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), nullptr, 0, substitute, used);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), &out[0], n, substitute, used);
    if (lossless != nullptr) *lossless = usedDefault == FALSE;
    return out;
}

std::wstring SystemPathOf(const char* enginePath) {
    std::wstring path = WideOf(enginePath);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

}  // namespace pelko::platform::win32
