#include "platform/collation.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <cwchar>
#include <cwctype>

namespace pelko::platform {

namespace {
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr wchar_t kUndecodable = 0xDC00;  // plus the byte
}  // namespace

WideText::WideText() : converter_(iconv_open("WCHAR_T", "CP932")) {}

WideText::~WideText() {
    iconv_t cd = static_cast<iconv_t>(converter_);
    if (cd != kNoConverter) iconv_close(cd);
}

std::wstring WideText::Convert(std::string_view text) const {
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    std::wstring out;
    out.reserve(text.size());
    // ASCII runs are the same in both and need no converter: header names,
    // dates and most subjects never reach iconv.
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) out += static_cast<wchar_t>(text[i++]);
    if (i == text.size()) return out;

    iconv_t cd = static_cast<iconv_t>(converter_);
    if (cd == kNoConverter) {
        for (; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            out += c < 0x80 ? static_cast<wchar_t>(c) : static_cast<wchar_t>(kUndecodable + c);
        }
        return out;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t base = out.size();
    // Every byte gives at most one wide character.
    out.resize(base + (text.size() - i));
    char* in = const_cast<char*>(text.data() + i);
    size_t inLeft = text.size() - i;
    char* dst = reinterpret_cast<char*>(&out[base]);
    size_t dstLeft = (text.size() - i) * sizeof(wchar_t);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG || dstLeft < sizeof(wchar_t)) break;  // cannot happen: one per byte
        // Not CP932 here (or cut short at the end): keep the byte as a
        // character of its own and go on after it.
        wchar_t escaped = static_cast<wchar_t>(kUndecodable + static_cast<unsigned char>(*in));
        std::memcpy(dst, &escaped, sizeof escaped);
        dst += sizeof(wchar_t);
        dstLeft -= sizeof(wchar_t);
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<size_t>(reinterpret_cast<wchar_t*>(dst) - out.data()));
    return out;
}

void UpperCaseWide(std::wstring& text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

int CollateWide(const std::wstring& a, const std::wstring& b) { return std::wcscoll(a.c_str(), b.c_str()); }

}  // namespace pelko::platform
