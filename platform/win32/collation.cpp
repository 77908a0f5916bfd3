// Locale-sensitive comparison on Windows: CP932 to UTF-16 with
// MultiByteToWideChar, upper-casing with CharUpperBuffW and the order of the
// user's default locale with CompareStringW.
#include "platform/collation.h"

#include "platform/charset_converter.h"

#include <windows.h>

#include "platform/win32/win32_text.h"

namespace pelko::platform {

namespace {
constexpr wchar_t kUndecodable = 0xDC00;  // plus the byte
}  // namespace

WideText::WideText() : converter_(nullptr) {}
WideText::~WideText() = default;

std::wstring WideText::Convert(std::string_view text) const {
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    std::wstring out;
    out.reserve(text.size());
    // Character by character, so that a byte that is no CP932 character
    // becomes its own escape and equal bytes give equal wide text.
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        size_t n = IsDBCSLeadByteEx(win32::kEngineCodePage, c) && i + 1 < text.size() ? 2 : 1;
        wchar_t wide[2];
        int got = MultiByteToWideChar(win32::kEngineCodePage, MB_ERR_INVALID_CHARS, text.data() + i,
                                      static_cast<int>(n), wide, 2);
        if (got == 1) {
            out += wide[0];
            i += n;
        } else {
            out += static_cast<wchar_t>(kUndecodable + c);
            ++i;
        }
    }
    return out;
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
