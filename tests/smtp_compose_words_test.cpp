// Encoded words of the composer: the content-type option, subjects,
// addresses and the chunking that keeps every word a whole fragment.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/iso2022jp.h"
#include "smtp/mail_composer.h"

namespace pelko {
namespace {

using Text = std::unique_ptr<char[]>;

const std::string kKanji = "\x8a\xbf";         // one kanji in Shift_JIS
const std::string kName = "\x96\xbc\x91\x4f";  // a two-kanji name

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string Jis(const std::string& sjis) {
    PCStr out;
    ToIso2022Jp(sjis.c_str(), out);
    return std::string(out.Buffer, out.Length);
}

std::string WithoutEscapes(const std::string& jis) {
    std::string out;
    for (size_t i = 0; i < jis.size();) {
        if (jis[i] == 0x1b) {
            i += 3;
            continue;
        }
        out += jis[i++];
    }
    return out;
}

// The decoded payloads of the "=?cs?B?...?=" words of a text, one per word.
std::vector<std::string> WordPayloads(const std::string& text, const std::string& prefix) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        at += prefix.size();
        size_t end = text.find("?=", at);
        if (end == std::string::npos) break;
        Base64Decoder decoder;
        char out[256];
        int n = decoder.Decode(text.data() + at, static_cast<int>(end - at), out, sizeof out);
        words.emplace_back(out, n < 0 ? 0 : n);
        at = end + 2;
    }
    return words;
}

TEST(ComposeContentType, OptionSetsTypeCharsetPrefixAndMode) {
    struct Case {
        const char* option;
        const char* type;
        const char* charset;
        const char* prefix;
        int mode;
    } cases[] = {
        {": text/html; charset=utf-8", "text/html", "utf-8", "=?utf-8?B?", MODE_BASE64},
        {": text/plain; charset=iso-8859-1", "text/plain", "iso-8859-1", "=?iso-8859-1?B?", MODE_QP},
        {": text/plain; charset=ISO-2022-JP", "text/plain", "ISO-2022-JP", "=?ISO-2022-JP?B?", MODE_JIS},
        {": text/html; charset=\"Shift_JIS\"", "text/html", "Shift_JIS", "=?Shift_JIS?B?", MODE_BASE64},
        // The Content-Type line keeps the whole value, the words its token.
        {": text/plain; charset=utf-8; format=flowed", "text/plain", "utf-8; format=flowed", "=?utf-8?B?",
         MODE_BASE64},
        {": text/plain; charset=\"utf-8\"; format=flowed", "text/plain", "utf-8", "=?utf-8?B?", MODE_BASE64},
        {":text/html", "text/html", "ISO-2022-JP", "=?ISO-2022-JP?B?", MODE_JIS},
        {"text/html", "", "ISO-2022-JP", "=?ISO-2022-JP?B?", MODE_JIS},  // no blank, no ':'
    };
    for (const Case& c : cases) {
        MailComposer m;
        EXPECT_EQ(m.SetContentType(c.option), 1) << c.option;
        EXPECT_STREQ(m.ContentType, c.type) << c.option;
        EXPECT_STREQ(m.Charset, c.charset) << c.option;
        EXPECT_STREQ(m.WordPrefix, c.prefix) << c.option;
        EXPECT_EQ(m.Mode, c.mode) << c.option;
    }
}

