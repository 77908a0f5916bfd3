// The entity tree: tokenizer modes, header field parsing, unfolding,
// delimiter recognition, leaves in document order, and bounded nesting.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "mime/entity.h"
#include "mime/field_tokens.h"
#include "support/peers.h"

namespace {

using namespace pelko;

std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string MailFile(const std::string& bytes) {
    static const std::string dir = test::MakeTempFolder("mime-entity");
    static int n = 0;
    std::string path = dir + "/m" + std::to_string(n++) + ".eml";
    test::WriteFileBytes(path, bytes);
    return path;
}

std::vector<std::string> Tokens(int mode, const char* text) {
    std::vector<std::string> out;
    char buffer[64];
    for (int i = 0; i < 20; ++i) {
        Token t = NextToken(mode, text, buffer, sizeof buffer);
        out.push_back(std::to_string(t.kind) + ":" + buffer);
        if (t.kind == TokEnd || t.kind == TokError) break;
        text = t.rest;
    }
    return out;
}

TEST(Tokenizer, BothModes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Tokens(kRfc2045, " text/plain; a=\"q\\\"x\" (c (n)) [l]"),
              (V{"2:text", "7:/", "2:plain", "7:;", "2:a", "7:=", "3:q\"x", "5:c (n)", "4:l", "9:"}));
    // '/', '?' and '=' are specials only for RFC 2045; '.' only for RFC 822.
    EXPECT_EQ(Tokens(kRfc822, "1.0 a/b=c"), (V{"1:1", "6:.", "1:0", "1:a/b=c", "9:"}));
    EXPECT_EQ(Tokens(kRfc2045, "1.0\x01\x80x"), (V{"2:1.0", "8:\x01", "2:\x80x", "9:"}));
    EXPECT_EQ(Tokens(kRfc2045, "\"open"), (V{"-1:"}));
    EXPECT_EQ(Tokens(kRfc2045, "(a (b)"), (V{"-1:"}));
    EXPECT_EQ(Tokens(kRfc2045, "[a[b]"), (V{"-1:"}));
    EXPECT_EQ(Tokens(kRfc2045, "\"end\\"), (V{"-1:"}));
    // A quoted string longer than the output is an error, a token is cut.
    char small[4];
    EXPECT_EQ(NextToken(kRfc2045, "\"abcdef\"", small, sizeof small).kind, TokError);
    Token t = NextToken(kRfc2045, "abcdef", small, sizeof small);
    EXPECT_EQ(t.kind, TokToken);
    EXPECT_STREQ(small, "abc");
    EXPECT_STREQ(t.rest, "def");
}

TEST(Tokenizer, FieldNameIs) {
    EXPECT_TRUE(FieldNameIs("content-TYPE: x", "Content-Type"));
    EXPECT_TRUE(FieldNameIs("Content-Type \t: x", "Content-Type"));
    EXPECT_FALSE(FieldNameIs("Content-Types: x", "Content-Type"));
    EXPECT_FALSE(FieldNameIs("Content-Type x", "Content-Type"));
}

// The root entity of a one-part mail.
struct Parsed {
    MimeMessage message;
    MimeEntity* root = nullptr;
    bool loaded = false;
    explicit Parsed(const std::string& mail) {
        loaded = message.Load(MailFile(Crlf(mail)));
        root = message.Root();
    }
    std::string Param(const char* name) {
        MimeParam* p = FindParam(*root, name);
        return p && p->Value() ? *p->Value() : "<none>";
    }
    std::string Type() {
        if (!root->Type()) return "<none>";
        return *root->Type() + "/" + (root->Subtype() ? *root->Subtype() : "<none>");
    }
};

