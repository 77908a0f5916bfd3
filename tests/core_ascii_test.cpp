// The engine's one set of ASCII case-blind comparisons and hexadecimal
// digits: only the 26 letters fold, whatever the locale, and a Shift_JIS
// second byte never matches a letter.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>

#include "core/ascii.h"
#include "core/text.h"

namespace {

TEST(Ascii, ComparisonsFoldOnlyTheAsciiLetters) {
    // A locale that folds more than ASCII must not change the answers.
    std::setlocale(LC_ALL, "C.UTF-8");
    struct Case {
        const char* text;
        const char* word;
        size_t n;
        bool equal;   // EqualNoCase(text, n, word)
        bool starts;  // StartsNoCase(text, word)
        bool prefix;  // PrefixNoCase(text, word, n)
    } cases[] = {
        {"Content-Type", "content-type", 12, true, true, true},
        {"=?iso-2022-JP?B?x", "=?ISO-2022-JP?B?", 16, true, true, true},
        {"HEAD", "head", 4, true, true, true},
        {"HEADX", "head", 5, false, true, false},
        {"HEA", "head", 3, false, false, true},  // n bytes agree; the word is longer
        {"ab", "ab", 5, true, true, true},     // both end before n: strncasecmp's rule
        {"a", "ab", 5, false, false, false},
        {"[", "{", 1, false, false, false},    // 0x5B and 0x7B differ by 32 but are no letters
        {"\xc9", "\xe9", 1, false, false, false},  // Latin-1 letters stay apart
        {"", "", 0, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pelko::EqualNoCase(c.text, std::min(c.n, std::strlen(c.text)), c.word), c.equal) << c.text;
        EXPECT_EQ(pelko::StartsNoCase(c.text, c.word), c.starts) << c.text;
        EXPECT_EQ(pelko::PrefixNoCase(c.text, c.word, c.n), c.prefix) << c.text;
    }
    std::setlocale(LC_ALL, "C");
}

TEST(Ascii, HexValue) {
    const char* digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (int i = 0; digits[i] != '\0'; ++i) EXPECT_EQ(pelko::HexValue(digits[i]), values[i]) << digits[i];
    const int others[] = {'g', 'G', '/', ':', '@', '`', ' ', 0, 0xB0, 0xE6};
    for (int c : others) EXPECT_EQ(pelko::HexValue(c), -1) << c;
}

TEST(Ascii, ShiftJisSecondBytesNeverFold) {
    // 0x83 0x41 is one katakana whose second byte is 'A'; 0x83 0x61 another.
    const char line[] = "\x83\x41:x";
    EXPECT_TRUE(pelko::SjisBeginsNoCase(line, 4, "\x83\x41:", 3));
    EXPECT_FALSE(pelko::SjisBeginsNoCase(line, 4, "\x83\x61:", 3));
    EXPECT_TRUE(pelko::SjisBeginsNoCase("FROM: a", 7, "from:", 5));
    EXPECT_FALSE(pelko::SjisBeginsNoCase("Fro", 3, "from", 4));  // line shorter than the word
}

}  // namespace
