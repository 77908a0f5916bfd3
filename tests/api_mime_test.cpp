// PMIME through the engine's export: argument checks, the command table,
// output folders and prefixes, and mails made by other software compared
// with Python's email parser.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <link.h>
#include <pthread.h>
#endif
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelko.h"
#include "platform/file.h"
#include "support/peers.h"
#include "support/same_decoding.h"
#include "support/sjis_text.h"

namespace {

using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::SjisToUtf8;
using pelko::test::WriteFileBytes;
using V = std::vector<std::string>;

// The engine joins a folder and a name with the system's separator.
const std::string kSep(1, pelko::platform::kPathSeparator);

struct Call {
    int result;
    intptr_t countSlot;
    V strings;
    std::string error;
    // The last string, or the error when there is none.
    std::string Last() const { return strings.empty() ? "no strings, error: " + error : strings.back(); }
};

Call Mime(const char* command, const char* file, const char* folder, bool withArray = true) {
    intptr_t array[PELKO_RESULT_SLOTS];
    std::memset(array, 0, sizeof array);
    array[0] = -7;  // shows whether the count slot was written
    char error[256] = "untouched";
    Call c;
    c.result = PMIME(command, file, folder, withArray ? array : nullptr, error);
    c.countSlot = array[0];
    c.error = error;
    if (array[0] > 0)
        for (intptr_t i = 1; i <= array[0]; ++i) c.strings.push_back(reinterpret_cast<char*>(array[i]));
    if (array[0] >= 0) PFreeArray(array);
    return c;
}

std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const char kMail[] =
    "Subject: s\n"
    "Content-Type: multipart/mixed; boundary=b\n"
    "\n"
    "--b\n"
    "\n"
    "text\n"
    "--b\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\n"
    "\n"
    "data\n"
    "--b--\n";

class PmimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempFolder("api-mime");
        out = dir + "/out";
        mkdir(out.c_str(), 0755);
        mail = dir + "/mail.eml";
        WriteFileBytes(mail, Crlf(kMail));
    }
    std::string dir, out, mail;
};

TEST_F(PmimeTest, ArgumentChecks) {
    std::string longCommand = "GET" + std::string(61, 'X');
    struct Case {
        const char* name;
        const char* command;
        const char* file;
        const char* folder;
        bool array;
        const char* error;
    } cases[] = {
        {"null command", nullptr, mail.c_str(), out.c_str(), true, "Invalid COMMAND field"},
        {"empty command", "", mail.c_str(), out.c_str(), true, "Invalid COMMAND field"},
        {"null file before array", "GET", nullptr, out.c_str(), false, "Invalid NAME field"},
        {"empty file", "GET", "", out.c_str(), true, "Invalid NAME field"},
        {"null array", "bogus", mail.c_str(), out.c_str(), false, "Invalid RETARRAY field"},
        {"64 characters", longCommand.c_str(), mail.c_str(), out.c_str(), true,
         "Invalid COMMAND field"},
        {"unknown command", "POST", mail.c_str(), out.c_str(), true, "Invalid COMMAND field"},
        {"QUICK alone", "QUICK", mail.c_str(), out.c_str(), true, "Invalid COMMAND field"},
        {"missing file", "GET", "/nonexistent/m.eml", out.c_str(), true, "File not exist"},
        {"folder as file", "GET", dir.c_str(), out.c_str(), true, "File not exist"},
        {"empty folder text", "GET", mail.c_str(), "", true, "Path is not Directory"},
        {"missing folder", "GET", mail.c_str(), "/nonexistent/dir", true, "Path is not Directory"},
        {"file as folder", "GET", mail.c_str(), mail.c_str(), true, "Path is not Directory"},
        {"prefixed missing", "GET", mail.c_str(), ">/nonexistent", true, "Path is not Directory"},
    };
    for (const Case& c : cases) {
        Call r = Mime(c.command, c.file, c.folder, c.array);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.countSlot, -7) << c.name << ": the count slot stays as it was";
    }
    EXPECT_EQ(PMIME("GET", mail.c_str(), out.c_str(), nullptr, nullptr), 0);
    // A folder text that does not fit the 512-byte buffer is refused.
    std::string deep = out;
    while (deep.size() < 520) deep += "/./.";
    EXPECT_EQ(Mime("GET", mail.c_str(), deep.c_str()).error, "Path is not Directory");
}