TEST(Header, ContentTypeAndVersionParsing) {
    struct Case {
        const char* header;
        const char* type;
        const char* charset;
    } cases[] = {
        {"Content-Type: text/plain; charset=\"iso-2022-jp\"", "text/plain", "iso-2022-jp"},
        {"Content-Type: Text/HTML;", "Text/HTML", "<none>"},
        {"Content-Type: text/plain (a comment); charset=x", "text/plain", "x"},
        {"Content-Type: text/plain;\n\tcharset=folded", "text/plain", "folded"},
        {"Content-Type: image/gif name=x", "image/gif", "<none>"},  // ends the header early
        {"MIME-Version: 1.0 (generated)\nContent-Type: image/png", "image/png", "<none>"},
        // A bad version ends the header: the Content-Type after it is not read
        // and no defaults apply.
        {"MIME-Version: 2.0\nContent-Type: image/png", "<none>", "<none>"},
        {"Content-Type: image/png\nMIME-Version: 1.x", "image/png", "<none>"},
        {"Content-Type: broken", "broken/<none>", "<none>"},  // the type is kept at once
        {"X-Other: 1", "text/plain", "<none>"},
    };
    for (const Case& c : cases) {
        Parsed p(std::string(c.header) + "\n\nbody\n");
        ASSERT_TRUE(p.loaded) << c.header;
        EXPECT_EQ(p.Type(), c.type) << c.header;
        EXPECT_EQ(p.Param("charset"), c.charset) << c.header;
    }
    Parsed bad("Content-Type: text/plain; a=1; b=\"2\"; c\n\n");
    EXPECT_EQ(bad.Param("a"), "1");  // parameters before the failure stay
    EXPECT_EQ(bad.Param("B"), "2");
    EXPECT_FALSE(bad.root->Encoding());

    Parsed enc("Content-Transfer-Encoding: Base64 (c)\n\n");
    EXPECT_EQ(*enc.root->Encoding(), "Base64");
    Parsed def("Subject: x\n\n");
    EXPECT_EQ(*def.root->Encoding(), "7bit");
}

TEST(Header, DispositionFileName) {
    struct Case {
        const char* field;
        const char* name;
    } cases[] = {
        {"Content-Disposition: attachment; filename=a.txt; size=3", "a.txt; size=3"},
        {"Content-Disposition: attachment; FILENAME=\"b c.txt\"; size=3", "b c.txt"},
        {"Content-Disposition: attachment; filename=\"\"", "<none>"},
        {"Content-Disposition: attachment; name=x", "<none>"},
    };
    for (const Case& c : cases) {
        Parsed p(std::string(c.field) + "\n\n");
        const auto& name = p.root->DispositionName();
        EXPECT_EQ(name ? *name : "<none>", c.name) << c.field;
    }
    Parsed longName("Content-Disposition: attachment; filename=" + std::string(600, 'n') + "\n\n");
    EXPECT_EQ(longName.root->DispositionName()->size(), 511u);
}

TEST(Header, ReadFieldUnfolds) {
    struct Case {
        const char* mail;
        const char* field;
    } cases[] = {
        // Only the line break goes: the blanks of the fold stay.
        {"Subject: a\n b\n\n", "Subject: a b"},
        {"Subject: a\n\tb\n\n", "Subject: a\tb"},
        {"Subject: a\n  b\n\n", "Subject: a  b"},
        {"Subject: a \t\n\n", "Subject: a"},
        {"Subject: a\rb\n\n", "Subject: a\rb"},  // a CR alone is text
    };
    // The same with CR LF line ends, LF alone, and both in one header.
    auto mixed = [](const std::string& lf) {
        std::string out;
        for (size_t i = 0; i < lf.size(); ++i) out += lf[i] == '\n' && i % 2 ? "\r\n" : lf.substr(i, 1);
        return out;
    };
    for (const Case& c : cases) {
        for (const std::string& text : {Crlf(c.mail), std::string(c.mail), mixed(c.mail)}) {
            MimeEntity e(MailFile(text), nullptr, 0, -1);
            ASSERT_TRUE(e.OpenView());
            std::string field;
            ASSERT_TRUE(e.ReadField(field));
            EXPECT_EQ(field, c.field) << ::testing::PrintToString(text);
            EXPECT_FALSE(e.ReadField(field)) << "the empty line ends the header";
        }
    }
    // A continuation line without a line end is no field.
    MimeEntity cut(MailFile("Subject: a\r\n b"), nullptr, 0, -1);
    ASSERT_TRUE(cut.OpenView());
    std::string field;
    EXPECT_FALSE(cut.ReadField(field));
}

std::vector<std::string> LeafTexts(MimeMessage& message, const std::string& bytes) {
    std::vector<std::string> out;
    for (MimeEntity* leaf = message.FirstLeaf(); leaf; leaf = message.NextLeaf())
        out.push_back(bytes.substr(static_cast<size_t>(leaf->Start()),
                                   static_cast<size_t>(leaf->End() - leaf->Start())));
    return out;
}

