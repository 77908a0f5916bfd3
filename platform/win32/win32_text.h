// Conversions between the engine's 8-bit text (code page 932, Shift_JIS in
// its Windows form) and the system's UTF-16, for the Windows layer's calls
// of the wide ("W") services: the engine's text means CP932 whatever the
// system's ANSI code page is (a Western system, or Wine under a C locale),
// so every path and text is converted with code page 932 explicitly.
#ifndef PELKO_PLATFORM_WIN32_TEXT_H
#define PELKO_PLATFORM_WIN32_TEXT_H

#include <windows.h>

#include <string>
#include <string_view>

namespace pelko::platform::win32 {

constexpr UINT kEngineCodePage = 932;
// The code page of the engine's text on this thread: 932, or UTF-8 in the
// UTF-8 text mode (platform/thread_text.h).
UINT EngineCodePage();

// UTF-16 of `length` bytes of CP932 text; a byte that is no CP932 character
// becomes U+FFFD (the system's replacement).
std::wstring WideOf(const char* text, size_t length);
inline std::wstring WideOf(const char* text) { return text ? WideOf(text, strlen(text)) : std::wstring(); }

// The UTF-16 form of the CP932 character at text[i] (`units` code units)
// and its length in bytes; 0 when the bytes there are no CP932 character
// (a lead byte at the end included).
size_t Cp932Character(std::string_view text, size_t i, wchar_t wide[2], int& units);
// The same for the UTF-8 sequence at text[i]; 0 when no valid sequence
// starts there (over-long forms and surrogates included).
size_t Utf8Character(std::string_view text, size_t i, wchar_t wide[2], int& units);

// CP932 of UTF-16 text; a character without a CP932 form becomes '?', and
// `lossless` (when given) tells whether that happened.
std::string NarrowOf(const wchar_t* text, size_t length, bool* lossless = nullptr);
inline std::string NarrowOf(const std::wstring& text, bool* lossless = nullptr) {
    return NarrowOf(text.data(), text.size(), lossless);
}

// A path for the wide file services: the engine path in UTF-16 with '/'
// turned into '\\' (the engine's separator is accepted as the system's).
std::wstring SystemPathOf(const char* enginePath);

// A Windows error code as the errno value the layer's portable callers
// read after a failed call (ENOENT for a missing file or folder, ...).
int ErrnoOf(DWORD error);

}  // namespace pelko::platform::win32

#endif
