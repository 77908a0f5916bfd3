// WideText's part that is the same on every system: the text ends at its
// first zero byte, and its leading ASCII run is the same in every code page
// and in wide characters, so header names, dates and most subjects never
// reach a converter.  The rest goes to each system's conversion
// (platform/collation.cpp, platform/win32/collation.cpp).
#include "platform/collation.h"

namespace pelko::platform {

std::wstring WideText::Convert(std::string_view text) const {
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) out += static_cast<wchar_t>(text[i++]);
    if (i < text.size()) ConvertBeyondAscii(text.substr(i), out);
    return out;
}

}  // namespace pelko::platform
