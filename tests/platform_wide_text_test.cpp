// The wide text that sort keys and header filters compare: CP932 in the
// default mode, UTF-8 in the UTF-8 text mode (read when the object is made),
// each byte that is no character of it kept as U+DC00 plus the byte, the text
// ending at a zero byte.  The same on every system.
#include <gtest/gtest.h>

#include <string>

#include "platform/collation.h"
#include "platform/thread_text.h"

namespace {

namespace plat = pelko::platform;

struct Utf8Thread {
    explicit Utf8Thread(bool utf8) { plat::SetThreadTextUtf8(utf8); }
    ~Utf8Thread() { plat::SetThreadTextUtf8(false); }
};

TEST(WideText, EachModeReadsItsOwnText) {
    struct Case {
        bool utf8;
        std::string text;
        std::wstring wide;
    } cases[] = {
        {false, "Re: \x82\xa0\x8a\xbf", L"Re: \u3042\u6f22"},
        {true, "Re: \xe3\x81\x82\xe6\xbc\xa2", L"Re: \u3042\u6f22"},
        {false, "a\x82", std::wstring(L"a") + static_cast<wchar_t>(plat::kUndecodableByte + 0x82)},  // a lead byte at the end
        {true, "a\xff" "b", std::wstring(L"a") + static_cast<wchar_t>(plat::kUndecodableByte + 0xff) + L"b"},
        {false, std::string("ab\0cd", 5), L"ab"},
    };
    for (const Case& c : cases) {
        Utf8Thread mode(c.utf8);
        plat::WideText wide;
        EXPECT_EQ(wide.Convert(c.text), c.wide) << c.text << (c.utf8 ? " (UTF-8 mode)" : "");
    }
}

}  // namespace