TEST(ComposeContentType, RefusesCharsetsThatWouldBreakTheHeadAndIgnoresLongTypes) {
    std::string longCharset = ": text/plain; charset=" + std::string(32, 'x');
    // The name must also fit the encoded words' "=?name?B?" prefix whole,
    // or every word would be cut into an undecodable one.
    std::string fits = ": text/plain; charset=" + std::string(26, 'x');
    std::string overPrefix = ": text/plain; charset=" + std::string(27, 'x');
    std::string fitsWithParameter = ": text/plain; charset=" + std::string(20, 'x') + "; f=abcde";
    struct Case {
        std::string option;
        int result;
        const char* error;
    } cases[] = {
        {longCharset, 0, kErrorCharsetTooLong},
        {overPrefix, 0, kErrorCharsetTooLong},
        {fits, 1, ""},
        {fitsWithParameter, 1, ""},
        {": text/plain; charset=utf-8\r\nBcc: x@y", 0, kErrorCharsetInvalid},
        {": text/plain; charset=a?b", 0, kErrorCharsetInvalid},
        {": text/plain; charset=", 0, kErrorCharsetInvalid},
    };
    for (const Case& c : cases) {
        MailComposer m;
        EXPECT_EQ(m.SetContentType(c.option.c_str()), c.result) << c.option;
        EXPECT_STREQ(m.ComposeError(), c.error) << c.option;
        if (c.result == 0) {  // a refusal changes nothing
            EXPECT_STREQ(m.Charset, "ISO-2022-JP");
            EXPECT_STREQ(m.ContentType, "");
            EXPECT_EQ(m.Mode, MODE_JIS);
        } else {
            std::string prefix(m.WordPrefix);
            EXPECT_EQ(prefix.substr(prefix.size() - 3), "?B?") << c.option;
        }
    }
    MailComposer m;
    m.SetContentType((": " + std::string(64, 't')).c_str());
    EXPECT_STREQ(m.ContentType, "");
    m.SetContentType((": " + std::string(63, 't')).c_str());
    EXPECT_EQ(std::string(m.ContentType), std::string(63, 't'));
}

TEST(ComposeSubject, PlainTextStaysAndLineBreaksBecomeBlanks) {
    MailComposer m;
    EXPECT_STREQ(Text(m.EncodeSubject("Hello")).get(), "Hello");
    EXPECT_STREQ(Text(m.EncodeSubject("a\r\nb\nc")).get(), "a  b c");
    EXPECT_STREQ(Text(m.EncodeSubject(nullptr)).get(), "");
}

TEST(ComposeSubject, ThirtyKanjiMakeTwoWholeWords) {
    MailComposer m;
    std::string subject = Text(m.EncodeSubject(Repeat(kKanji, 30).c_str())).get();
    std::string half = Jis(Repeat(kKanji, 15));
    ASSERT_EQ(half, "\x1b$B" + Repeat("4A", 15) + "\x1b(B");
    // The words as Python's base64 writes that text.
    const std::string word = "=?ISO-2022-JP?B?GyRCNEE0QTRBNEE0QTRBNEE0QTRBNEE0QTRBNEE0QTRBGyhC?=";
    EXPECT_EQ(subject, word + "\r\n " + word);
    std::vector<std::string> words = WordPayloads(subject, "=?ISO-2022-JP?B?");
    ASSERT_EQ(words.size(), 2u) << subject;
    EXPECT_EQ(words[0], half);
    EXPECT_EQ(words[1], half);
    EXPECT_NE(subject.find("?=\r\n =?ISO-2022-JP?B?"), std::string::npos);
    EXPECT_EQ(subject.find("\r\n", subject.find("\r\n") + 1), std::string::npos);  // one fold
}

// The expected text comes from the engine's own converter: this shows that
// the words, joined, give the conversion of the whole subject; the literal
// vectors of the conversion are in the codec tests and above.
TEST(ComposeSubject, LongSubjectWordsFitTheirSizeAndJoinToTheConverterOutput) {
    MailComposer m;
    std::string sjis = "Re: " + Repeat(kKanji + "ab", 40);
    std::string subject = Text(m.EncodeSubject(sjis.c_str())).get();
    std::vector<std::string> words = WordPayloads(subject, "=?ISO-2022-JP?B?");
    ASSERT_GT(words.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_LE(words[i].size(), i == 0 ? 36u : 42u);
        // Each word is a complete fragment: its JIS runs are closed.
        size_t open = words[i].rfind("\x1b$B");
        if (open != std::string::npos) {
            EXPECT_NE(words[i].find("\x1b(B", open), std::string::npos);
        }
        joined += words[i];
    }
    // Joined, the words hold the converted text (re-opened runs aside).
    EXPECT_EQ(WithoutEscapes(joined), WithoutEscapes(Jis(sjis)));
}

TEST(ComposeSubject, Utf8WordsNeverSplitACharacter) {
    MailComposer m;
    m.SetContentType(": text/plain; charset=utf-8; format=flowed");
    std::string subject = "a" + Repeat("\xc3\xa9", 30);  // 'a' and 30 two-byte letters
    std::vector<std::string> words = WordPayloads(Text(m.EncodeSubject(subject.c_str())).get(), "=?utf-8?B?");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].size(), 35u);  // 36 would end inside a letter
    EXPECT_EQ(words[0] + words[1], subject);
    for (const std::string& w : words) EXPECT_NE(static_cast<unsigned char>(w[0]), 0xa9);
}

