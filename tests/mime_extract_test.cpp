// Body and attachment extraction of the full decode: body text, attached
// files, uuencoded blocks, name numbering, and names that try to leave the
// output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "codec/quoted_printable.h"
#include "codec/uuencode.h"
#include "core/result_array.h"
#include "pelko.h"
#include "platform/file_name.h"
#include "platform/file.h"
#include "mime/body_parts.h"
#include "mime/decode_driver.h"
#include "support/peers.h"
#include "support/sjis_text.h"
#include "support/time_zone.h"

namespace {

using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::SjisToUtf8;
using pelko::test::WriteFileBytes;

struct Decoded {
    int count = 0;
    std::vector<std::string> strings;
    std::string error;
};

// Runs the decoder on `mail` (LF line ends become CR LF) with `dir` as
// the output folder (a trailing '/' is added).
Decoded Decode(const std::string& command, const std::string& mail, const std::string& dir,
               const std::string& prefix = "", bool crlf = true) {
    std::string bytes;
    if (crlf) {
        for (char c : mail) {
            if (c == '\n') bytes += '\r';
            bytes += c;
        }
    } else {
        bytes = mail;
    }
    static const std::string mails = MakeTempFolder("mime-mails");
    std::string file = mails + "/mail.eml";
    WriteFileBytes(file, bytes);
    intptr_t results[PELKO_RESULT_SLOTS] = {0};
    char error[128] = "";
    Decoded d;
    std::string folder = prefix + dir + "/";
    d.count = pelko::DecodeMailFile(command.c_str(), file.c_str(), folder.c_str(), results, error);
    d.error = error;
    for (int i = 1; i <= results[0]; ++i) {
        d.strings.push_back(reinterpret_cast<char*>(results[i]));
        pelko::FreeResultString(reinterpret_cast<char*>(results[i]));
    }
    EXPECT_EQ(d.count, results[0]);
    return d;
}

void RunCommandOk(const std::string& command) {
    ASSERT_EQ(pelko::test::RunCommand(command), 0) << command;
}

std::vector<std::string> Files(const std::string& dir) {
    std::string out;
    pelko::test::RunCommand("cd '" + dir + "' && ls -A | sort", &out);
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        names.push_back(out.substr(start, nl - start));
    return names;
}

const char kAlternative[] =
    "From: a@example.com\n"
    "Subject: alt\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"XX\"\n"
    "\n"
    "preamble\n"
    "--XX\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "plain text\n"
    "--XX\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>html</p>\n"
    "--XX--\n"
    "epilogue\n";

TEST(Extract, AlternativeGivesBodyAndHtmlFile) {
    std::string dir = MakeTempFolder("mime-alt");
    Decoded get = Decode("GET", kAlternative, dir);
    ASSERT_EQ(get.count, 6) << get.error;
    EXPECT_EQ(get.error, "");
    EXPECT_EQ(get.strings[0], "From: a@example.com");
    EXPECT_EQ(get.strings[3], "Content-Type: multipart/alternative; boundary=\"XX\"");
    EXPECT_EQ(get.strings[4], "Body: plain text");
    EXPECT_EQ(get.strings[5], "File: " + dir + "/mail.htm");
    EXPECT_EQ(ReadFileBytes(dir + "/mail.htm"), "<p>html</p>");

    std::string other = MakeTempFolder("mime-alt-nof");
    Decoded nof = Decode("GETNOF", kAlternative, other);
    ASSERT_EQ(nof.count, 6);
    EXPECT_EQ(nof.strings[5], "File: " + other + "/mail.htm");
    EXPECT_TRUE(Files(other).empty());

    Decoded head = Decode("head", kAlternative, other);
    ASSERT_EQ(head.count, 6);
    EXPECT_EQ(head.strings[4], "Body-Length: 16");
    EXPECT_EQ(head.strings[5], "File-Length: 11 " + other + "/mail.htm");
    EXPECT_TRUE(Files(other).empty());
}

TEST(Extract, SinglePartAttachmentHasNoBodyString) {
    std::string dir = MakeTempFolder("mime-pdf");
    Decoded d = Decode("GET",
                       "Subject: pdf\n"
                       "Content-Type: application/pdf; name=\"doc.pdf\"\n"
                       "Content-Transfer-Encoding: base64\n"
                       "\n"
                       "JVBE\n"
                       "Rg==\n",
                       dir);
    ASSERT_EQ(d.count, 4) << d.error;
    EXPECT_EQ(d.strings[3], "File: " + dir + "/doc.pdf");
    EXPECT_EQ(ReadFileBytes(dir + "/doc.pdf"), "%PDF");
}

const char kTextThenOctets[] =
    "Subject: x\n"
    "Content-Type: multipart/mixed; boundary=b\n"
    "\n"
    "--b\n"
    "\n"
    "first\n"
    "--b\n"
    "Content-Type: application/octet-stream\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "sec=3Dond=\n"
    "\n"
    "--b--\n";

TEST(Extract, UnnamedOctetsJoinTheBody) {
    std::string dir = MakeTempFolder("mime-join");
    Decoded d = Decode("GET", kTextThenOctets, dir);
    ASSERT_EQ(d.count, 3) << d.error;
    EXPECT_EQ(d.strings[2], "Body: first\r\nsec=ond");
    EXPECT_TRUE(Files(dir).empty());
    Decoded head = Decode("HEAD", kTextThenOctets, dir);
    ASSERT_EQ(head.count, 4);
    EXPECT_EQ(head.strings[2], "Body-Length: 11");
    EXPECT_EQ(head.strings[3], "File-Length: 7 ");
}

TEST(Extract, UnnamedOctetsBeforeAnyTextBecomeTheBody) {
    std::string dir = MakeTempFolder("mime-first");
    Decoded d = Decode("GET",
                       "Subject: x\n"
                       "Content-Type: multipart/mixed; boundary=b\n"
                       "\n"
                       "--b\n"
                       "Content-Type: application/octet-stream\n"
                       "\n"
                       "raw\n"
                       "--b\n"
                       "Content-Type: application/octet-stream\n"
                       "\n"
                       "more\n"
                       "--b--\n",
                       dir);
    ASSERT_EQ(d.count, 3) << d.error;
    EXPECT_EQ(d.strings[0], "Subject: x");
    EXPECT_EQ(d.strings[2], "Body: raw\r\nmore");

    // Joined content stays with the body it joined, in that body's place;
    // after a text part the joins go to that part's body.
    std::string octets = "Content-Type: application/octet-stream\n\n";
    std::string mixed = "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n" + octets +
                        "raw\n--b\nContent-Type: application/octet-stream; name=\"a.bin\"\n\nA\n"
                        "--b\n" + octets + "more\n--b\n\nt\n--b\n" + octets + "z\n--b--\n";
    for (const char* command : {"GET", "GETNOF"}) {
        Decoded m = Decode(command, mixed, dir);
        ASSERT_EQ(m.count, 5) << m.error;
        EXPECT_EQ(m.strings[2], "Body: raw\r\nmore") << command;
        EXPECT_EQ(m.strings[4], "Body: t\r\nz") << command;
    }
}

// With the array full before the body, the body string is not stored, and
// content that would join it must never replace a header field instead.
TEST(Extract, FullArrayKeepsTheStoredStrings) {
    std::string dir = MakeTempFolder("mime-full");
    std::string mail;
    for (int i = 0; i < 255; ++i) mail += "X-Field-" + std::to_string(i) + ": v\n";
    mail += "Content-Type: multipart/mixed; boundary=b\n\n";
    for (const char* part : {"\n", "Content-Type: application/octet-stream\n\n",
                             "Content-Type: application/octet-stream\n\n"})
        mail += std::string("--b\n") + part + "content\n";
    mail += "--b--\n";
    Decoded d = Decode("GET", mail, dir);
    ASSERT_EQ(d.count, 256) << d.error;
    EXPECT_EQ(d.strings[254], "X-Field-254: v");
    EXPECT_EQ(d.strings[255], "Content-Type: multipart/mixed; boundary=b");
}

const char kUuBody[] =
    "Subject: uu\n"
    "\n"
    "before\n"
    "begin 644 pic.gif\n"
    "#86)C\n"
    "`\n"
    "end\n"
    "after\n";

TEST(Extract, UuencodedBlockInTheBody) {
    std::string dir = MakeTempFolder("mime-uu");
    Decoded d = Decode("GET", kUuBody, dir);
    ASSERT_EQ(d.count, 3) << d.error;
    EXPECT_EQ(d.strings[1], "Body: before\r\n");
    EXPECT_EQ(d.strings[2], "File: " + dir + "/pic.gif");
    EXPECT_EQ(ReadFileBytes(dir + "/pic.gif"), "abc");

    // HEAD still writes the block; the body length after it is 0.
    std::string headDir = MakeTempFolder("mime-uu-head");
    Decoded head = Decode("HEAD", kUuBody, headDir);
    ASSERT_EQ(head.count, 4);
    EXPECT_EQ(head.strings[1], "Body: before\r\n");
    EXPECT_EQ(head.strings[2], "File: " + headDir + "/pic.gif");
    EXPECT_EQ(head.strings[3], "Body-Length: 0");
    EXPECT_EQ(ReadFileBytes(headDir + "/pic.gif"), "abc");

    std::string nofDir = MakeTempFolder("mime-uu-nof");
    Decoded nof = Decode("GETNOF", kUuBody, nofDir);
    ASSERT_EQ(nof.count, 3);
    EXPECT_EQ(nof.strings[2], "File: pic.gif");
    EXPECT_TRUE(Files(nofDir).empty());
}

TEST(Extract, BeginLinesThatStartNoBlock) {
    std::string dir = MakeTempFolder("mime-nouu");
    Decoded d = Decode("GET", "Subject: uu\n\nbegin 400 a\nbegin 0644 a\nend\n", dir);
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.strings[1], "Body: begin 400 a\r\nbegin 0644 a\r\nend\r\n");
    EXPECT_TRUE(Files(dir).empty());
}

