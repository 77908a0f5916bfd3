// Single-part bodies in each mode, and the DATA form of composed text:
// CR LF line ends only, periods doubled at line starts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codec/base64.h"
#include "codec/iso2022jp.h"
#include "codec/text_mode.h"
#include "smtp/mail_composer.h"
#include "support/utf8_mode.h"

namespace pelko {
namespace {

using Text = std::unique_ptr<char[]>;

const std::string kLines = kMimeVersionLines;
const std::string kKanjiBody = "\x8a\xbf\r\n";  // one kanji and a line end

std::string Compose(MailComposer& m, const std::string& body, const char* contentTypeLine) {
    std::string out = Text(m.ComposeBody(body.c_str(), contentTypeLine)).get();
    EXPECT_EQ(out.substr(0, kLines.size()), kLines);
    return out.substr(kLines.size());
}

// No CR without LF after it, no LF without CR before it.
bool OnlyCrLf(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    }
    return true;
}

TEST(ComposeBody, HeadAndContentPerMode) {
    struct Case {
        const char* option;  // content-type option, or null
        const char* line;    // Content-Type entry, or null
        std::string body;
        std::string expected;  // after the version lines
    } cases[] = {
        {nullptr, nullptr, "", "Content-Type: text/plain\r\n\r\n"},
        {nullptr, nullptr, "Hi\r\n", "Content-Type: text/plain\r\n\r\nHi\r\n"},
        {nullptr, nullptr, kKanjiBody,
         "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n\r\n\x1b$B\x34\x41\x1b(B\r\n"},
        {": text/html; charset=iso-2022-jp", "Content-Type: text/html; charset=iso-2022-jp", kKanjiBody,
         "Content-Type: text/html; charset=iso-2022-jp\r\n\r\n\x1b$B\x34\x41\x1b(B\r\n"},
        {": text/html; charset=utf-8", "Content-Type: text/html; charset=utf-8", "<p>hi</p>",
         "Content-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>"},
        {": text/plain; charset=utf-8", "Content-Type: text/plain; charset=utf-8", "\xc3\xa9",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nw6k=\r\n"},
        {": text/plain; charset=iso-8859-1", "Content-Type: text/plain; charset=iso-8859-1",
         "caf\xe9 = 1\r\n.",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "caf=E9 =3D 1\r\n.."},
        // A multipart entry: the caller wrote the whole body.
        {nullptr, "Content-Type: multipart/alternative; boundary=\"x\"", "--x\r\n.\r\n--x--\r\n",
         "Content-Type: multipart/alternative; boundary=\"x\"\r\n\r\n--x\r\n..\r\n--x--\r\n"},
    };
    for (const Case& c : cases) {
        MailComposer m;
        if (c.option != nullptr) {
            ASSERT_EQ(m.SetContentType(c.option), 1);
        }
        EXPECT_EQ(Compose(m, c.body, c.line), c.expected) << (c.option ? c.option : "(no option)");
    }
}

TEST(ComposeBody, LargeJapaneseBodyEqualsTheConverterOnTheWholeText) {
    // Over 64 KiB of everything the conversion merges or escapes: kanji,
    // half-width kana with voiced marks, ASCII, line ends; the body is
    // converted in pieces and must come out as the engine's converter gives
    // the whole text.  Its first unit is checked against literal bytes too
    // (Python's iso2022_jp codec on the full-width forms of its kana).
    const std::string unit = "\x8a\xbf\xb6\xde\xca\xdf a\xb1\r\n.\x82\xa0\x82\xa0\xb1";
    std::string body;
    while (body.size() < 300000) body += unit + std::string(body.size() % 7, 'x');
    body += std::string(70000, '\xb1') + "\x8a";  // a long kana run and a final lone lead byte
    PCStr converted, expected;
    ToIso2022Jp(body.c_str(), converted);
    DoubleDots(converted, expected);
    MailComposer m;
    const std::string head = "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n\r\n";
    const std::string composed = Compose(m, body, nullptr);
    EXPECT_EQ(composed, head + std::string(expected.Buffer, expected.Length));
    const std::string firstUnit = "\x1b$B4A%,%Q\x1b(B a\x1b$B%\"\x1b(B\r\n..\x1b$B$\"$\"%\"4A";
    EXPECT_EQ(composed.substr(head.size(), firstUnit.size()), firstUnit);
}

TEST(ComposeBody, LargeJapaneseBodyInTheUtf8ModeKeepsItsCharacters) {
    // UTF-8 text sent as ISO-2022-JP goes by way of CP932, whose trail bytes
    // may be ASCII ("\xe3\x82\xa2" is 0x83 0x41): the pieces of a body over
    // 64 KiB must still end between characters, as in the default mode.
    std::string utf8, cp932;
    for (int i = 0; i < 40000; ++i) {
        utf8 += "\xe3\x82\xa2";  // katakana A
        cp932 += "\x83\x41";
    }
    auto content = [](const std::string& composed) { return composed.substr(composed.find("\r\n\r\n") + 4); };
    std::string expected;
    {
        MailComposer m;
        expected = content(Compose(m, cp932, nullptr));
    }
    test::Utf8Mode utf8Mode;
    TextModeScope entry;
    MailComposer m;
    ASSERT_EQ(m.SetContentType(": text/plain; charset=iso-2022-jp"), 1);
    const std::string got = content(Compose(m, utf8, nullptr));
    EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " expected";
}

TEST(ComposeBody, Base64BodyIsCutIn51ByteLines) {
    MailComposer m;
    m.SetContentType(": text/plain; charset=utf-8");
    std::string body = "\xc3" + std::string(119, 'a');  // 120 bytes, one of them 8-bit
    std::string out = Compose(m, body, "Content-Type: text/plain; charset=utf-8");
    std::string content = out.substr(out.find("\r\n\r\n") + 4);
    EXPECT_EQ(content.find("\r\n"), 68u);
    EXPECT_EQ(content.find("\r\n", 70), 138u);
    EXPECT_EQ(content.size(), 68u + 2 + 68 + 2 + 24 + 2);
}

TEST(ComposeBody, Base64TextIsEncodedWithCrLfLineEnds) {
    MailComposer m;
    m.SetContentType(": text/plain; charset=utf-8");
    std::string out = Compose(m, "\xc3\xa9\nx\n", "Content-Type: text/plain; charset=utf-8");
    std::string content = out.substr(out.find("\r\n\r\n") + 4);
    EXPECT_EQ(content, "w6kNCngNCg==\r\n");  // as Python's base64 encodes the CR LF text
    Base64Decoder decoder;
    char decoded[64];
    int n = decoder.Decode(content.data(), static_cast<int>(content.size()), decoded, sizeof decoded);
    EXPECT_EQ(std::string(decoded, n > 0 ? n : 0), "\xc3\xa9\r\nx\r\n");
}

TEST(ComposeBody, PeriodsAtLineStartsAreDoubled) {
    MailComposer m;
    EXPECT_EQ(Compose(m, ".start\r\nline\r\n.\r\n", nullptr),
              "Content-Type: text/plain\r\n\r\n..start\r\nline\r\n..\r\n");
    EXPECT_EQ(Compose(m, "a.b\r\n x.\r\n", nullptr), "Content-Type: text/plain\r\n\r\na.b\r\n x.\r\n");
}

TEST(ComposeBody, BareLineEndsBecomeCrLfInEveryMode) {
    const std::string body = ".a\nb\r.c\r\n\n.";
    const std::string repaired = "..a\r\nb\r\n..c\r\n\r\n..";
    MailComposer plain;
    EXPECT_EQ(Compose(plain, body, nullptr), "Content-Type: text/plain\r\n\r\n" + repaired);
    for (const char* option : {": text/plain; charset=iso-8859-1", ": text/plain; charset=iso-2022-jp"}) {
        MailComposer m;
        m.SetContentType(option);
        std::string out = Compose(m, body + kKanjiBody, "Content-Type: text/plain");
        EXPECT_TRUE(OnlyCrLf(out)) << option;
        EXPECT_NE(out.find("\r\n\r\n" + repaired), std::string::npos) << option;
    }
    MailComposer multi;
    EXPECT_TRUE(OnlyCrLf(Compose(multi, "--x\n.\r--x--\n", "Content-Type: multipart/mixed;\n boundary=x")));
}

TEST(ComposeDataLines, RepairWorksAcrossFeeds) {
    struct Case {
        const char* first;
        const char* second;
        const char* expected;
    } cases[] = {
        {"a\r", "\n.b", "a\r\n..b"},   // CR LF split between two blocks
        {"a\r", ".b", "a\r\n..b"},     // a lone CR at a block's end
        {"a\r", "", "a\r\n"},          // ... and at the stream's end
        {".", ".", "..."},             // only the first period starts a line
        {"x\n", "\r\n.", "x\r\n\r\n.."},
    };
    for (const Case& c : cases) {
        DataLineFilter filter;
        PCStr out;
        filter.Feed(c.first, std::strlen(c.first), out);
        filter.Feed(c.second, std::strlen(c.second), out);
        filter.Finish(out);
        EXPECT_EQ(std::string(out.Buffer, out.Length), c.expected) << c.first << "|" << c.second;
    }
    PCStr in, out;
    in.AddStr(".x\n.");
    out.AddStr("old");
    DoubleDots(in, out);
    EXPECT_EQ(std::string(out.Buffer, out.Length), "..x\r\n..");
}

}  // namespace
}  // namespace pelko
