// The charset module: labels and their aliases, mail text in many charsets
// to UTF-8 (checked against bytes Python's codecs produce), replacement of
// invalid input, CP932 with its stand-in, UTF-16, and the text mode.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "codec/charset.h"
#include "codec/text_mode.h"

using namespace pelko;

TEST(Charset, LabelsAndAliases) {
    struct Case {
        const char* label;
        const char* system;
    } cases[] = {
        {"utf8", "UTF-8"},          {" \"UTF-8\" ", "UTF-8"}, {"x-sjis", "CP932"},
        {"Windows-31J", "CP932"},   {"shift_jis", "CP932"},   {"gb2312", "GB18030"},
        {"ks_c_5601-1987", "CP949"}, {"windows-1252", "CP1252"}, {"koi8-r", "KOI8-R"},
        {"iso-8859-15", "ISO-8859-15"}, {"big5", "BIG5-HKSCS"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.system, SystemCharsetName(c.label)) << c.label;
}

TEST(Charset, MailTextToUtf8) {
    struct Case {
        const char* label;
        std::string bytes;
        const char* utf8;
    } cases[] = {
        {"iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"iso-8859-15", "\xA4", "\xE2\x82\xAC"},
        {"windows-1252", "\x80", "\xE2\x82\xAC"},
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"gb2312", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"big5", "\xA7\x41\xA6\x6E", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"euc-kr", "\xBE\xC8\xB3\xE7", "\xEC\x95\x88\xEB\x85\x95"},
        {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        {"euc-jp", "\xA4\xA2", "\xE3\x81\x82"},
        {"iso-2022-jp", "\x1B$B$\"\x1B(B", "\xE3\x81\x82"},
        {"utf-8", "a\xE3\x81\x82", "a\xE3\x81\x82"},
        // Invalid bytes are replaced one by one, and the decoding goes on.
        {"utf-8", "a\xFF" "b\xE3\x81", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"euc-kr", "\xBE\xC8\xFF", "\xEC\x95\x88\xEF\xBF\xBD"},
        // Undeclared: valid UTF-8 stays, other text is read as CP932.
        {"", "\xE3\x81\x82", "\xE3\x81\x82"},
        {"us-ascii", "\x82\xA0", "\xE3\x81\x82"},
        {"x-unknown-charset", "\xE3\x81\x82", "\xE3\x81\x82"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.utf8, Utf8FromCharset(c.bytes, c.label)) << c.label;
    // A label the system takes for UTF-8 though the engine does not know it
    // as one: its converter passes the old six-byte form, which is no UTF-8;
    // the result is checked and mended all the same.  And an empty view.
    EXPECT_TRUE(pelko::IsValidUtf8(Utf8FromCharset("a\xFC\xA3\xA3\xA3\xA3\xA3" "b", "utf8//")));
    EXPECT_EQ(Utf8FromCharset(std::string_view(), "utf8//"), "");
}

TEST(Charset, WritingAndStandIns) {
    std::string out;
    EXPECT_TRUE(CharsetFromUtf8("\xE3\x81\x82", "iso-2022-jp", out));
    EXPECT_EQ("\x1B$B$\"\x1B(B", out);
    size_t failure = 99;
    EXPECT_FALSE(CharsetFromUtf8("ab\xF0\x9F\x8E\x89", "iso-8859-1", out, nullptr, &failure));
    EXPECT_EQ(2u, failure);
    // CP932 lacks the emoji: U+3013, or the caller's stand-in.
    EXPECT_EQ("a\x81\xAC" "b", Cp932FromUtf8("a\xF0\x9F\x8E\x89" "b"));
    EXPECT_EQ("a_b", Cp932FromUtf8("a\xF0\x9F\x8E\x89" "b", "_"));
    EXPECT_EQ("\xE3\x81\x82", Utf8FromCp932("\x82\xA0"));
    // The modes: UTF-8 as it is, CP932 converted; Japanese by the engine's
    // own conversion in every CP932 mode.
    EXPECT_EQ("caf\xC3\xA9", ModeTextFromCharset("caf\xE9", "iso-8859-1", TextMode::Utf8));
    EXPECT_EQ("\x82\xA0", ModeTextFromCharset("\x1B$B$\"\x1B(B", "iso-2022-jp", TextMode::Cp932));
    EXPECT_EQ("\x82\xA0\x81\xAC", ModeTextFromCharset("\xE3\x81\x82\xEC\x95\x88", "utf-8", TextMode::Cp932));
}

TEST(Charset, Utf16BothWays) {
    const std::string text = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x8E\x89";
    std::u16string wide = Utf16FromUtf8(text);
    EXPECT_EQ(u"a\u00E9\u3042\U0001F389", wide);
    EXPECT_EQ(text, Utf8FromUtf16(wide.data(), wide.size()));
    char16_t lone[] = {u'a', 0xD800, u'b'};
    EXPECT_EQ("a\xEF\xBF\xBD" "b", Utf8FromUtf16(lone, 3));
    EXPECT_EQ(u"\uFFFD", Utf16FromUtf8("\xFF"));
}

TEST(TextMode, SetReturnsTheModeBeforeAndAScopeKeepsItsMode) {
    EXPECT_EQ(0, SetTextMode(2));
    EXPECT_EQ(-1, SetTextMode(3));
    EXPECT_EQ(-1, SetTextMode(-1));
    EXPECT_EQ(TextMode::Utf8, ProcessTextMode());
    {
        TextModeScope scope;
        EXPECT_EQ(2, SetTextMode(1));
        // The running call keeps the mode it started with, nested entries too.
        EXPECT_EQ(TextMode::Utf8, EntryTextMode());
        TextModeScope inner;
        EXPECT_EQ(TextMode::Utf8, EntryTextMode());
        // Another thread's call starts in the new mode.
        TextMode other = TextMode::Classic;
        std::thread([&] {
            TextModeScope s;
            other = EntryTextMode();
        }).join();
        EXPECT_EQ(TextMode::Cp932, other);
    }
    EXPECT_EQ(TextMode::Cp932, EntryTextMode());
    EXPECT_EQ(1, SetTextMode(0));
}