TEST(ComposeAddress, EncodesTheNamePartOfEachForm) {
    MailComposer m;
    // The payloads come from the engine's converter; its output for the
    // name is pinned by the bytes of Python's iso2022_jp codec.
    const std::string jisName = Jis(kName);
    ASSERT_EQ(jisName, "\x1b$BL>A0\x1b(B");
    ASSERT_EQ(Jis(kName + " "), "\x1b$BL>A0\x1b(B ");
    struct Case {
        std::string in;
        std::string before;   // text before the words
        std::string payload;  // decoded words ("" when nothing is encoded)
        std::string after;    // text after the words
    } cases[] = {
        {"Name <a@b.example>", "Name <a@b.example>", "", ""},
        {kName + " <a@b.example>", "", Jis(kName + " "), "<a@b.example>"},
        {"a@b.example (" + kName + ")", "a@b.example (", jisName, ")"},
        {"@" + kName, "", jisName, ""},
        {"@Shown Name", "Shown Name", "", ""},
        {kName + "a@b.example", jisName + "a@b.example", "", ""},  // no form: converted only
        {"a@b.example\r\nRCPT TO:<x@y>", "a@b.example  RCPT TO:<x@y>", "", ""},
    };
    for (const Case& c : cases) {
        std::string got = Text(m.EncodeAddress(c.in.c_str())).get();
        if (c.payload.empty()) {
            EXPECT_EQ(got, c.before);
            continue;
        }
        std::vector<std::string> words = WordPayloads(got, "=?ISO-2022-JP?B?");
        ASSERT_EQ(words.size(), 1u) << got;
        EXPECT_EQ(words[0], c.payload);
        EXPECT_EQ(got.substr(0, c.before.size()), c.before);
        EXPECT_EQ(got.substr(got.rfind("?=") + 2), c.after);
    }
}

TEST(ComposeAddress, LongNamesFoldWithTwoBlanks) {
    MailComposer m;
    std::string got = Text(m.EncodeAddress((Repeat(kKanji, 40) + " <a@b.example>").c_str())).get();
    EXPECT_EQ(WordPayloads(got, "=?ISO-2022-JP?B?").size(), 3u);
    EXPECT_NE(got.find("?=\r\n  =?"), std::string::npos);
    EXPECT_EQ(got.substr(got.size() - 15), "?=<a@b.example>");
}

TEST(ComposeChunk, FindOutsideJisSkipsDoubleByteRuns) {
    // '<' (0x3C) and '(' (0x28) occur as bytes of JIS characters.
    std::string text = "\x1b$B\x3c\x28\x1b(B(x<y";
    EXPECT_EQ(FindOutsideJis(text.c_str(), '<'), 10);
    EXPECT_EQ(FindOutsideJis(text.c_str(), '('), 8);
    EXPECT_EQ(FindOutsideJis(text.c_str(), '>'), -1);
}

TEST(ComposeChunk, ReopensACutRunAndAlwaysMovesForward) {
    MailComposer m;
    PCStr text, out;
    std::string jis = Jis("ab" + Repeat(kKanji, 10));  // "ab" ESC$B 20 bytes ESC(B
    text.Add(jis.data(), static_cast<int>(jis.size()));
    ASSERT_EQ(m.TakeChunk(text, 16, out), 16);
    EXPECT_EQ(std::string(out.Buffer, out.Length), "ab\x1b$B" + jis.substr(5, 8) + "\x1b(B");
    EXPECT_EQ(std::string(text.Buffer, 3), "\x1b$B");
    int rest = text.Length;
    EXPECT_EQ(m.TakeChunk(text, 42, out), rest);  // the rest fits
    EXPECT_EQ(m.TakeChunk(text, 42, out), 0);
    // A limit below one character still consumes bytes: no caller can loop.
    text.AddStr("\x1b$B\x30\x21\x1b(B");
    EXPECT_GT(m.TakeChunk(text, 4, out), 0);
}

}  // namespace
}  // namespace pelko
