/*
 * Converts test text between CP932 and UTF-8 through one Convert per system, and turns hexadecimal
 * digits into bytes. A text that does not convert marks the running test as failed but still
 * returns a string, so the test goes on.
 */
#include "support/sjis_text.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/code_page.h"
#else
#include <iconv.h>
#endif

namespace pelko::test {

namespace {

#ifdef _WIN32
// Windows has no iconv: the platform layer's conversion, which names the
// first byte that does not convert.
std::string Convert(const std::string& text, const char* to, const char* from) {
    using platform::TextEncoding;
    auto encoding = [](const char* name) { return std::string(name) == "UTF-8" ? TextEncoding::Utf8 : TextEncoding::Cp932; };
    size_t failure = std::string::npos;
    std::string out = platform::ConvertText(text, encoding(to), encoding(from), "?", &failure);
    if (failure != std::string::npos)
        ADD_FAILURE() << "does not convert from " << from << ": " << testing::PrintToString(text);
    return out;
}
#else

std::string Convert(const std::string& text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open " << from << " to " << to;
        return text;
    }
    // Room for the longest growth: a half-width katakana is one byte in CP932 and three in UTF-8.
    // Three of them get 16 bytes, iconv leaves 7 in outLeft, and the resize below keeps 9.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1))
        ADD_FAILURE() << "does not convert from " << from << ": " << testing::PrintToString(text);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}
#endif

}  // namespace

std::string SjisToUtf8(const std::string& text) { return Convert(text, "UTF-8", "CP932"); }
std::string Utf8ToSjis(const std::string& text) { return Convert(text, "CP932", "UTF-8"); }

// Takes two digits a byte, so "82A0" gives the bytes 82 and A0. A last digit without a partner is
// dropped, and a pair such as "zz" makes std::stoi throw.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace pelko::test