TEST(Multipart, DelimitersAndLeaves) {
    std::string bytes = Crlf(
        "Content-Type: multipart/mixed; boundary=\"b\"\n"
        "\n"
        "--b\n"  // shares the CR LF of the blank line
        "\n"
        "one\n"
        "--b  \n"  // trailing spaces: not a delimiter
        "--bx\n"   // the boundary runs on: not a delimiter
        "--b\n"
        "Content-Type: multipart/alternative; boundary=c\n"
        "\n"
        "--c\n"
        "\n"
        "two\n"
        "--c\n"
        "\n"
        "three\n"
        "--c--\n"
        "--b\t\n"
        "\n"
        "four\n"
        "--b--\n"
        "epilogue\n");
    MimeMessage message;
    ASSERT_TRUE(message.Load(MailFile(bytes)));
    EXPECT_EQ(LeafTexts(message, bytes),
              (std::vector<std::string>{"\r\none\r\n--b  \r\n--bx", "\r\ntwo", "\r\nthree",
                                        "\r\nfour"}));
    // Lines of a part keep their CR LF; the last has none.
    MimeEntity* first = message.FirstLeaf();
    ASSERT_TRUE(first->OpenView());
    char line[8];
    std::vector<std::string> lines;
    for (int n = first->ReadFirstLine(line, sizeof line); n >= 0; n = first->ReadLine(line, sizeof line))
        lines.push_back(std::string(line, static_cast<size_t>(n)));
    EXPECT_EQ(lines, (std::vector<std::string>{"\r\n", "one\r\n", "--b  \r\n", "--bx"}));
    // A line longer than the buffer comes in pieces.
    ASSERT_EQ(first->ReadFirstLine(line, 4), 2);
    EXPECT_EQ(first->ReadLine(line, 4), 3);
    EXPECT_STREQ(line, "one");
}

// The first acceptable occurrence, found by trying every start.
int64_t NaiveDelimiter(const std::string& text, int64_t pos, int64_t end, const std::string& pat) {
    const int64_t length = static_cast<int64_t>(pat.size());
    for (int64_t s = pos >= 1 ? pos - 1 : 0; s + length - 1 < end; ++s) {
        if (text.compare(static_cast<size_t>(s), pat.size(), pat) != 0) continue;
        int64_t after = s + length;
        unsigned char c = after < static_cast<int64_t>(text.size()) ? text[after] : 0;
        if (after >= static_cast<int64_t>(text.size()) || c < 32 || c >= 128 || c == '-') return s;
    }
    return -1;
}

// The shift-table search, and the linear scan it hands over to when a
// hostile text makes it compare too much, both find exactly what trying
// every start finds.
TEST(Multipart, DelimiterSearchMatchesEveryStart) {
    std::mt19937 rng(7);
    const char alphabet[] = "\r\n-ab";
    for (int round = 0; round < 60; ++round) {
        std::string boundary(1 + rng() % (round < 30 ? 4 : 60), 'a');
        if (round % 3 == 0) boundary.back() = 'b';
        // A boundary that repeats the delimiter's own start within itself.
        if (round % 5 == 4)
            for (int r = 0; r < 8; ++r) boundary += "\r\n--" + boundary.substr(0, 1);
        std::string pat = "\r\n--" + boundary;
        std::string text = "X: y\r\n\r\n";
        while (text.size() < 30000) {
            if (rng() % 4 == 0) text += pat;
            else if (rng() % 3 == 0) text += std::string(rng() % 200, 'a');
            else text += alphabet[rng() % 5];
        }
        MimeEntity e(MailFile(text), nullptr, 0, -1);
        ASSERT_TRUE(e.OpenView());
        ASSERT_TRUE(e.ParseEntity());
        for (int64_t pos = 0; pos < static_cast<int64_t>(text.size()); pos += 1 + rng() % 3000) {
            e.SetPos(pos);
            int64_t expected = NaiveDelimiter(text, pos, e.End(), pat);
            ASSERT_EQ(e.FindDelimiter(pat.data(), pat.size()), expected) << round << " " << pos;
            if (expected >= 0) {
                EXPECT_EQ(e.Pos(), expected + static_cast<int64_t>(pat.size()));
            }
        }
    }
}

TEST(Multipart, LongBoundaryOverItsOwnByteStaysFast) {
    std::string boundary(4000, 'a');
    std::string bytes = "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" +
                        boundary + "\r\n\r\n" + std::string(4 << 20, 'a') + "\r\n--" + boundary +
                        "--\r\n";
    std::string file = MailFile(bytes);
    auto started = std::chrono::steady_clock::now();
    MimeMessage message;
    ASSERT_TRUE(message.Load(file));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 2.0);  // the shift table alone compares ~16e9 bytes here
    ASSERT_NE(message.FirstLeaf(), nullptr);
    EXPECT_EQ(message.FirstLeaf()->End() - message.FirstLeaf()->Start(), (4 << 20) + 2);

    // A boundary that repeats the delimiter's start within itself matches
    // in full every five bytes, and each match is refused ('x' follows).
    std::string pat = "\r\n--";
    for (int i = 0; i < 2000; ++i) pat += "x\r\n--";
    std::string text;
    for (int i = 0; i < 1000000; ++i) text += "\r\n--x";
    MimeEntity e(MailFile(text), nullptr, 0, -1);
    ASSERT_TRUE(e.OpenView());
    ASSERT_TRUE(e.ParseEntity());
    e.SetPos(0);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(e.FindDelimiter(pat.data(), pat.size()), -1);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 2.0);
}