TEST(Extract, HeadOfAnEmptyTextBody) {
    std::string dir = MakeTempFolder("mime-empty");
    Decoded d = Decode("HEAD", "Subject: x\n\n", dir);
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.strings[1], "Body-Length: 6");
}

TEST(Extract, HeaderResults) {
    std::string dir = MakeTempFolder("mime-head");
    // Folding, a Date rewritten, an encoded word, and a mail without MIME fields.
    pelko::test::ScopedTimeZone zone("UTC");
    Decoded d = Decode("GET",
                       "Subject: a\n"
                       "  b\n"
                       "Date: Tue, 01 Jan 2008 00:30:00 +0900\n"
                       "X-Name: =?ISO-2022-JP?B?GyRCJCIbKEI=?=\n"
                       "\n"
                       "text\n",
                       dir);
    ASSERT_EQ(d.count, 4) << d.error;
    EXPECT_EQ(d.strings[0], "Subject: a  b");  // the fold's blanks stay
    EXPECT_EQ(d.strings[1], "Date: 2007/12/31 15:30:00");
    EXPECT_EQ(d.strings[2], "X-Name: \x82\xA0");
    EXPECT_EQ(d.strings[3], "Body: text\r\n");
    // A field longer than the 4,000-byte line buffer is kept whole.
    std::string longValue(9000, 'v');
    Decoded big = Decode("GET", "Subject: x\nX-Long: " + longValue + "\n\nbody\n", dir);
    ASSERT_EQ(big.count, 3) << big.error;
    EXPECT_EQ(big.strings[1], "X-Long: " + longValue);
}

