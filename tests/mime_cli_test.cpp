// pelko mime: the result strings in UTF-8 or as raw Shift_JIS, the files
// written, and the exit status of failures and usage errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/peers.h"

namespace {

using namespace pelko::test;

std::string Tool() { return std::string(PELKO_BINARY_DIR) + "/pelko"; }

const char kMail[] =
    "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?=\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\n"
    "\r\n"
    "text\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "ZGF0YQ==\r\n"
    "--b--\r\n";

class MimeCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempFolder("mime-cli");
        mail = dir + "/mail.eml";
        out = dir + "/out";
        WriteFileBytes(mail, kMail);
        mkdir(out.c_str(), 0755);
    }
    // Standard output in `output`; standard error in `errors` when given,
    // else after the output.
    int Run(const std::string& arguments, std::string* output, std::string* errors = nullptr) {
        if (errors == nullptr)
            return RunCommand("'" + Tool() + "' mime " + arguments + " 2>&1", output);
        int status = RunCommand("'" + Tool() + "' mime " + arguments + " 2>'" + dir + "/err'", output);
        *errors = ReadFileBytes(dir + "/err");
        return status;
    }
    std::string dir, mail, out;
};

TEST_F(MimeCli, PrintsUtf8OrRawStrings) {
    std::string output;
    ASSERT_EQ(Run("get '" + mail + "' '" + out + "'", &output), 0) << output;
    EXPECT_EQ(output, "Subject: \xE3\x81\x82\n"
                      "Content-Type: multipart/mixed; boundary=b\n"
                      "Body: text\n"
                      "File: " + out + "/a.bin\n");
    EXPECT_EQ(ReadFileBytes(out + "/a.bin"), "data");
    ASSERT_EQ(Run("--raw quick1 '" + mail + "'", &output), 0) << output;
    EXPECT_EQ(output, "Subject: \x82\xA0\nContent-Type: multipart/mixed; boundary=b\n");
}

TEST_F(MimeCli, FailuresAndUsage) {
    struct Case {
        std::string arguments;
        int status;
        std::string shown;
    } cases[] = {
        {"get '" + dir + "/missing.eml'", 1, "pelko mime: File not exist\n"},
        {"post '" + mail + "'", 1, "pelko mime: Invalid COMMAND field\n"},
        {"get '" + mail + "' '" + dir + "/none'", 1, "pelko mime: Path is not Directory\n"},
        {"get", 2, "pelko mime: expected COMMAND MAILFILE [OUTDIR]\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Run(c.arguments, &output), c.status) << c.arguments;
        EXPECT_EQ(output.substr(0, c.shown.size()), c.shown) << c.arguments;
    }
    // The strings stored before a file could not be written are printed too.
    mkdir((out + "/a.bin").c_str(), 0755);
    std::string output, errors;
    EXPECT_EQ(Run("get '" + mail + "' '" + out + "'", &output, &errors), 1);
    EXPECT_EQ(output, "Subject: \xE3\x81\x82\n"
                      "Content-Type: multipart/mixed; boundary=b\n"
                      "Body: text\n");
    EXPECT_EQ(errors, "pelko mime: file can't create\n");
}

// Control characters from a hostile mail never reach a terminal: on one they
// are shown as '?', in a pipe the text stays as the engine gives it.
// Japanese names on the command line and in the mail, in a mail stored with
// LF line ends: the printed path opens, and the file compares equal.
TEST_F(MimeCli, JapaneseNamesAndLfMail) {
    const std::string folder = dir + "/\xe5\x87\xba\xe5\x8a\x9b";                   // 出力
    const std::string lfMail = dir + "/\xe3\x83\xa1\xe3\x83\xbc\xe3\x83\xab.eml";  // メール.eml
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteFileBytes(lfMail,
                   "Subject: x\n"
                   "Content-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\n"
                   "Content-Type: application/octet-stream\n"
                   "Content-Disposition: attachment;\n"
                   " filename=\"=?ISO-2022-JP?B?GyRCSnM5cD1xGyhC?=.txt\"\n"  // 報告書.txt
                   "Content-Transfer-Encoding: base64\n\nZGF0YQ==\n--b--\n");
    WriteFileBytes(dir + "/expected", "data");
    std::string output;
    ASSERT_EQ(Run("get '" + lfMail + "' '" + folder + "'", &output), 0) << output;
    const std::string printed = folder + "/\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8.txt";
    EXPECT_NE(output.find("File: " + printed + "\n"), std::string::npos) << output;
    EXPECT_EQ(RunCommand("cmp '" + printed + "' '" + dir + "/expected'"), 0);
}

TEST(MimeCliTerminal, ControlCharactersAreNotSentToATerminal) {
    std::string dir = MakeTempFolder("mime-cli-tty");
    std::string mail = dir + "/evil.eml";
    WriteFileBytes(mail, "Subject: ring\x07 \xC2\x9B" "31m c1\r\n\r\nbody\r\n");
    std::string command = "'" + Tool() + "' mime --raw quick1 '" + mail + "'";
    std::string piped, shown;
    ASSERT_EQ(RunCommand(command, &piped), 0);
    EXPECT_NE(piped.find("ring\x07"), std::string::npos) << piped;
    // Without --raw, through a terminal made by script(1).
    command = "'" + Tool() + "' mime quick1 '" + mail + "'";
    ASSERT_EQ(RunCommand("script -q -e -c \"" + command + "\" /dev/null", &shown), 0) << shown;
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    EXPECT_NE(shown.find("ring?"), std::string::npos) << shown;
    // --raw keeps the engine's bytes, but not its controls, on a terminal:
    // the C1 CSI that a UTF-8 terminal reads in C2 9B included.
    command = "'" + Tool() + "' mime --raw quick1 '" + mail + "'";
    ASSERT_EQ(RunCommand("script -q -e -c \"" + command + "\" /dev/null", &shown), 0) << shown;
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ring? ?31m"), std::string::npos) << shown;
}

}  // namespace
