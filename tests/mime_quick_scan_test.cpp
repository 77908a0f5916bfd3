// The quick scan: header fields, the first part's raw text and the names
// of attached files, straight from the file and without writing anything.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/result_array.h"
#include "mime/decode_driver.h"
#include "pelko.h"
#include "support/peers.h"

namespace {

using V = std::vector<std::string>;

struct Scanned {
    int count;
    V strings;
    std::string error;
};

Scanned Scan(const char* command, const std::string& mail) {
    static const std::string dir = pelko::test::MakeTempFolder("mime-quick");
    std::string file = dir + "/mail.eml";
    std::string bytes;
    for (char c : mail) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    pelko::test::WriteFileBytes(file, bytes);
    intptr_t results[PELKO_RESULT_SLOTS] = {0};
    char error[128] = "";
    Scanned s;
    s.count = pelko::DecodeMailFile(command, file.c_str(), (dir + "/").c_str(), results, error);
    s.error = error;
    for (int i = 1; i <= results[0]; ++i) {
        s.strings.push_back(reinterpret_cast<char*>(results[i]));
        pelko::FreeResultString(reinterpret_cast<char*>(results[i]));
    }
    EXPECT_EQ(pelko::test::ReadFileBytes(file), bytes) << "the scan writes nothing";
    return s;
}

const char kMixed[] =
    "From: a@example.com\n"
    "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?=\n"
    "Content-Type: multipart/mixed;\n"
    " boundary=\"==XY\"\n"
    "\n"
    "preamble\n"
    "--==XY\n"
    "Content-Type: text/plain; charset=iso-2022-jp\n"
    "Content-Transfer-Encoding: 7bit\n"
    "\n"
    "\x1b$B$\"\x1b(B line\n"
    "second\n"
    "--==XY\n"
    "Content-Type: application/zip; name=\"a.zip\"\n"
    "\n"
    "UEsDBA==\n"
    "--==XY\n"
    "Content-Type: application/octet-stream\n"
    "Content-Disposition: attachment;\n"
    "\tfilename=\"=?ISO-2022-JP?B?GyRCJCIbKEI=?=.txt\"\n"
    "\n"
    "data\n"
    "--==XY\n"
    "Content-Type: text/plain\n"
    "\n"
    "no name\n"
    "--==XY--\n";

TEST(QuickScan, MixedMessage) {
    Scanned two = Scan("QUICK2", kMixed);
    EXPECT_EQ(two.strings,
              (V{"From: a@example.com", "Subject: \x82\xA0",
                 "Content-Type: multipart/mixed; boundary=\"==XY\"",
                 "Body: \x82\xA0 line\r\nsecond\r\n", "File: a.zip", "File: \x82\xA0.txt"}));
    EXPECT_EQ(two.count, 6);
    Scanned one = Scan("quick1", kMixed);
    EXPECT_EQ(one.strings, (V{"From: a@example.com", "Subject: \x82\xA0",
                              "Content-Type: multipart/mixed; boundary=\"==XY\""}));
    // Only the whole word QUICK1 means headers only.
    EXPECT_EQ(Scan("QUICK1X", kMixed).count, 6);
}

// A part header that holds name=" is reported at its next field, whose
// line is dropped; a name split by folding is still found.
TEST(QuickScan, NamesInLaterParts) {
    Scanned s = Scan("QUICK2",
                     "Content-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n"
                     "--b\nContent-Type: application/zip; name=\"b.zip\"\nX-Other: 1\n\nPK\n"
                     "--b\nContent-Type: application/zip; na\n me=\"c.zip\"\n\nPK\n--b--\n");
    EXPECT_EQ(s.strings, (V{"Content-Type: multipart/mixed; boundary=b", "Body: text\r\n",
                            "File: b.zip", "File: c.zip"}));
}

// The mail's Content-Type is read as Python's email package reads it: its
// value after any blanks behind the colon (or none), an unquoted boundary
// up to the next parameter.
TEST(QuickScan, ContentTypeForms) {
    const char* const forms[] = {
        "Content-Type:multipart/mixed; boundary=b",
        "Content-Type:\tmultipart/mixed; boundary=b",
        "Content-Type:   multipart/mixed; boundary=b",
        "Content-Type: multipart/mixed; boundary=b; charset=us-ascii",
        "Content-Type: multipart/related; boundary=b ;type=\"text/plain\"",
        "Content-Type: multipart/mixed; boundary=\"b\"; x=y",
    };
    for (const char* form : forms) {
        Scanned s = Scan("QUICK2", std::string(form) +
                                       "\n\n--b\nContent-Type: text/plain\n\ntext\n"
                                       "--b\nContent-Type: application/zip; name=\"b.zip\"\n\nPK\n--b--\n");
        EXPECT_EQ(s.strings, (V{form, "Body: text\r\n", "File: b.zip"})) << form;
    }
    // A single named part that is no text, its type behind no blank.
    EXPECT_EQ(Scan("QUICK2", "Content-Type:application/pdf; name=\"d.pdf\"\n\nJVBERg==\n").strings,
              (V{"Content-Type:application/pdf; name=\"d.pdf\"", "Body: ", "File: d.pdf"}));
}

TEST(QuickScan, SingleParts) {
    const char pdf[] =
        "Subject: s\n"
        "Content-Type: application/pdf; name=\"doc.pdf\"\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "JVBERg==\n";
    EXPECT_EQ(Scan("QUICK2", pdf).strings,
              (V{"Subject: s", "Content-Type: application/pdf; name=\"doc.pdf\"",
                 "Content-Transfer-Encoding: base64", "Body: ", "File: doc.pdf"}));
    EXPECT_EQ(Scan("QUICK1", pdf).count, 3);
    // A text body, not transfer-decoded; empty lines before the first field
    // are skipped.
    EXPECT_EQ(Scan("QUICK2", "\n\nSubject: t\nContent-Transfer-Encoding: base64\n\naGk=\n").strings,
              (V{"Subject: t", "Content-Transfer-Encoding: base64", "Body: aGk=\r\n"}));
    // An alternative: the first part only.
    EXPECT_EQ(Scan("QUICK2",
                   "Content-Type: multipart/alternative; boundary=b\n\n--b\n\nplain\n--b\n"
                   "Content-Type: text/html; name=\"x.htm\"\n\n<p>\n--b--\n")
                  .strings,
              (V{"Content-Type: multipart/alternative; boundary=b", "Body: plain\r\n"}));
}

TEST(QuickScan, EdgesOfTheFile) {
    Scanned empty = Scan("QUICK2", "");
    EXPECT_EQ(empty.strings, (V{"Body: "}));
    Scanned emptyOne = Scan("QUICK1", "");
    EXPECT_EQ(emptyOne.count, 0);
    EXPECT_EQ(emptyOne.error, "");
    // The last field without a blank line after it is still reported.
    EXPECT_EQ(Scan("QUICK1", "Subject: a\nFrom: b").strings, (V{"Subject: a", "From: b"}));
    Scanned bad = Scan("QUICK2", "Subject: a\nno colon here\n\nbody\n");
    EXPECT_EQ(bad.count, 0);
    EXPECT_EQ(bad.error, "Invalid file.");
    EXPECT_TRUE(bad.strings.empty());
    // A boundary longer than its buffer is cut, and the scan goes on.
    std::string piece(375, 'b');
    Scanned cut = Scan("QUICK2", "Content-Type: multipart/mixed; boundary=" + piece + "\n " +
                                     piece + "\n " + piece + "\n " + piece + "\n\n--" + piece +
                                     "\n\ntext\n");
    EXPECT_EQ(cut.count, 2);
    EXPECT_EQ(cut.strings.back(), "Body: ");
}

// Lines longer than 511 bytes (RFC 5322 allows 998) are read whole: a long
// field is no field without a colon, and a long body line gains no line
// break.
TEST(QuickScan, LongLinesStayWhole) {
    std::string subject(1500, 's');
    std::string text(1200, 't');
    Scanned s = Scan("QUICK2", "Subject: " + subject + "\nFrom: a\n\n" + text + "\nend\n");
    EXPECT_EQ(s.error, "");
    EXPECT_TRUE(s.strings == (V{"Subject: " + subject, "From: a", "Body: " + text + "\r\nend\r\n"}))
        << s.strings.size();
}

// The memory check measures a forked child's peak resident set (fork and
// wait4): Windows has neither, so the check is POSIX-only.
#ifndef _WIN32
// The peak resident memory of a child process that scans `file`, in KiB.
long ScanPeakKib(const char* command, const std::string& file, std::string& body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        intptr_t results[PELKO_RESULT_SLOTS] = {0};
        char error[128] = "";
        int n = pelko::DecodeMailFile(command, file.c_str(), "", results, error);
        // The body string's start tells the parent that the scan worked.
        const char* text = n >= 3 ? reinterpret_cast<char*>(results[3]) : error;
        ssize_t ignored = write(pipeFds[1], text, strnlen(text, 64));
        (void)ignored;
        _exit(0);
    }
    close(pipeFds[1]);
    char got[64];
    ssize_t n = read(pipeFds[0], got, sizeof got);
    close(pipeFds[0]);
    body.assign(got, n > 0 ? static_cast<size_t>(n) : 0);
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
    return usage.ru_maxrss;
}

