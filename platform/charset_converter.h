// One conversion between two charsets as the system names them ("UTF-8",
// "CP932", "UTF-16LE", "WCHAR_T", "ISO-8859-1", ...): the system's converter
// behind every text conversion of the engine (iconv here, the code-page
// services on Windows).  What a mail's charset label means, which name the
// system gives it and what replaces a character that does not convert is
// decided above this layer (codec/charset.h).
#ifndef PELKO_PLATFORM_CHARSET_CONVERTER_H
#define PELKO_PLATFORM_CHARSET_CONVERTER_H

#include <cstddef>
#include <string>

namespace pelko::platform {

class CharsetConverter {
public:
    // How a call of Convert ended.
    enum class Stop {
        Done,        // all input converted
        Invalid,     // `in` points at a sequence that is invalid or has no form in `to`
        Incomplete,  // `in` points at a sequence cut short by the end of the input
    };

    CharsetConverter(const char* to, const char* from);
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    // False when the system knows no conversion between the two names.
    bool Valid() const;
    // Converts from `in` (`inLeft` bytes), appending to `out`, until the
    // input ends or a sequence stops it; `in` and `inLeft` move past what
    // was converted.  `inexact` (when given) is set when the system put a
    // substitute of its own in place of a character.
    Stop Convert(const char*& in, size_t& inLeft, std::string& out, bool* inexact = nullptr);
    // Back to the initial shift state (after a skipped sequence).
    void Reset();

private:
    void* handle_;
    int toCode_ = 0;    // code pages, where the system converts by code page
    int fromCode_ = 0;
};

}  // namespace pelko::platform

#endif
