// Locale-sensitive comparison of engine text: CP932 converted to the C
// library's wide characters, then case folding and collation for the
// process's locale (LC_CTYPE for the case, LC_COLLATE for the order, both
// overridden by LC_ALL as setlocale sets them).  Under the "C" locale the
// order is that of the code points.
#ifndef PELKO_PLATFORM_COLLATION_H
#define PELKO_PLATFORM_COLLATION_H

#include <memory>
#include <string>
#include <string_view>

namespace pelko::platform {

class CharsetConverter;

// A byte that is no character of the text becomes this plus the byte.
constexpr wchar_t kUndecodableByte = 0xDC00;

// Converts CP932 text (UTF-8 text in the UTF-8 text mode, as the thread
// is when the object is made) to wide characters.  Holds its converter, so one
// object serves many texts; not for use by two threads at once.  A byte that
// is not CP932 (or a lead byte at the end) becomes U+DC00 plus the byte, so
// every text converts and equal bytes give equal wide text.  A zero byte
// ends the text.
class WideText {
public:
    WideText();
    ~WideText();
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;

    std::wstring Convert(std::string_view cp932) const;

private:
    // Appends the wide form of `rest`, which begins with a byte beyond
    // ASCII: each system's own conversion.
    void ConvertBeyondAscii(std::string_view rest, std::wstring& out) const;

    std::unique_ptr<CharsetConverter> converter_;
    bool utf8_;  // the UTF-8 text mode when the object was made
};

// Upper-cases every character for the locale's LC_CTYPE.
void UpperCaseWide(std::wstring& text);
// wcscoll: negative, zero or positive as `a` sorts before, with or after `b`.
int CollateWide(const std::wstring& a, const std::wstring& b);

}  // namespace pelko::platform

#endif