// A part's header line of 3,999 bytes fills the line buffer exactly: the
// CR LF that ends it comes as a piece of its own, and is no blank line.
// Nor does a piece in the middle of a long line start a uuencoded block.
TEST(Extract, LongPartHeaderLinesDoNotEndTheHeader) {
    std::string dir = MakeTempFolder("mime-longpart");
    std::string filler(3999 - 8, 'a');
    std::string mid(3999 - 5, 'm');
    std::string mail =
        "Subject: s\n"
        "Content-Type: multipart/mixed; boundary=b\n"
        "\n"
        "--b\n"
        "X-Long: " + filler + "\n"
        "X-After: 1\n"
        "\n"
        "text " + mid + "begin 644 x.bin\n"
        "--b\n"
        "Content-Type: application/octet-stream; name=\"a.bin\"\n"
        "X-Long: " + filler + "\n"
        "X-After: 2\n"
        "\n"
        "data\n"
        "--b--\n";
    Decoded d = Decode("GET", mail, dir);
    ASSERT_EQ(d.count, 4) << d.error;
    EXPECT_TRUE(d.strings[2] == "Body: text " + mid + "begin 644 x.bin")
        << d.strings[2].substr(0, 40);
    EXPECT_EQ(d.strings[3], "File: " + dir + "/a.bin");
    EXPECT_EQ(ReadFileBytes(dir + "/a.bin"), "data");
}