// The pages behind the scan are handed back inside one long line too: a
// mail whose attachment is one line of 160 MB keeps a few MB of its mapping
// resident, not all of it.
TEST(QuickScan, LongLineKeepsMemoryFlat) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps shadow memory for every byte the scan reads";
#endif
    static const std::string dir = pelko::test::MakeTempFolder("mime-quick-long");
    std::string file = dir + "/long.eml";
    std::string head =
        "From: a\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\nhello\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n\r\n";
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(head.data(), 1, head.size(), f);
        std::string block(1 << 20, 'B');
        for (int i = 0; i < 160; ++i) std::fwrite(block.data(), 1, block.size(), f);
        std::fputs("\r\n--b--\r\n", f);
        std::fclose(f);
    }
    for (const char* command : {"QUICK2", "GETNOF"}) {
        std::string body;
        long kib = ScanPeakKib(command, file, body);
        EXPECT_EQ(body.substr(0, 11), "Body: hello") << command;
        EXPECT_GT(kib, 0) << command;
        EXPECT_LT(kib, 64 * 1024) << command << ": the 160 MB line stayed resident";
    }
    std::remove(file.c_str());
}

#endif  // !_WIN32

TEST(QuickScan, ResultsStopAt256) {
    std::string mail;
    for (int i = 0; i < 300; ++i) mail += "X-Field-" + std::to_string(i) + ": v\n";
    mail += "\nbody\n";
    Scanned s = Scan("QUICK2", mail);
    EXPECT_EQ(s.count, 256);
    EXPECT_EQ(s.strings.back(), "X-Field-255: v");
}

}  // namespace
