// Shift_JIS to ISO-2022-JP, and the JIS X 0208 arithmetic in both directions,
// cross-checked over the whole table against glibc's iconv and Python.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "codec/header_decode.h"
#include "codec/iso2022jp.h"
#include "core/text.h"
#include "pelko.h"
#include "support/peers.h"

namespace pelko {
namespace {

const std::string kToJis = "\x1b$B";
const std::string kToAscii = "\x1b(B";

std::string Convert(const std::string& sjis, int* count = nullptr) {
    PCStr out;
    int n = ToIso2022Jp(sjis.c_str(), out);
    if (count) *count = n;
    return out.GetBuffer() ? std::string(out.GetBuffer(), static_cast<size_t>(out.GetLength())) : "";
}

// One iconv direction, opened once for a whole table.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        EXPECT_NE(reinterpret_cast<iconv_t>(-1), cd_) << from << " to " << to;
    }
    ~Iconv() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // False when iconv refuses any of the input.
    bool operator()(const std::string& in, std::string* out) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[64];
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        bool ok = iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
                  iconv(cd_, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
        out->assign(buffer, static_cast<size_t>(dst - buffer));
        return ok;
    }

private:
    iconv_t cd_;
};

TEST(Iso2022Jp, ExactConversions) {
    struct Case { const char* in; std::string out; int count; } cases[] = {
        {"abc", "abc", 0},
        {"", "", 0},
        {"\x82\xa0", kToJis + "\x24\x22" + kToAscii, 1},
        {"A\x82\xa0" "B", "A" + kToJis + "\x24\x22" + kToAscii + "B", 1},
        {"\x88\x9f\x98\x9f\xe0\x40\x81\x80", kToJis + "\x30\x21\x50\x21\x5f\x21\x21\x60" + kToAscii, 4},
        {"\xb1\xde", kToJis + "\x25\x22\x21\x2b" + kToAscii, 2},   // no voiced form of 'a'
        {"\xb6\xde\xca\xdf", kToJis + "\x25\x2c\x25\x51" + kToAscii, 2},
        {"\x80", " ", 0},
        {"a\xfd\xfe\xff" "b", "a   b", 0},
        {"\x82\xa0\r\n\x82\xa0", kToJis + "\x24\x22" + kToAscii + "\r\n" + kToJis + "\x24\x22" + kToAscii, 2},
        {"a\x82", "a", 0},                                          // lead byte at the end
        {"\x82\xa0\x82", kToJis + "\x24\x22" + kToAscii, 1},
        // A lead byte before a byte that cannot trail is no character: the
        // line end survives, outside any double-byte run.
        {"\x82\n\x82\xa0", " \n" + kToJis + "\x24\x22" + kToAscii, 1},
    };
    for (const Case& c : cases) {
        int count = -1;
        EXPECT_EQ(c.out, Convert(c.in, &count)) << c.in;
        EXPECT_EQ(c.count, count) << c.in;
    }
    PCStr out;
    EXPECT_EQ(0, ToIso2022Jp(nullptr, out));
    EXPECT_EQ(0, out.GetLength());
}

