// Header decoding: encoded words, ISO-2022-JP and EUC-JP to Shift_JIS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "codec/header_decode.h"
#include "codec/iso2022jp.h"
#include "pelko.h"
#include "support/peers.h"
#include "support/sjis_text.h"

namespace pelko {
namespace {

// The decoding of text, "<null>" for a null result.
std::string Decoded(const std::string& text) {
    std::unique_ptr<char[]> out(DecodeHeaderText(text.c_str()));
    return out ? std::string(out.get()) : std::string("<null>");
}

const std::string kHiraganaA = "\x82\xa0";  // Shift_JIS

TEST(HeaderDecode, EncodedWords) {
    struct Case { const char* in; std::string out; } cases[] = {
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=", kHiraganaA},
        {"=?iso-2022-jp?b?GyRCJCIbKEI=?=", kHiraganaA},
        {"=?iso-8859-1?Q?a=41b?=", "aAb"},
        {"=?iso-8859-1?q?a_b=e9?=", "a b\xe9"},
        {"=?UTF-8?B?w6k=?=", "\xc3\xa9"},                    // other charsets: raw bytes
        {"=?ISO-2022-JP?Q?=1B$B$\"=1B(B?=", kHiraganaA},    // Q with ESC: converted
        {"=?euc-jp?B?pKI=?=", kHiraganaA},
        {"=?EUC-JP?Q?=A4=A2?=", kHiraganaA},
        {"Re: =?ISO-2022-JP?B?GyRCJCIbKEI=?= =?ISO-2022-JP?B?GyRCJCIbKEI=?=", "Re: " + kHiraganaA + kHiraganaA},
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=\r\n =?ISO-2022-JP?B?GyRCJCIbKEI=?=", kHiraganaA + kHiraganaA},
        // White space goes only between two encoded words: before or after
        // plain text it stays, as Python's decoder keeps it.
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=\t\tplain", kHiraganaA + "\t\tplain"},
        {"=?ISO-2022-JP?B?GyRCO3FOQRsoQg==?= no 1", "\x8e\x91\x97\xbf no 1"},  // 資料 no 1
        {"a =?x?Q?1?=  =?x?Q?2?= b", "a 12 b"},
        {"=?x?Q?1?= =?bad =?x?Q?2?=", "1 =?bad 2"},
        {"=?x?Q?1?=\r\n plain", "1\r\n plain"},  // a fold before plain text stays as written
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=\r\nNext: x", kHiraganaA + "\r\nNext: x"},  // a line end, no fold
        {"a=b =?x?Q?1?= c", "a=b 1 c"},
        {"", "<null>"},
        {"=?utf-8?B?" "?=", "<null>"},  // nothing appended at all
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, Decoded(c.in)) << c.in;
}

TEST(HeaderDecode, MalformedWordsStayAsWritten) {
    const char* cases[] = {
        "=?ISO-2022-JP?B?GyRCJCIbKEI=",
        "=?ISO-2022-JP?B?GyRCJCIbKEI? =",
        "=?iso-8859-1?X?abc?=",
        "=?iso-8859-1?abc",
        "=?",
        "= ? plain = text =",
        "price =?iso-8859-1?Q?",
    };
    for (const char* c : cases) EXPECT_EQ(c, Decoded(c)) << c;
    EXPECT_EQ("<null>", Decoded(std::string()));
    EXPECT_EQ(nullptr, DecodeHeaderText(nullptr));
}

TEST(HeaderDecode, RawJapaneseText) {
    EXPECT_EQ("Subject: " + kHiraganaA + " x", Decoded("Subject: \x1b$B$\"\x1b(B x"));
    EXPECT_EQ(kHiraganaA + kHiraganaA, Decoded("\x1b$@$\"\x1b(J\x1b$B$\"\x1b(B"));
}

// An encoded word decodes to at most 511 bytes, whatever its encoding.
TEST(HeaderDecode, LongWordsAreCutAt511Bytes) {
    std::string q = "=?iso-8859-1?Q?" + std::string(2000, 'x') + "?= tail";
    EXPECT_EQ(std::string(511, 'x') + " tail", Decoded(q));
    std::string b = "=?utf-8?B?";
    for (int i = 0; i < 300; ++i) b += "eHh4";  // 900 bytes of 'x'
    b += "?= tail";
    EXPECT_EQ(std::string(511, 'x') + " tail", Decoded(b));
}

// A huge folded field of many words (hostile mail) decodes in linear time:
// the result grows geometrically, not by a fixed step per word.
TEST(HeaderDecode, ManyWordsStayLinear) {
    std::string text;
    while (text.size() < (8u << 20)) text += "=?utf-8?B?YWJjZGVmZ2hp?=\r\n x ";
    auto start = std::chrono::steady_clock::now();
    std::string decoded = Decoded(text);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(text.size() / 29 * 14, decoded.size());
    EXPECT_EQ("abcdefghi\r\n x abcdefghi\r\n x ", decoded.substr(0, 28));
    EXPECT_LT(seconds, 3.0);
}

TEST(HeaderDecode, JisAndEucConversions) {
    struct JisCase { std::string jis; std::string sjis; } jisCases[] = {
        {"a\x1b$B$\"0!\x1b(Bb\x1b(I1", "a\x82\xa0\x88\x9f" "b(I1"},  // an unknown escape
        // Bytes that form no JIS X 0208 pair (8-bit, control, a lone last
        // byte) go through alone: no NUL cuts the text, no escape is eaten.
        {"\x1b$B!\xe0\x1b(Babc", "!\xe0" "abc"},
        {"\x1b$B$\x1b(Bz", "$z"},
        {"\x1b$B$\"\r\n$\"\x1b(B", "\x82\xa0\r\n\x82\xa0"},
        {"x\x1b$B$", "x$"},
    };
    for (const JisCase& c : jisCases) {
        std::string text = c.jis;
        JisToSjisInPlace(text.data());
        EXPECT_EQ(c.sjis, std::string(text.c_str())) << testing::PrintToString(c.jis);
    }
    JisToSjisInPlace(nullptr);

    struct Case { std::string euc; std::string sjis; } cases[] = {
        {"\xa4\xa2", kHiraganaA},
        {"\x8e\xb1", "\xb1"},
        {"a\xb0\xa1z", "a\x88\x9f" "z"},
        {"x\xa4", "x"},      // a first byte without its second is dropped
        {"x\x8e", "x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        int length = -1;
        std::unique_ptr<char[]> out(EucToSjis(c.euc.data(), static_cast<int>(c.euc.size()), &length));
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(c.sjis, std::string(out.get(), static_cast<size_t>(length))) << c.euc;
        EXPECT_EQ('\0', out[static_cast<size_t>(length)]);
    }
}

// Random texts built from the bytes that steer the decoders: every call stays
// inside its buffers (the sanitizer build checks), the in-place conversion
// never grows, and the ISO-2022-JP conversion never puts a line end inside a
// double-byte run.
TEST(HeaderDecode, RandomTextsStayInBounds) {
    std::mt19937 random(511);
    const char steer[] = "=?BQbq_ \t\r\n\x1b$(B@JI\x8e\xa4\x82\xb6\xde\xdf" "euc-jpISO-2022-JP";
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 120, '\0');
        for (char& c : text) c = random() % 4 ? steer[random() % (sizeof steer - 1)] : static_cast<char>(1 + random() % 255);
        std::unique_ptr<char[]> decoded(DecodeHeaderText(text.c_str()));
        if (decoded) {
            ASSERT_LE(std::strlen(decoded.get()), text.size() + 511 * 4);
        }

        std::string inPlace = text;
        JisToSjisInPlace(inPlace.data());
        ASSERT_LE(std::strlen(inPlace.c_str()), text.size());

        int length = -1;
        std::unique_ptr<char[]> sjis(EucToSjis(text.data(), static_cast<int>(text.size()), &length));
        ASSERT_LE(length, static_cast<int>(text.size()));

        // (An ESC of the text itself goes through as it is.)
        std::string plain = text;
        for (char& c : plain)
            if (c == '\x1b') c = 'x';
        PCStr jis;
        ToIso2022Jp(plain.c_str(), jis);
        bool inRun = false;
        for (int i = 0; i < jis.GetLength(); ++i) {
            const char* p = jis.GetBuffer() + i;
            if (p[0] == '\x1b' && i + 2 < jis.GetLength()) {
                inRun = p[1] == '$';
                i += 2;
            } else if (inRun) {
                ASSERT_TRUE(p[0] != '\r' && p[0] != '\n' && p[0] != '\x1b')
                    << testing::PrintToString(plain);
            }
        }
        ASSERT_FALSE(inRun) << "every run is closed: " << testing::PrintToString(plain);
    }
}

// Words made by Python's email package: ISO-2022-JP, EUC-JP, UTF-8 and
// ISO-8859-1, in B and Q form, long texts folded over several words.
TEST(HeaderDecode, WordsFromPythonsEncoder) {
    std::string table;
    ASSERT_EQ(0, test::RunCommand("python3 " PELKO_SOURCE_DIR "/tests/tools/codec_encoded_words.py", &table));
    int cases = 0;
    int folded = 0;
    for (size_t at = 0; at < table.size();) {
        size_t end = table.find('\n', at);
        std::string line = table.substr(at, end - at);
        at = end == std::string::npos ? table.size() : end + 1;
        size_t blank = line.find(' ');
        ASSERT_NE(std::string::npos, blank) << line;
        std::string header = test::FromHex(line.substr(0, blank));
        EXPECT_EQ(test::FromHex(line.substr(blank + 1)), Decoded(header)) << header;
        if (header.find("\r\n ") != std::string::npos) ++folded;
        ++cases;
    }
    EXPECT_GE(cases, 60);
    EXPECT_GE(folded, 8);
}

}  // namespace
}  // namespace pelko