struct FailCase {
    const char* name;
    const char* command;
    std::string mail;
    const char* error;
    int count;
};

TEST(Extract, FailuresAndTheirTexts) {
    std::string dir = MakeTempFolder("mime-fail");
    std::string nested;
    for (int i = 0; i < 70; ++i)
        nested += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
                  std::to_string(i) + "\n";
    const FailCase cases[] = {
        {"empty file", "GET", "", "parse error", 0},
        {"blank first line", "GET", "\nSubject: x\n", "Invalid file.", 0},
        {"no colon", "GET", "Subject: x\nnot a field\n\nbody\n", "Invalid file.", 0},
        {"only one field", "GET", "Subject: x\n", "Invalid file.", 0},
        {"no closing delimiter", "GET",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\n\nmore\n",
         "parse error", 0},
        {"first delimiter closes", "GET",
         "Content-Type: multipart/mixed; boundary=b\n\n--b--\n", "parse error", 0},
        {"no boundary", "GET", "Content-Type: multipart/mixed\n\n--b\n\nx\n--b--\n",
         "parse error", 0},
        {"nested deeper than 64", "GET", nested, "parse error", 0},
    };
    for (const FailCase& c : cases) {
        Decoded d = Decode(c.command, c.mail, dir);
        EXPECT_EQ(d.count, c.count) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_TRUE(d.strings.empty()) << c.name;
    }
    // A header cut off after two fields still yields them and "Body: ".
    Decoded cut = Decode("GET", "Subject: x\r\nFrom: y", dir, "", false);
    ASSERT_EQ(cut.count, 3);
    EXPECT_EQ(cut.strings[1], "From: y");
    EXPECT_EQ(cut.strings[2], "Body: ");
}

std::string NamedPart(const std::string& disposition) {
    return "Subject: x\n"
           "Content-Type: multipart/mixed; boundary=b\n"
           "\n"
           "--b\n"
           "\n"
           "text\n"
           "--b\n"
           "Content-Type: application/octet-stream\n" +
           disposition +
           "\n"
           "\n"
           "data\n"
           "--b--\n";
}

TEST(Extract, NamesNeverLeaveTheOutputFolder) {
    struct NameCase {
        const char* header;
        const char* file;
    } cases[] = {
        {"Content-Disposition: attachment; filename=\"../../escape.txt\"", "escape.txt"},
        {"Content-Disposition: attachment; filename=\"..\\\\..\\\\win.txt\"", "win.txt"},
        {"Content-Disposition: attachment; filename=\"/etc/abs.txt\"", "abs.txt"},
        {"Content-Disposition: attachment; filename=\"..\"", "noname"},
        {"Content-Disposition: attachment; filename=\"sub/.\"", "noname"},
        {"Content-Disposition: attachment; filename=\"dir/\"", "noname"},
#ifdef _WIN32  // Windows names cannot hold '"': the Windows build replaces it too
        {"Content-Type: application/octet-stream; name=\"a\\\"\x01z.bin\"", "a__z.bin"},
#else
        {"Content-Type: application/octet-stream; name=\"a\\\"\x01z.bin\"", "a\"_z.bin"},
#endif
        {"Content-Disposition: attachment; filename==?UTF-8?B?Li4vLi4veC50eHQ=?=", "x.txt"},
    };
    for (const NameCase& c : cases) {
        std::string root = MakeTempFolder("mime-escape");
        std::string dir = root + "/out";
        mkdir(dir.c_str(), 0755);
        Decoded d = Decode("GET", NamedPart(c.header), dir);
        ASSERT_EQ(d.count, 4) << c.header << " " << d.error;
        EXPECT_EQ(d.strings[3], "File: " + dir + "/" + c.file) << c.header;
        EXPECT_EQ(ReadFileBytes(dir + "/" + c.file), "data") << c.header;
        EXPECT_EQ(Files(root), std::vector<std::string>{"out"}) << c.header;
    }
    // The same names for a uuencoded block.
    std::string root = MakeTempFolder("mime-escape-uu");
    std::string dir = root + "/out";
    mkdir(dir.c_str(), 0755);
    Decoded d = Decode("GET", "Subject: x\n\nbegin 644 ../../up.gif\n#86)C\nend\n", dir);
    ASSERT_EQ(d.count, 3);
    EXPECT_EQ(d.strings[2], "File: " + dir + "/up.gif");
    EXPECT_EQ(Files(root), std::vector<std::string>{"out"});
}