// A whole text converted into a fresh string (as an encoded word of any
// length is) grows the string geometrically: 8 MiB take well under a
// second, where growing in fixed steps copies the text over and over.
TEST(Iso2022Jp, LongTextIntoAFreshStringStaysLinear) {
    const std::string line = "\x93\xfa\x96\x7b\x8c\xea abc \xb6\xde\r\n";  // three kanji, ga
    const size_t lines = (8u << 20) / line.size();
    std::string sjis;
    for (size_t i = 0; i < lines; ++i) sjis += line;
    int lineCount = 0;
    const std::string converted = Convert(line, &lineCount);
    auto start = std::chrono::steady_clock::now();
    PCStr out;
    int count = ToIso2022Jp(sjis.c_str(), out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(static_cast<int>(lines) * lineCount, count);
    ASSERT_EQ(lines * converted.size(), static_cast<size_t>(out.GetLength()));
    for (size_t i = 0; i < lines; i += lines / 7)
        ASSERT_EQ(converted, std::string(out.GetBuffer() + i * converted.size(), converted.size())) << i;
    EXPECT_LT(seconds, 3.0);
}

TEST(Iso2022Jp, HalfKanaToJisCombinesMarks) {
    uint16_t code = 0;
    EXPECT_EQ(2, HalfKanaToJis(&code, "\xb6\xde"));
    EXPECT_EQ(0x252C, code);
    EXPECT_EQ(2, HalfKanaToJis(&code, "\xca\xdf"));
    EXPECT_EQ(0x2551, code);
    EXPECT_EQ(1, HalfKanaToJis(&code, "\xb1\xde"));
    EXPECT_EQ(0x2522, code);
    EXPECT_EQ(1, HalfKanaToJis(&code, "\xde"));
    EXPECT_EQ(0x212B, code);
    code = 7;
    EXPECT_EQ(0, HalfKanaToJis(&code, "\x9f"));
    EXPECT_EQ(0, HalfKanaToJis(&code, "\xe0"));
    EXPECT_EQ(7, code);
}

// Every double-byte character of CP932 that iconv maps to JIS X 0208 (and
// back to the same CP932 pair) must give iconv's ISO-2022-JP and EUC-JP
// codes, and the reverse arithmetic must give the pair back.
TEST(Iso2022Jp, EveryJisX0208CharacterMatchesIconv) {
    Iconv toJis("ISO-2022-JP", "CP932"), fromJis("CP932", "ISO-2022-JP");
    Iconv toEuc("EUC-JP", "CP932"), fromEuc("CP932", "EUC-JP");
    int compared = 0;
    int eucCompared = 0;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsLeadByte(lead)) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            std::string sjis{static_cast<char>(lead), static_cast<char>(trail)};
            unsigned code = static_cast<unsigned>(lead << 8 | trail);
            std::string jis, back;
            if (toJis(sjis, &jis) && jis.size() == 8 && fromJis(jis, &back) && back == sjis) {
                unsigned expected = static_cast<unsigned char>(jis[3]) << 8 | static_cast<unsigned char>(jis[4]);
                ASSERT_EQ(expected, SjisToJis(code)) << std::hex << code;
                ASSERT_EQ(code, JisPairToSjis(jis[3], jis[4])) << std::hex << code;
                ASSERT_EQ(jis, Convert(sjis)) << std::hex << code;
                std::string inPlace = jis;
                JisToSjisInPlace(inPlace.data());
                ASSERT_EQ(sjis, std::string(inPlace.c_str())) << std::hex << code;
                ++compared;
            }
            std::string euc;
            if (toEuc(sjis, &euc) && euc.size() == 2 && fromEuc(euc, &back) && back == sjis) {
                unsigned expected = (static_cast<unsigned char>(euc[0]) << 8 | static_cast<unsigned char>(euc[1])) & 0x7F7F;
                ASSERT_EQ(expected, SjisToJis(code)) << std::hex << code;
                int length = -1;
                std::unique_ptr<char[]> converted(EucToSjis(euc.data(), 2, &length));
                ASSERT_EQ(sjis, std::string(converted.get(), static_cast<size_t>(length))) << std::hex << code;
                ++eucCompared;
            }
        }
    }
    // JIS X 0208 has 6879 characters; a few CP932 duplicates map elsewhere.
    EXPECT_GE(compared, 6800);
    EXPECT_GE(eucCompared, 6800);
}

// Each half-width katakana on its own, against iconv's transliteration.
TEST(Iso2022Jp, EveryHalfWidthKatakanaMatchesIconv) {
    // Transliteration follows the locale's tables.
    std::setlocale(LC_ALL, "C.UTF-8");
    Iconv toJis("ISO-2022-JP//TRANSLIT", "CP932");
    int compared = 0;
    for (int c = 0xA1; c <= 0xDF; ++c) {
        std::string kana(1, static_cast<char>(c));
        std::string jis;
        if (!toJis(kana, &jis) || jis.size() != 8) continue;
        EXPECT_EQ(jis, Convert(kana)) << std::hex << c;
        ++compared;
    }
    EXPECT_GE(compared, 60);  // all but the two marks, which iconv cannot carry alone
}

// Every kana with and without a following voiced or semi-voiced mark,
// against Python's compatibility normalisation (NFKC), which merges a kana and
// its mark into one character where JIS X 0208 has one.
TEST(Iso2022Jp, KanaWithMarksMatchPython) {
    const char* script =
        "import unicodedata\n"
        "marks={'\\u3099':'\\u309b','\\u309a':'\\u309c'}\n"
        "def jis(s):\n"
        "  try: return s.encode('iso-2022-jp')\n"
        "  except UnicodeEncodeError: return None\n"
        "for b in range(0xa1,0xe0):\n"
        "  for m in (b'', b'\\xde', b'\\xdf'):\n"
        "    t=(bytes([b])+m).decode('cp932')\n"
        "    e=jis(unicodedata.normalize('NFKC',t))\n"
        "    if e is None:\n"
        "      e=jis(''.join(marks.get(x,x) for x in (unicodedata.normalize('NFKC',c) for c in t)))\n"
        "    print((bytes([b])+m).hex(), e.hex())\n";
    std::string folder = test::MakeTempFolder("kana");
    test::WriteFileBytes(folder + "/kana.py", script);
    std::string table;
    ASSERT_EQ(0, test::RunCommand("python3 " + folder + "/kana.py", &table));
    auto unhex = [](const std::string& h) {
        std::string r;
        for (size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        return r;
    };
    int lines = 0;
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        std::string line = table.substr(at, end - at);
        at = end == std::string::npos ? table.size() : end + 1;
        size_t space = line.find(' ');
        ASSERT_NE(std::string::npos, space) << line;
        std::string sjis = unhex(line.substr(0, space));
        EXPECT_EQ(unhex(line.substr(space + 1)), Convert(sjis)) << line;
        ++lines;
    }
    EXPECT_EQ(63 * 3, lines);
}

}  // namespace
}  // namespace pelko
