#include "platform/collation.h"

#include "platform/charset_converter.h"
#include "platform/thread_text.h"

#include <errno.h>

#include <cstring>
#include <memory>
#include <cwchar>
#include <cwctype>

namespace pelko::platform {

// The engine's text: UTF-8 in the UTF-8 text mode, CP932 otherwise.
WideText::WideText()
    : converter_(std::make_unique<CharsetConverter>("WCHAR_T", ThreadTextUtf8() ? "UTF-8" : "CP932")),
      utf8_(ThreadTextUtf8()) {}

WideText::~WideText() = default;

void WideText::ConvertBeyondAscii(std::string_view text, std::wstring& out) const {
    if (!converter_->Valid()) {
        for (char byte : text) {
            unsigned char c = static_cast<unsigned char>(byte);
            out += c < 0x80 ? static_cast<wchar_t>(c) : static_cast<wchar_t>(kUndecodableByte + c);
        }
        return;
    }
    converter_->Reset();
    const char* in = text.data();
    size_t inLeft = text.size();
    std::string bytes;
    auto flush = [&] {
        size_t n = bytes.size() / sizeof(wchar_t);
        size_t base = out.size();
        out.resize(base + n);
        if (n > 0) std::memcpy(&out[base], bytes.data(), n * sizeof(wchar_t));
        bytes.clear();
    };
    while (converter_->Convert(in, inLeft, bytes) != CharsetConverter::Stop::Done) {
        flush();
        // Not CP932 here (or cut short at the end): keep the byte as a
        // character of its own and go on after it.
        out += static_cast<wchar_t>(kUndecodableByte + static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
        converter_->Reset();
    }
    flush();
}

void UpperCaseWide(std::wstring& text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

int CollateWide(const std::wstring& a, const std::wstring& b) { return std::wcscoll(a.c_str(), b.c_str()); }

}  // namespace pelko::platform