TEST(Multipart, MalformedStructuresFail) {
    const char* cases[] = {
        "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nno closing\n",
        "Content-Type: multipart/mixed; boundary=b\n\n--b--\n",
        "Content-Type: multipart/mixed\n\n--b\n\nx\n--b--\n",
        "Content-Type: multipart/mixed; boundary=b\n\nno delimiter\n",
        // The failure of a nested part fails the whole.
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/mixed; "
        "boundary=c\n\n--c\n\nx\n--b--\n",
    };
    for (const char* mail : cases) {
        MimeMessage message;
        EXPECT_FALSE(message.Load(MailFile(Crlf(mail)))) << mail;
    }
    MimeMessage missing;
    EXPECT_FALSE(missing.Load("/nonexistent/mail.eml"));
    MimeMessage empty;
    EXPECT_FALSE(empty.Load(MailFile("")));
    // A closing delimiter at the very end of the file without a line end.
    MimeMessage last;
    EXPECT_TRUE(last.Load(MailFile(Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n") + "--b--")));
}

// A part made only of header lines ends at its delimiter: the fields of the
// parts after it are not its own.  (Reading on to the end of the file for
// every such part would also make the parse quadratic in the part count.)
TEST(Multipart, HeaderOfAPartEndsWithThePart) {
    std::string bytes = Crlf(
        "Content-Type: multipart/mixed; boundary=b\n"
        "\n"
        "--b\n"
        "X-Only: header\n"
        "--b\n"
        "Content-Type: application/pdf; name=\"a.pdf\"\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "JVBERg==\n"
        "--b--\n");
    MimeMessage message;
    ASSERT_TRUE(message.Load(MailFile(bytes)));
    MimeEntity* first = message.FirstLeaf();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first->Type() + "/" + *first->Subtype() + " " + *first->Encoding(), "text/plain 7bit");
    EXPECT_EQ(FindParam(*first, "name"), nullptr);
    MimeEntity* second = message.NextLeaf();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second->Subtype() + " " + *second->Encoding(), "pdf base64");
}

TEST(Multipart, NestingIsBounded) {
    auto nested = [](int depth) {
        std::string mail, tail;
        for (int i = 0; i < depth; ++i) {
            mail += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
                    std::to_string(i) + "\n";
            tail = "\n--b" + std::to_string(i) + "--" + tail;
        }
        return Crlf(mail + "\nleaf" + tail + "\n");
    };
    MimeMessage ok;
    EXPECT_TRUE(ok.Load(MailFile(nested(64))));
    MimeMessage deep;
    EXPECT_FALSE(deep.Load(MailFile(nested(65))));
    MimeMessage veryDeep;  // no stack or mapping exhaustion
    EXPECT_FALSE(veryDeep.Load(MailFile(nested(20000))));
}

// Under Wine this case takes minutes (each part maps the mail file for its
// own view, every mapping a round trip to the Wine server), so the Windows
// run leaves it out (tests/windows/windows_tests.cmake).
TEST(Multipart, ManyPartsAreReleasedWithoutRecursionAndBounded) {
    std::string mail = "Content-Type: multipart/mixed; boundary=b\n\n";
    for (int i = 0; i < 100000; ++i) mail += "--b\n\n";
    mail += "--b--\n";
    MimeMessage message;
    ASSERT_TRUE(message.Load(MailFile(Crlf(mail))));
    int leaves = 0;
    for (MimeEntity* leaf = message.FirstLeaf(); leaf; leaf = message.NextLeaf()) ++leaves;
    EXPECT_EQ(leaves, 100000);
    // One part more, counted over every level, is refused.
    std::string over = "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                       "Content-Type: multipart/mixed; boundary=c\n\n";
    for (int i = 0; i < 100000; ++i) over += "--c\n\n";
    over += "--c--\n--b--\n";
    MimeMessage tooMany;
    EXPECT_FALSE(tooMany.Load(MailFile(Crlf(over))));
}

}  // namespace
