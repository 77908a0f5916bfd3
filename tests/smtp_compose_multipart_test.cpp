// Multipart message files: the media type table, attachment entries, the
// layout of parts, an independent parse with Python's email package, the
// failure paths, and the bounded memory of streamed attachments.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "codec/base64.h"
#include "platform/file.h"
#include "smtp/attachments.h"
#include "smtp/mail_composer.h"
#include "support/peers.h"

namespace pelko {
namespace {

using test::MakeTempFolder;
using test::ReadFileBytes;
using test::RunCommand;
using test::WriteFileBytes;
using Text = std::unique_ptr<char[]>;

// The fixture's Compose checks that a message file begins with these lines, and the full-layout
// test builds its expected text from them.
const std::string kLines = kMimeVersionLines;

// Extensions are matched without regard to case, so "p.JPEG" and "page.html" both find their
// entries. An extension that is not in the table, a name without one, an empty name and a null
// pointer come back as application/octet-stream, so the caller gets a usable type in these cases
// too.
TEST(ComposeAttachmentTable, ContentTypeByExtension) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.pdf", "application/pdf"},       {"A.TXT", "text/plain"},
        {"page.htm", "text/html"},          {"page.html", "text/html"},
        {"p.JPEG", "image/jpeg"},           {"data.MHTML", "message/rfc822"},
        {"m.eml", "message/rfc822"},        {"photo.tif", "application/octet-stream"},
        {"x.jpe", "application/octet-stream"}, {"song.mp3", "audio/wav"},
        {"clip.mov", "video/quicktime"},    {"qt", "application/octet-stream"},  // shorter than ".qt"
        {"v.als", "Audio/X-Alpha5"},        {"lib.dll", "application/x-msdownload"},
        {"noext", "application/octet-stream"}, {"", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ContentTypeFor(c.name), c.type) << c.name;
    EXPECT_STREQ(ContentTypeFor(nullptr), "application/octet-stream");
}

// An entry reads path|shown name|type, with the last two optional. A missing or empty shown name
// falls back to the last component of the path, after either a backslash or a slash. A missing
// type stays empty here; the split does not look it up from the name.
TEST(ComposeAttachmentTable, EntrySplitsIntoPathShownNameAndType) {
    struct Case {
        std::string entry, path, name, type;
    } cases[] = {
        {"c:\\d\\a.pdf", "c:\\d\\a.pdf", "a.pdf", ""},
        {"c:\\d\\x.bin|report.txt", "c:\\d\\x.bin", "report.txt", ""},
        {"c:\\d\\x.bin||image/png", "c:\\d\\x.bin", "x.bin", "image/png"},
        {"/srv/in/b.zip|Shown|application/zip", "/srv/in/b.zip", "Shown", "application/zip"},
        {"plain.txt", "plain.txt", "plain.txt", ""},
        // 0x83 0x7C is one Shift_JIS character whose second byte is '|'.
        {"/t/\x83\x7c.pdf|n", "/t/\x83\x7c.pdf", "n", ""},
        {"/t/\x83\x7c.pdf", "/t/\x83\x7c.pdf", "\x83\x7c.pdf", ""},
    };
    for (const Case& c : cases) {
        AttachmentEntry e = SplitAttachmentEntry(c.entry.data(), c.entry.size());
        EXPECT_EQ(e.path, c.path) << c.entry;
        EXPECT_EQ(e.name, c.name) << c.entry;
        EXPECT_EQ(e.type, c.type) << c.entry;
    }
}

// Each test composes into a temporary folder of its own (TMPDIR), so it can
// see every file the composer leaves behind.
class ComposeMultipartTest : public ::testing::Test {
protected:
    // Attachments are written to data_, apart from tmp_, so that they never count when TmpIsEmpty
    // looks for leftovers. The composer's folder is given with a trailing slash.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // An empty saved value stands for a variable that was not set, and TearDown then unsets
        // it.
        savedTmp_ = old == nullptr ? "" : old;
        tmp_ = MakeTempFolder("compose-tmp");
        data_ = MakeTempFolder("compose-data");
        setenv("TMPDIR", (tmp_ + "/").c_str(), 1);
    }
    void TearDown() override {
        if (savedTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", savedTmp_.c_str(), 1);
    }

    // Returns the full path, which can serve directly as an attachment entry or take "|name|type"
    // after it.
    std::string Data(const std::string& name, const std::string& bytes) {
        std::string path = data_ + "/" + name;
        WriteFileBytes(path, bytes);
        return path;
    }
    // Composes, returns the message file's bytes and removes the file.
    std::string Compose(MailComposer& m, const char* body, const std::string& files,
                        const char* contentTypeLine = nullptr) {
        // The composer hands back an allocated file name that the caller must free, or null on
        // failure with the reason in ComposeError.
        Text name(m.ComposeMultipart(body, files.c_str(), contentTypeLine));
        EXPECT_TRUE(name) << m.ComposeError();
        if (!name) return "";
        // rfind with position 0 is a prefix test: the message file must lie in this test's own
        // folder.
        EXPECT_EQ(std::string(name.get()).rfind(tmp_ + "/", 0), 0u) << name.get();
        struct stat st;
        EXPECT_EQ(stat(name.get(), &st), 0);
        // Only the owner may read or write the file, since it holds the whole text of the mail.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string bytes = ReadFileBytes(name.get());
        // Once the message itself is deleted, anything still in tmp_ was left there by the
        // composer.
        platform::DeleteFile(name.get());
        EXPECT_EQ(bytes.substr(0, kLines.size()), kLines);
        return bytes;
    }
    // The leading CR LF belongs to the MIME delimiter, not to the content before it. Pass the same
    // composer that writes the message, because the boundary comes from it. The name goes between
    // the quotes as it stands, so a caller that expects escapes must pass them already escaped.
    static std::string Head(const MailComposer& m, const std::string& type, const std::string& name,
                            const char* encoding = "base64") {
        return "\r\n--" + std::string(m.Boundary) + "\r\nContent-Type: " + type + ";\r\n name=\"" + name +
               "\"\r\nContent-Transfer-Encoding: " + encoding +
               "\r\nContent-Disposition: attachment;\r\n filename=\"" + name + "\"\r\n\r\n";
    }
    // A slice of 51 bytes is a multiple of three and gives 51 / 3 * 4 = 68 characters, so padding
    // can occur only in the last line, and 80 bytes hold a line with its terminator. Empty input
    // gives no line at all.
    static std::string Base64Lines(const std::string& bytes) {
        Base64Encoder codec;
        std::string out;
        char line[80];
        for (size_t at = 0; at < bytes.size(); at += 51) {
            std::string slice = bytes.substr(at, 51);
            codec.Encode(static_cast<int>(slice.size()), slice.data(), line, sizeof line);
            out += std::string(line) + "\r\n";
        }
        return out;
    }
    bool TmpIsEmpty() { return platform::ListFolder(tmp_.c_str()).empty(); }

    std::string savedTmp_, tmp_, data_;
};

// The attachment's lines come from the engine's own encoder (Base64Lines);
// the literal lines below, from Python's base64, pin that encoder down.
TEST_F(ComposeMultipartTest, TextPartThenBase64PartThenClosingBoundaryAsTheEncoderGives) {
    MailComposer m;
    std::string pdf;
    // The cast keeps the low byte, so the values wrap (37 * 7 = 259 becomes 3) and bytes above 127
    // occur too. The 120 bytes split into 51 + 51 + 18, which encode to lines of 68, 68 and 24
    // characters.
    for (int i = 0; i < 120; ++i) pdf += static_cast<char>(i * 7);
    std::string path = Data("a.pdf", pdf);
    // The boundary exists as soon as the composer is constructed and must stay the same through
    // composing, as the expected text is built before the call.
    std::string boundary = m.Boundary;
    ASSERT_EQ(boundary.rfind(kBoundaryWord, 0), 0u);
    EXPECT_GT(boundary.size(), std::strlen(kBoundaryWord));
    EXPECT_EQ(boundary.find_first_not_of("0123456789", std::strlen(kBoundaryWord)), std::string::npos);

    // "Hello" has no line end, so the composer adds one, and the delimiter's own CR LF then makes
    // an empty line. The same happens after the last base64 line, before the closing boundary.
    std::string expected = kLines + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
                           boundary + "\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
                           "Hello\r\n" + Head(m, "application/pdf", "a.pdf") + Base64Lines(pdf) + "\r\n--" +
                           boundary + "--\r\n";
    EXPECT_EQ(Compose(m, "Hello", path), expected);
    EXPECT_EQ(Base64Lines(pdf).find("\r\n"), 68u);
    EXPECT_EQ(Base64Lines(pdf),
              "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJUFde\r\n"
              "ZWxzeoGIj5adpKuyucDHztXc4+rx+P8GDRQbIikwNz5FTFNaYWhvdn2Ei5KZoKeutbzD\r\n"
              "ytHY3+bt9PsCCRAXHiUsMzpB\r\n");
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(ComposeMultipartTest, PartHeadsFollowTheEntry) {
    std::string bin = Data("x.bin", "abc");
    std::string empty = Data("empty.dat", "");
    struct Case {
        std::string entry, head;
    } cases[] = {
        {bin + "|report.txt", "text/plain|report.txt"},
        {bin + "||image/png", "image/png|x.bin"},
        {bin + "|say \"hi\"\\.txt", "text/plain|say \\\"hi\\\"\\\\.txt"},  // quoted-string escapes
        {bin + "|a\r\nBcc: x@y", "application/octet-stream|a  Bcc: x@y"},  // no line break
    };
    for (const Case& c : cases) {
        MailComposer m;
        // The expected head is packed as type|name and split at the first bar.
        std::string type = c.head.substr(0, c.head.find('|')), name = c.head.substr(c.head.find('|') + 1);
        std::string out = Compose(m, "b", c.entry);
        // YWJj is "abc" in base64. The expected name is the escaped form, which Head copies
        // unchanged.
        EXPECT_NE(out.find(Head(m, type, name) + "YWJj\r\n\r\n--"), std::string::npos) << c.entry << "\n" << out;
    }
    MailComposer m;
    std::string out = Compose(m, "b", empty);
    // An empty file contributes no base64 line, so the closing boundary follows directly after the
    // blank line that ends the part's head.
    EXPECT_NE(out.find(Head(m, "application/octet-stream", "empty.dat") + "\r\n--" + m.Boundary + "--\r\n"),
              std::string::npos);
}

// MIME does not allow base64 for message/rfc822, so the attached message travels as text and needs
// the same treatment as a body: bare LF and the final lone CR become CR LF, and ".hidden" gets a
// second period.
TEST_F(ComposeMultipartTest, AttachedMessageGoesOutAs7bitInDataForm) {
    MailComposer m;
    std::string eml = Data("m.eml", "Subject: inner\n\n.hidden\nline\r");
    std::string out = Compose(m, "b", eml);
    EXPECT_NE(out.find(Head(m, "message/rfc822", "m.eml", "7bit") +
                       "Subject: inner\r\n\r\n..hidden\r\nline\r\n\r\n--" + m.Boundary + "--"),
              std::string::npos)
        << out;
}

// A null body counts as one line end: in base64 that is DQo=, the bytes CR LF. "abc" encodes to
// YWJj alone, so in base64 mode no line end is added inside the encoded data. The Japanese part
// composed without an option has no transfer encoding line, while the one with an explicit
// iso-2022-jp option says 7bit.
TEST_F(ComposeMultipartTest, TextPartPerModeAndNullBody) {
    std::string file = Data("f.txt", "x");
    struct Case {
        const char* option;
        const char* line;
        const char* body;
        std::string part;  // the text part's head after the boundary, and content
    } cases[] = {
        {nullptr, nullptr, nullptr, "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n\r\n"},
        {nullptr, nullptr, "\x8a\xbf", "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n\r\n\x1b$B\x34\x41\x1b(B\r\n"},
        {": text/plain; charset=utf-8", "Content-Type: text/plain; charset=utf-8", nullptr,
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nDQo=\r\n"},
        {": text/plain; charset=utf-8", "Content-Type: text/plain; charset=utf-8", "abc",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n"},
        {": text/plain; charset=iso-8859-1", "Content-Type: text/plain; charset=iso-8859-1", "caf\xe9\n.",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "caf=E9\r\n..\r\n"},
        {": text/html; charset=iso-2022-jp", "Content-Type: text/html; charset=iso-2022-jp", ".x\ny",
         "Content-Type: text/html; charset=iso-2022-jp\r\nContent-Transfer-Encoding: 7bit\r\n\r\n..x\r\ny\r\n"},
    };
    for (const Case& c : cases) {
        MailComposer m;
        if (c.option != nullptr) {
            ASSERT_EQ(m.SetContentType(c.option), 1);
        }
        std::string out = Compose(m, c.body, file, c.line);
        // The blank line that ends the message head comes right before the first boundary, so this
        // finds where the text part starts.
        std::string start = "\r\n\r\n--" + std::string(m.Boundary) + "\r\n";
        // The four extra characters take in the "\r\n--" of the next delimiter, so surplus content
        // at the end of the part fails the comparison as well.
        EXPECT_EQ(out.substr(out.find(start) + start.size(), c.part.size() + 4), c.part + "\r\n--")
            << (c.option ? c.option : "(no option)");
    }
}

// The name is 704 characters long and appears twice in the head, so a fixed-size buffer or a cut
// anywhere would show. The type still comes from the extension at its very end.
TEST_F(ComposeMultipartTest, LongShownNameIsWrittenWhole) {
    MailComposer m;
    std::string name = std::string(700, 'n') + ".txt";
    std::string out = Compose(m, "b", Data("x.bin", "abc") + "|" + name);
    EXPECT_NE(out.find(Head(m, "text/plain", name)), std::string::npos);
}

// Undoes the SMTP period doubling, as a receiving server does.
std::string Unstuffed(const std::string& data) {
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < data.size(); ++i) {
        // Only the first period of a line is dropped: "..x" gives ".x". The step to the next byte
        // may run past the end when that period was the last byte, hence the check that follows.
        if (lineStart && data[i] == '.') ++i;
        if (i >= data.size()) break;
        out += data[i];
        lineStart = data[i] == '\n';
    }
    return out;
}

TEST_F(ComposeMultipartTest, IndependentParserDecodesSubjectNamesAndBytes) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(42);
    std::string binary(300000, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    const std::string tricky = "\n.\r\n..\r.";  // line ends and periods inside the data
    // Overwrites as many bytes as it inserts, so the size stays at the 300000 that the parser must
    // report.
    binary.replace(1000, tricky.size(), tricky);
    const std::string report = "\x95\xf1\x8d\x90";  // a two-kanji word in Shift_JIS
    std::string pdf = Data("r.pdf", binary);
    std::string quoted = Data("q.txt", "plain\n");
    std::string eml = Data("m.eml", "Subject: inner\r\n\r\n.dot line\r\n");

    std::string kanji30, utf8Kanji30;  // one kanji 30 times, in Shift_JIS and in UTF-8
    for (int i = 0; i < 30; ++i) {
        kanji30 += "\x8a\xbf";
        utf8Kanji30 += "\xe6\xbc\xa2";
    }
    MailComposer m;
    Text subject(m.EncodeSubject(kanji30.c_str()));
    std::string body = "\x8a\xbf\n.line\nend";
    // Compose returns text that starts at the version lines, so From and Subject are put ahead of
    // it to make a complete mail. The three attachment entries are separated by tabs.
    std::string message = "From: a@b.example\r\nSubject: " + std::string(subject.get()) + "\r\n" +
                          Compose(m, body.c_str(), pdf + "|" + report + ".pdf\t" + quoted + "|say \"hi\".txt\t" + eml);
    std::string mailPath = data_ + "/composed.eml";
    // The parser expects a mail as stored after delivery, so the doubled periods have to be taken
    // out first.
    WriteFileBytes(mailPath, Unstuffed(message));

    std::string parsed, sum;
    ASSERT_EQ(RunCommand("python3 " PELKO_SOURCE_DIR "/tests/tools/smtp_compose_parse.py '" + mailPath + "'", &parsed),
              0);
    ASSERT_EQ(RunCommand("sha256sum '" + pdf + "' | cut -d' ' -f1", &sum), 0);
    // Cuts off the newline after the 64 hex digits.
    sum = sum.substr(0, 64);
    // The empty defects line means that the parser found nothing malformed. The empty fields after
    // text/plain match a text part without a transfer encoding or a name.
    std::string head = "subject: " + utf8Kanji30 + "\ntype: multipart/mixed\nboundary: " + m.Boundary +
                       "\ndefects: \npart: text/plain|||";
    EXPECT_EQ(parsed.substr(0, head.size()), head) << parsed;
    // The tool prints the text quoted, with line ends as a backslash and n. The body ended in
    // "end" without a line end, and the composer's added one shows here.
    EXPECT_NE(parsed.find("text: \"\xe6\xbc\xa2\\n.line\\nend\\n\""), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("part: application/pdf|base64|\xe5\xa0\xb1\xe5\x91\x8a.pdf|300000|" + sum + "\n"),
              std::string::npos)
        << parsed;
    // Six bytes are "plain" and its bare LF: a text file sent as base64 keeps its line ends, where
    // a change to CR LF would give seven.
    EXPECT_NE(parsed.find("part: text/plain|base64|say \"hi\".txt|6|"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("part: message/rfc822|7bit|m.eml\ninner-subject: inner\n"), std::string::npos) << parsed;
}

// The first entry is good and the second is not, so success with one attachment must not hide the
// failure of the other or leave a partial message behind.
TEST_F(ComposeMultipartTest, MissingAttachmentFailsAndLeavesNoFile) {
    std::string present = Data("here.txt", "x");
    std::string gone = data_ + "/" + std::string(60, 'g') + ".bin";
    MailComposer m;
    Text name(m.ComposeMultipart("body", (present + "\t" + gone + "|shown").c_str(), nullptr));
    EXPECT_FALSE(name);
    std::string entry = gone + "|shown";
    // The error quotes the first 50 bytes of the entry as it was passed. The file name alone has
    // 60 letters, so the cut falls inside the path.
    EXPECT_EQ(std::string(m.ComposeError()), std::string(kErrorAttachmentMissing) + entry.substr(0, 50));
    EXPECT_TRUE(TmpIsEmpty());
    // A folder or a device is refused: reading /dev/zero would never end.
    struct Case {
        std::string path;
        const char* error;
    } cases[] = {{data_, kErrorAttachmentMissing}, {"/dev/zero", kErrorAttachmentNotPlain}};
    // A folder is reported as missing, a device as not plain. Paths shorter than 50 bytes, such as
    // /dev/zero, are quoted whole.
    for (const Case& c : cases) {
        EXPECT_FALSE(Text(m.ComposeMultipart("body", c.path.c_str(), nullptr))) << c.path;
        EXPECT_EQ(std::string(m.ComposeError()), c.error + c.path.substr(0, 50));
        EXPECT_TRUE(TmpIsEmpty());
    }
}

// The attachment exists, so the only obstacle is the temporary folder that is not there. This
// error carries no entry text, hence the exact comparison.
TEST_F(ComposeMultipartTest, UncreatableTempFileIsReported) {
    setenv("TMPDIR", (tmp_ + "/missing/").c_str(), 1);
    MailComposer m;
    EXPECT_FALSE(Text(m.ComposeMultipart("body", Data("a.txt", "x").c_str(), nullptr)));
    EXPECT_STREQ(m.ComposeError(), kErrorTempFile);
}

TEST_F(ComposeMultipartTest, LargeAttachmentIsStreamedInBoundedMemory) {
    const long long size = 48ll << 20;
    std::string path = data_ + "/big.bin";
    {
        // The handle is closed at the end of this block, before the composer opens the file.
        platform::File f(platform::OpenFile(path.c_str(), platform::kAccessWrite, platform::Disposition::CreateAlways));
        ASSERT_TRUE(f.valid());
        ASSERT_EQ(ftruncate(static_cast<int>(f.get()), size), 0);  // sparse: reads as zeros
    }
    struct rusage before, after;
    // ru_maxrss is the peak of the process, so the difference between the two readings is how far
    // the call raised it.
    getrusage(RUSAGE_SELF, &before);
    MailComposer m;
    Text name(m.ComposeMultipart("b", path.c_str(), nullptr));
    ASSERT_TRUE(name) << m.ComposeError();
    getrusage(RUSAGE_SELF, &after);
    // Rounds up to count a last short line. The 50331648 bytes make 986895 full lines and 3 bytes
    // over, thus 986896 lines.
    long long lines = (size + 50) / 51;
    // Full lines give 68 characters each, the remainder 4 for each started group of three, and
    // each line a CR LF: 67108860 + 4 + 1973792 = 69082656.
    long long encoded = (size / 51) * 68 + 4 * (((size % 51) + 2) / 3) + 2 * lines;
    long long fileSize = platform::PathSize(name.get());
    platform::DeleteFile(name.get());
    // The heads, the text part and the boundaries come on top of the encoded data, but must fit in
    // 1024 bytes.
    EXPECT_GT(fileSize, encoded);
    EXPECT_LT(fileSize, encoded + 1024);
    // The limit is 16 MiB, a third of the attachment, so holding the file or its encoded form in
    // memory as a whole would exceed it.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "peak memory grew with the attachment (KiB)";
}

}  // namespace
}  // namespace pelko