TEST_F(PmimeTest, CommandMatching) {
    struct Case {
        const char* command;
        int count;
        bool writes;
        const char* last;
    } cases[] = {
        {"get", 4, true, "File: OUT/a.bin"},      {"Get", 4, true, "File: OUT/a.bin"},
        {"GETXYZ", 4, true, "File: OUT/a.bin"},   {"GETNOF", 4, false, "File: a.bin"},
        {"getnof", 4, false, "File: a.bin"},      {"GETNOFX", 4, true, "File: OUT/a.bin"},
        {"HEAD", 4, false, "File-Length: 4 a.bin"}, {"HEADX", 4, true, "File: OUT/a.bin"},
        {"QUICK1", 2, false, "Content-Type: multipart/mixed; boundary=b"},
        {"QUICK1X", 4, false, "File: a.bin"},     {"quick2", 4, false, "File: a.bin"},
    };
    for (const Case& c : cases) {
        std::remove((out + "/a.bin").c_str());
        Call r = Mime(c.command, mail.c_str(), out.c_str());
        EXPECT_EQ(r.result, c.count) << c.command;
        EXPECT_EQ(r.countSlot, c.count) << c.command;
        EXPECT_EQ(r.error, "") << c.command;
        std::string last = c.last;
        size_t at = last.find("OUT/");
        if (at != std::string::npos) last.replace(at, 4, out + kSep);
        ASSERT_FALSE(r.strings.empty()) << c.command;
        EXPECT_EQ(r.strings.back(), last) << c.command;
        EXPECT_EQ(pelko::test::ReadFileBytes(out + "/a.bin") == "data", c.writes) << c.command;
    }
}

TEST_F(PmimeTest, OutputFolderForms) {
    // A trailing separator is doubled; '>' numbers the new file, '<' the old.
    Call plain = Mime("GET", mail.c_str(), (out + "/").c_str());
    EXPECT_EQ(plain.Last(), "File: " + out + "/" + kSep + "a.bin");
    Call newer = Mime("GET", mail.c_str(), (">" + out).c_str());
    EXPECT_EQ(newer.Last(), "File: " + out + kSep + "a(1).bin");
    Call older = Mime("GET", mail.c_str(), ("<" + out).c_str());
    EXPECT_EQ(older.Last(), "File: " + out + kSep + "a.bin");
    EXPECT_EQ(ReadFileBytes(out + "/a(2).bin"), "data");
    // A folder whose own name begins with '>' is used as it is (Windows
    // names cannot hold '>', so there is no such folder there).
#ifndef _WIN32
    std::string odd = dir + "/>odd";
    mkdir(odd.c_str(), 0755);
    Call literal = Mime("GET", mail.c_str(), odd.c_str());
    EXPECT_EQ(literal.Last(), "File: " + odd + "/a.bin");
#endif
    // Windows names its temporary folder through GetTempPath (TMP or TEMP,
    // given back as a full drive path), not TMPDIR: this check is the POSIX
    // build's.
#ifndef _WIN32
    // Null, or a text beginning with a space: the temporary folder.
    std::string temp = MakeTempFolder("api-mime-tmp");
    setenv("TMPDIR", temp.c_str(), 1);
    Call none = Mime("GET", mail.c_str(), nullptr);
    Call space = Mime("GET", mail.c_str(), " ignored");
    unsetenv("TMPDIR");
    EXPECT_EQ(none.Last(), "File: " + temp + "/a.bin");
    EXPECT_EQ(space.Last(), "File: " + temp + "/a.bin");
#endif
}

TEST_F(PmimeTest, FullDecodeFailuresLeaveNoStrings) {
    std::string empty = dir + "/empty.eml";
    WriteFileBytes(empty, "");
    for (const char* command : {"GET", "GETNOF", "HEAD"}) {
        Call r = Mime(command, empty.c_str(), out.c_str());
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.countSlot, 0);
        EXPECT_EQ(r.error, "parse error");
    }
    Call quick = Mime("QUICK2", empty.c_str(), out.c_str());
    EXPECT_EQ(quick.strings, V{"Body: "});
    Call one = Mime("QUICK1", empty.c_str(), out.c_str());
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(one.error, "");
}

// The check sizes a POSIX thread's stack from the ELF modules' thread-local
// storage (dl_iterate_phdr, pthread attributes): it is the Linux build's.
#ifndef _WIN32
// The static thread-local storage of every loaded module, which the
// system carves from each new thread's stack.
size_t StaticTlsBytes() {
    size_t total = 0;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_TLS)
                    *static_cast<size_t*>(data) += info->dlpi_phdr[i].p_memsz + 64;
            return 0;
        },
        &total);
    return total;
}

