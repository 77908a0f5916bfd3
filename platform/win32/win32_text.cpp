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
