// Locale-sensitive comparison on Windows: CP932 to UTF-16 with
// MultiByteToWideChar, upper-casing with CharUpperBuffW and the order of the
// user's default locale with CompareStringW.
#include "platform/collation.h"

#include "platform/charset_converter.h"

#include <windows.h>

#include "platform/thread_text.h"
#include "platform/win32/win32_text.h"

namespace pelko::platform {

WideText::WideText() : converter_(nullptr), utf8_(ThreadTextUtf8()) {}
WideText::~WideText() = default;

void WideText::ConvertBeyondAscii(std::string_view text, std::wstring& out) const {
    // Character by character, so that a byte that is no character of the
    // engine's text (CP932, or UTF-8 in the UTF-8 mode) becomes its own
    // escape and equal bytes give equal wide text.
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        wchar_t wide[2];
        int units = 0;
        size_t n = utf8_ ? win32::Utf8Character(text, i, wide, units) : win32::Cp932Character(text, i, wide, units);
        if (n > 0 && (units == 1 || utf8_)) {
            out.append(wide, static_cast<size_t>(units));
            i += n;
        } else {
            out += static_cast<wchar_t>(kUndecodableByte + c);
            ++i;
        }
    }
}

void UpperCaseWide(std::wstring& text) {
    if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
}

int CollateWide(const std::wstring& a, const std::wstring& b) {
    int r = CompareStringW(LOCALE_USER_DEFAULT, 0, a.c_str(), static_cast<int>(a.size()), b.c_str(),
                           static_cast<int>(b.size()));
    return r == 0 ? a.compare(b) : r - CSTR_EQUAL;
}

}  // namespace pelko::platform