// A caller's thread may have a small stack: the decoder keeps its large
// buffers on the heap.
TEST_F(PmimeTest, DecodesOnASmallThreadStack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's stack frames are larger";
#endif
    WriteFileBytes(mail, Crlf("Subject: s\n\ntext\nbegin 644 u.bin\n#86)C\n`\nend\n"));
    struct Job {
        const char* mail;
        const char* out;
        int count;
    } job{mail.c_str(), out.c_str(), -1};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, StaticTlsBytes() + 48 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr,
                             [](void* arg) -> void* {
                                 Job* j = static_cast<Job*>(arg);
                                 intptr_t results[PELKO_RESULT_SLOTS] = {0};
                                 char error[256] = "";
                                 j->count = PMIME("GET", j->mail, j->out, results, error);
                                 PFreeArray(results);
                                 return nullptr;
                             },
                             &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.count, 3);
    EXPECT_EQ(ReadFileBytes(out + "/u.bin"), "abc");
}
#endif  // !_WIN32

// Mails built by Python's email package, mpack and s-nail; what Python's
// parser finds in them is what GET must give.
TEST(PmimeRealMail, AgreesWithPythonsParser) {
    std::string work = MakeTempFolder("api-mime-real");
    std::string script = std::string(PELKO_SOURCE_DIR) + "/tests/tools/mime_real_mails.py";
    ASSERT_EQ(pelko::test::RunCommand("python3 '" + script + "' '" + work + "'"), 0);
    std::ifstream manifest(work + "/manifest");
    std::string word, mailPath, bodyPath;
    std::vector<std::pair<std::string, std::string>> files;
    int mails = 0;
    while (manifest >> word) {
        if (word == "MAIL") {
            manifest >> mailPath;
            bodyPath.clear();
            files.clear();
        } else if (word == "BODY") {
            manifest >> bodyPath;
        } else if (word == "FILE") {
            std::string hex, path, name;
            manifest >> hex >> path;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            files.emplace_back(name, path);
        } else if (word == "END") {
            ++mails;
            std::string out = MakeTempFolder("api-mime-real-out");
            Call r = Mime("GET", mailPath.c_str(), out.c_str());
            ASSERT_GT(r.result, 0) << mailPath << ": " << r.error;
            EXPECT_EQ(r.error, "") << mailPath;
            V bodies, written;
            for (const std::string& s : r.strings) {
                if (s.rfind("Body: ", 0) == 0) bodies.push_back(s.substr(6));
                if (s.rfind("File: ", 0) == 0) written.push_back(s.substr(6));
            }
            if (bodyPath.empty()) {
                EXPECT_TRUE(bodies.empty()) << mailPath;
            } else {
                ASSERT_EQ(bodies.size(), 1u) << mailPath;
                EXPECT_EQ(bodies[0], ReadFileBytes(bodyPath)) << mailPath;
            }
            ASSERT_EQ(written.size(), files.size()) << mailPath;
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(written[i], out + kSep + files[i].first) << mailPath;
                // The engine names the file in CP932; on disk it is UTF-8.
                EXPECT_TRUE(ReadFileBytes(SjisToUtf8(written[i])) == ReadFileBytes(files[i].second))
                    << mailPath << ": " << written[i] << " differs from " << files[i].second;
            }
            // HEAD measures what GET writes.
            V lengths, expected;
            for (const std::string& s : Mime("HEAD", mailPath.c_str(), out.c_str()).strings)
                if (s.rfind("File-Length: ", 0) == 0) lengths.push_back(s.substr(13, s.find(' ', 13) - 13));
            for (const auto& file : files)
                expected.push_back(std::to_string(ReadFileBytes(file.second).size()));
            EXPECT_EQ(lengths, expected) << mailPath;
        }
    }
    EXPECT_GE(mails, 7);
}