// An unprivileged Windows process cannot plant a symbolic link: the case is
// the POSIX build's.
#ifndef _WIN32
TEST(Extract, PlantedSymlinkIsNotFollowed) {
    std::string dir = MakeTempFolder("mime-link");
    std::string victim = dir + "/../victim-" + std::to_string(getpid());
    WriteFileBytes(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/a.bin").c_str()), 0);
    // Mode 0 deletes the link itself and writes a fresh file.
    Decoded d = Decode("GET", NamedPart("Content-Disposition: attachment; filename=a.bin"), dir);
    ASSERT_EQ(d.count, 4) << d.error;
    EXPECT_EQ(ReadFileBytes(victim), "keep");
    EXPECT_EQ(ReadFileBytes(dir + "/a.bin"), "data");
    struct stat st;
    ASSERT_EQ(lstat((dir + "/a.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A symlink to a missing file is not created through either.
    std::string dir2 = MakeTempFolder("mime-link2");
    std::string target = dir2 + "/../planted-" + std::to_string(getpid());
    unlink(target.c_str());
    ASSERT_EQ(pelko::platform::CreateFolder((dir2 + "/x").c_str()), true);
    ASSERT_EQ(symlink(target.c_str(), (dir2 + "/x/b.bin").c_str()), 0);
    pelko::platform::FileHandle h = pelko::platform::CreateOutputFile((dir2 + "/x/b.bin").c_str());
    EXPECT_EQ(h, pelko::platform::kInvalidFile);
    EXPECT_EQ(access(target.c_str(), F_OK), -1);
}
#endif  // !_WIN32

TEST(Extract, PrefixModesNumberNames) {
    std::string dir = MakeTempFolder("mime-number");
    std::string mail = NamedPart("Content-Disposition: attachment; filename=report.txt");
    WriteFileBytes(dir + "/report.txt", "old");
    WriteFileBytes(dir + "/report(1).txt", "older");
    // Mode 1: the new file takes the first free number.
    Decoded one = Decode("GET", mail, dir, ">");
    ASSERT_EQ(one.count, 4) << one.error;
    EXPECT_EQ(one.strings[3], "File: " + dir + "/report(2).txt");
    EXPECT_EQ(ReadFileBytes(dir + "/report(2).txt"), "data");
    EXPECT_EQ(ReadFileBytes(dir + "/report.txt"), "old");
    // Mode 2: the old file moves to the first free number.
    Decoded two = Decode("GET", mail, dir, "<");
    ASSERT_EQ(two.count, 4) << two.error;
    EXPECT_EQ(two.strings[3], "File: " + dir + "/report.txt");
    EXPECT_EQ(ReadFileBytes(dir + "/report.txt"), "data");
    EXPECT_EQ(ReadFileBytes(dir + "/report(3).txt"), "old");
    // Mode 0 replaces.
    WriteFileBytes(dir + "/report.txt", "a much longer old content");
    Decoded zero = Decode("GET", mail, dir);
    EXPECT_EQ(ReadFileBytes(dir + "/report.txt"), "data");
    // HEAD in mode 2 reports the plain name and moves nothing.
    Decoded head = Decode("HEAD", NamedPart(""), dir, "<");
    EXPECT_EQ(Files(dir).size(), 4u);
}

// Parts of one mail with the same name take the numbers in turn; the search
// for a free number goes on from the last one, so many such parts stay fast.
TEST(Extract, SameNameInManyParts) {
    auto mail = [](int parts) {
        std::string m = "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n";
        for (int i = 0; i < parts; ++i)
            m += "--b\nContent-Type: application/octet-stream; name=\"a.bin\"\n\n" +
                 std::to_string(i) + "\n";
        return m + "--b--\n";
    };
    std::string dir = MakeTempFolder("mime-same");
    WriteFileBytes(dir + "/a(1).bin", "there");
    Decoded newer = Decode("GET", mail(3), dir, ">");
    ASSERT_EQ(newer.count, 5) << newer.error;
    EXPECT_EQ(newer.strings[4], "File: " + dir + "/a(3).bin");
    EXPECT_EQ(ReadFileBytes(dir + "/a.bin") + ReadFileBytes(dir + "/a(2).bin") +
                  ReadFileBytes(dir + "/a(3).bin") + ReadFileBytes(dir + "/a(1).bin"),
              "012there");
    std::string older = MakeTempFolder("mime-same-old");
    Decoded moved = Decode("GET", mail(3), older, "<");
    ASSERT_EQ(moved.count, 5) << moved.error;
    EXPECT_EQ(ReadFileBytes(older + "/a.bin") + ReadFileBytes(older + "/a(1).bin") +
                  ReadFileBytes(older + "/a(2).bin"),
              "201");

    std::string many = MakeTempFolder("mime-same-many");
    auto started = std::chrono::steady_clock::now();
    Decoded d = Decode("GET", mail(2000), many, ">");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(ReadFileBytes(many + "/a(1999).bin"), "1999");
    // Trying every number from 1 again takes ~2 million look-ups.  Under Wine
    // the 2000 parts take some 12 s whatever the search, every file look-up
    // and creation being a round trip to the Wine server, so the Windows run
    // leaves this case out (tests/windows/windows_tests.cmake).
    EXPECT_LT(seconds, 3.0);
}

// The ISO-2022-JP conversion of a marked part covers the decoded bytes of
// the line only, never what an earlier, longer line left in the buffer.
TEST(Extract, JisConversionStaysInsideTheDecodedLine) {
    std::string dir = MakeTempFolder("mime-jis-uu");
    Decoded d = Decode("GET",
                       "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\n" +
                           std::string(200, 'A') +
                           "\n--b\nContent-Type: application/octet-stream; name=\"u.bin\"; "
                           "charset=iso-2022-jp\nContent-Transfer-Encoding: X-uuencode\n\n"
                           "&&RA\">'EZ\n--b--\n",
                       dir);
    ASSERT_EQ(d.count, 4) << d.error;
    EXPECT_EQ(ReadFileBytes(dir + "/u.bin"), "xyz");
}

TEST(Extract, NumberedNamesStayInTheOutputFolder) {
    // A '.' in a folder of the path never takes the number: "noext" in
    // ".../a.d" becomes ".../a.d/noext(1)", not ".../a(1).d/noext".
    std::string dir = MakeTempFolder("mime-dots") + "/a.d";
    mkdir(dir.c_str(), 0755);
    char path[512];
    std::snprintf(path, sizeof path, "%s/noext", dir.c_str());
    WriteFileBytes(path, "x");
    ASSERT_TRUE(pelko::NumberExistingName(path, sizeof path, 1));
    EXPECT_EQ(std::string(path), dir + "/noext(1)");
    std::snprintf(path, sizeof path, "%s/noext", dir.c_str());
    ASSERT_TRUE(pelko::NumberExistingName(path, sizeof path, 2));  // the old file moves
    EXPECT_EQ(ReadFileBytes(dir + "/noext(1)"), "x");
    // A missing path stays as it is; a result too long for the buffer fails.
    std::snprintf(path, sizeof path, "%s/missing.txt", dir.c_str());
    ASSERT_TRUE(pelko::NumberExistingName(path, sizeof path, 1));
    EXPECT_EQ(std::string(path), dir + "/missing.txt");
    char tight[512];
    WriteFileBytes(dir + "/noext", "y");
    std::string existing = dir + "/noext";
    std::snprintf(tight, sizeof tight, "%s", existing.c_str());
    EXPECT_FALSE(pelko::NumberExistingName(tight, existing.size() + 1, 1));

    // Through the decoder, in both numbering modes, with a dotted folder
    // whose numbered twin exists: nothing lands beside the output folder.
    for (const char* mark : {">", "<"}) {
        std::string root = MakeTempFolder(std::string("mime-dots-") + (*mark == '>' ? "new" : "old"));
        std::string out = root + "/a.b/out";
        RunCommandOk("mkdir -p '" + out + "' '" + root + "/a(1).b/out'");
        std::string mail = NamedPart("Content-Disposition: attachment; filename=noext");
        Decode("GET", mail, out, mark);
        Decoded second = Decode("GET", mail, out, mark);
        ASSERT_EQ(second.count, 4) << mark << " " << second.error;
        EXPECT_EQ(Files(out), (std::vector<std::string>{"noext", "noext(1)"})) << mark;
        EXPECT_TRUE(Files(root + "/a(1).b/out").empty()) << mark;
        EXPECT_EQ(second.strings[3], "File: " + out + (*mark == '>' ? "/noext(1)" : "/noext"));
    }
}

// An over-long attachment name is shortened (start, a hash mark, the
// extension) and the rest of the mail is still written.
TEST(Extract, OverLongNamesAreShortenedAndDecodingGoesOn) {
    const std::string sjis = "\x93\xfa";  // one double-byte character
    std::string japanese;
    for (int i = 0; i < 150; ++i) japanese += sjis;
    const std::string names[] = {std::string(300, 'a') + ".pdf", std::string(300, 'a') + "b.pdf",
                                 japanese + ".txt", std::string(400, 'c') + "." + std::string(40, 'x')};
    std::string mail = "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n";
    for (size_t i = 0; i < 4; ++i)
        mail += "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
                "filename=\"" + names[i] + "\"\n\npart" + std::to_string(i) + "\n";
    mail += "--b\nContent-Type: application/octet-stream; name=\"after.txt\"\n\nlast\n--b--\n";
    std::string dir = MakeTempFolder("mime-long");
    Decoded d = Decode("GET", mail, dir);
    EXPECT_EQ(d.error, "");
    ASSERT_EQ(d.count, 8);
    std::vector<std::string> used;
    for (int i = 3; i < 7; ++i) {
        const std::string& s = d.strings[static_cast<size_t>(i)];
        ASSERT_EQ(s.compare(0, 6 + dir.size() + 1, "File: " + dir + "/"), 0) << s;
        std::string name = s.substr(6 + dir.size() + 1);
        used.push_back(name);
        EXPECT_LE(name.size(), 240u) << name;
        EXPECT_NE(name.find('~'), std::string::npos) << name;
        // The name on disk is the engine's name in UTF-8.
        EXPECT_EQ(ReadFileBytes(pelko::test::SjisToUtf8(dir + "/" + name)), "part" + std::to_string(i - 3))
            << name;
    }
    EXPECT_EQ(used[0].substr(used[0].size() - 4), ".pdf");
    EXPECT_NE(used[0], used[1]);  // same start, different names
    EXPECT_EQ(used[2].substr(used[2].size() - 4), ".txt");
    // Double-byte characters stay whole: the stem is a run of them.
    std::string stem = used[2].substr(0, used[2].find('~'));
    EXPECT_EQ(stem.size() % 2, 0u);
    EXPECT_EQ(stem.compare(0, sjis.size(), sjis), 0);
    EXPECT_EQ(used[3].find('.'), std::string::npos);  // a 40-byte extension is not kept
    EXPECT_EQ(d.strings[7], "File: " + dir + "/after.txt");
    EXPECT_EQ(ReadFileBytes(dir + "/after.txt"), "last");
    // The same mail again gives the same names (mode 0 replaces them).
    Decoded again = Decode("GET", mail, dir);
    EXPECT_EQ(again.strings, d.strings);
    EXPECT_EQ(Files(dir).size(), 5u);

    // In a folder that leaves a path little room, a short name that fits
    // stays as it is, and a long one is shortened to what is left.
    std::string deep = MakeTempFolder("mime-long-deep");
    while (deep.size() < 480) deep += "/" + std::string(std::min<size_t>(100, 480 - deep.size()), 'd');
    RunCommandOk("mkdir -p '" + deep + "'");
    std::string small = NamedPart("Content-Disposition: attachment; filename=\"" + std::string(20, 's') + ".txt\"");
    Decoded fits = Decode("GET", small, deep);
    ASSERT_EQ(fits.count, 4) << fits.error;
    EXPECT_EQ(fits.strings[3], "File: " + deep + "/" + std::string(20, 's') + ".txt");
    Decoded cut = Decode("GET", NamedPart("Content-Disposition: attachment; filename=\"" + names[0] + "\""), deep);
    ASSERT_EQ(cut.count, 4) << cut.error;
    EXPECT_LT(cut.strings[3].size() - 6, 512u - 8);
    EXPECT_EQ(ReadFileBytes(cut.strings[3].substr(6)), "data");
}

TEST(Extract, CannotCreateKeepsTheStrings) {
    std::string dir = MakeTempFolder("mime-nocreate");
    mkdir((dir + "/a.bin").c_str(), 0755);  // a folder where the file should go
    Decoded d = Decode("GET", NamedPart("Content-Disposition: attachment; filename=a.bin"), dir);
    EXPECT_EQ(d.count, 3);
    EXPECT_EQ(d.error, "file can't create");
    EXPECT_EQ(d.strings[2], "Body: text");
}

TEST(Extract, LineDecoders) {
    char out[64];
    struct QpCase {
        std::string in;
        std::string out;
    } qp[] = {
        {"a=3Db\r\n", "a=b\r\n"}, {"soft=\r\n", "soft"}, {"end=", "end"},
        {"low=e9=E9\r\n", "low\xE9\xE9\r\n"}, {"bad=G1", std::string(1, '\xF1')},
        {std::string("z=00z", 5), std::string("z\0z", 3)},
    };
    for (const QpCase& c : qp) {
        int n = pelko::DecodeQuotedPrintableLine(c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.in == "bad=G1" ? "bad" + c.out : c.out)
            << c.in;
    }
    EXPECT_EQ(pelko::DecodeQuotedPrintableLine("abcdef", 6, out, 4), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(pelko::DecodeQuotedPrintableLine("abc", 3, out, 1), 0);

    unsigned char uu[64];
    struct UuCase {
        const char* in;
        int count;
        const char* bytes;
    } cases[] = {
        {"#86)C\r\n", 3, "abc"}, {"\"86(`\r\n", 2, "ab"}, {"`\r\n", 0, ""},
        {"\r\n", 0, ""},         {"end\r\n", 0, ""},     {"begin 644 x\r\n", 0, ""},
        {"#86", 0, ""},  // a group cut short
    };
    for (const UuCase& c : cases) {
        int n = pelko::DecodeUuLine(c.in, std::strlen(c.in), uu);
        EXPECT_EQ(n, c.count) << c.in;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(uu), static_cast<size_t>(n)), c.bytes) << c.in;
    }
}

}  // namespace

namespace {

TEST(Extract, JapaneseTextPartsAndUuencodedPart) {
    std::string dir = MakeTempFolder("mime-jis");
    std::string mail = ReadFileBytes(std::string(PELKO_SOURCE_DIR) + "/tests/fixtures/mime/jis_parts.eml");
    ASSERT_FALSE(mail.empty());
    Decoded d = Decode("GET", mail, dir, "", false);
    const std::string nihongo = "\x93\xfa\x96\x7b\x8c\xea";
    const std::string namae = "\x96\xbc\x91\x4f.txt";
    ASSERT_EQ(d.count, 6) << d.error;
    EXPECT_EQ(d.strings[3], "Body: " + nihongo + " body");
    EXPECT_EQ(d.strings[4], "File: " + dir + "/memo.txt");
    EXPECT_EQ(ReadFileBytes(dir + "/memo.txt"), nihongo + " memo");
    EXPECT_EQ(d.strings[5], "File: " + dir + "/" + namae);
    EXPECT_EQ(ReadFileBytes(dir + "/" + SjisToUtf8(namae)), std::string("uu payload\0\xff", 12));
    Decoded head = Decode("HEAD", mail, dir, "", false);
    ASSERT_EQ(head.count, 6);
    EXPECT_EQ(head.strings[4], "File-Length: 11 memo.txt");
    EXPECT_EQ(head.strings[5], "File-Length: 12 " + namae);
}

}  // namespace
