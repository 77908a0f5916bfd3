#include "platform/collation.h"

#include "platform/charset_converter.h"
#include "platform/thread_text.h"

#include <errno.h>

#include <cstring>
#include <memory>
#include <cwchar>
#include <cwctype>

namespace pelko::platform {

namespace {
constexpr wchar_t kUndecodable = 0xDC00;  // plus the byte
}  // namespace

// The engine's text: UTF-8 in the UTF-8 text mode, CP932 otherwise.
WideText::WideText()
    : converter_(std::make_unique<CharsetConverter>("WCHAR_T", ThreadTextUtf8() ? "UTF-8" : "CP932")) {}

WideText::~WideText() = default;

std::wstring WideText::Convert(std::string_view text) const {
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    std::wstring out;
    out.reserve(text.size());
    // ASCII runs are the same in both and need no converter: header names,
    // dates and most subjects never reach it.
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) out += static_cast<wchar_t>(text[i++]);
    if (i == text.size()) return out;

    if (!converter_->Valid()) {
        for (; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            out += c < 0x80 ? static_cast<wchar_t>(c) : static_cast<wchar_t>(kUndecodable + c);
        }
        return out;
    }
    converter_->Reset();
    const char* in = text.data() + i;
    size_t inLeft = text.size() - i;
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
        out += static_cast<wchar_t>(kUndecodable + static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
        converter_->Reset();
    }
    flush();
    return out;
}

void UpperCaseWide(std::wstring& text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

int CollateWide(const std::wstring& a, const std::wstring& b) { return std::wcscoll(a.c_str(), b.c_str()); }

}  // namespace pelko::platform