// The names the engine writes are CP932; on disk they are UTF-8, so the path
// it reports, converted as a terminal shows it, opens.  A name that is not
// CP932 is used as its bytes stand.
TEST_F(PmimeTest, JapaneseNamesOnDisk) {
    const std::string japanese = Crlf(
        "Subject: names\n"
        "Content-Type: multipart/mixed; boundary=b\n"
        "\n"
        "--b\n"
        "Content-Type: text/plain\n"
        "\n"
        "text\n"
        "--b\n"
        "Content-Disposition: attachment;\n"
        " filename=\"=?ISO-2022-JP?B?GyRCSnM5cD1xGyhC?=.txt\"\n"
        "\n"
        "report\n"
        "--b\n"
        "Content-Type: application/octet-stream; name=\"raw\x81 name.bin\"\n"
        "\n"
        "raw\n"
        "--b--\n");
    WriteFileBytes(mail, japanese);
    const std::string folderUtf8 = dir + "/\xe5\x87\xba\xe5\x8a\x9b";  // 出力
    ASSERT_EQ(mkdir(folderUtf8.c_str(), 0755), 0);
    const std::string folder = pelko::test::Utf8ToSjis(folderUtf8);
    const std::string report = folder + kSep + "\x95\xf1\x8d\x90\x8f\x91.txt";  // 報告書.txt

    Call r = Mime("GET", mail.c_str(), folder.c_str());
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.strings.size(), 5u);
    EXPECT_EQ(r.strings[3], "File: " + report);
    EXPECT_EQ(ReadFileBytes(SjisToUtf8(report)), "report");
    // POSIX names are bytes: a name that is not CP932, the folder's UTF-8
    // form and a temporary folder named in UTF-8 by the environment all name
    // files as their bytes stand.  Windows names are UTF-16, reached from the
    // engine's CP932 text (and GetTempPath names the temporary folder), so
    // those checks are the POSIX build's.
#ifndef _WIN32
    EXPECT_EQ(r.strings[4], "File: " + folder + "/raw\x81 name.bin");
    EXPECT_EQ(ReadFileBytes(folderUtf8 + "/raw\x81 name.bin"), "raw");
#endif

    // Numbering looks for the names on disk, in either folder form.
    Call again = Mime("GET", mail.c_str(), (">" + folder).c_str());
    EXPECT_EQ(again.strings[3], "File: " + folder + kSep + "\x95\xf1\x8d\x90\x8f\x91(1).txt");
    EXPECT_EQ(ReadFileBytes(folderUtf8 + "/\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8(1).txt"), "report");
#ifndef _WIN32
    Call older = Mime("GET", mail.c_str(), ("<" + folderUtf8).c_str());
    EXPECT_EQ(older.error, "");
    EXPECT_EQ(ReadFileBytes(folderUtf8 + "/\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8(2).txt"), "report");
    EXPECT_EQ(ReadFileBytes(folderUtf8 + "/raw\x81 name(1).bin"), "raw");

    // So may the temporary folder, which the environment names in UTF-8.
    setenv("TMPDIR", folderUtf8.c_str(), 1);
    Call temp = Mime("GET", mail.c_str(), nullptr);
    unsetenv("TMPDIR");
    EXPECT_EQ(temp.strings[3], "File: " + report);
#endif

    // The mail file itself may have a Japanese name.
    const std::string mailUtf8 = folderUtf8 + "/\xe3\x83\xa1\xe3\x83\xbc\xe3\x83\xab.eml";  // メール
    WriteFileBytes(mailUtf8, japanese);
    EXPECT_EQ(Mime("HEAD", pelko::test::Utf8ToSjis(mailUtf8).c_str(), folder.c_str()).strings.size(), 5u);
}

// Mail stored with LF line ends (as Linux mail tools write it), and with both
// kinds in one file, decodes as its CR LF form does, in every command.
TEST(PmimeRealMail, LfAndMixedLineEndsDecodeAsCrLf) {
    std::string work = MakeTempFolder("api-mime-lf");
    std::string script = std::string(PELKO_SOURCE_DIR) + "/tests/tools/mime_real_mails.py";
    ASSERT_EQ(pelko::test::RunCommand("python3 '" + script + "' '" + work + "'"), 0);
    std::ifstream manifest(work + "/manifest");
    int mails = 0;
    for (std::string word, path; manifest >> word;) {
        if (word != "MAIL" || !(manifest >> path)) continue;
        ++mails;
        const std::string crlf = ReadFileBytes(path);
        WriteFileBytes(path + ".lf", pelko::test::WithLfEnds(crlf));
        WriteFileBytes(path + ".mixed", pelko::test::WithLfEnds(crlf, true));
        pelko::test::ExpectSameDecoding(path, path + ".lf");
        pelko::test::ExpectSameDecoding(path, path + ".mixed");
    }
    EXPECT_GE(mails, 7);
}

}  // namespace
