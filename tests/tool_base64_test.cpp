// pelko base64: the command line over PBase64, UTF-8 on the terminal side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/peers.h"

namespace {

std::string Tool() { return std::string(PELKO_BINARY_DIR) + "/pelko base64 "; }

TEST(ToolBase64, Modes) {
    struct Case { std::string args; std::string out; } cases[] = {
        {"encode abc", "YWJj\n"},
        {"decode YWJj", "abc"},
        {"word 'あ'", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=\n"},
        {"header '=?ISO-2022-JP?B?GyRCJSwlLhsoQiAbJEIlRiU5JUgbKEI=?='", "ガギ テスト\n"},
        {"word 'ｶﾞｷﾞ テスト'", "=?ISO-2022-JP?B?GyRCJSwlLhsoQiAbJEIlRiU5JUgbKEI=?=\n"},
        {"--raw decode gqA=", "\x82\xa0"},
        {"decode gqA=", "あ"},
        {"word -- '-x'", "=?ISO-2022-JP?B?LXg=?=\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(0, pelko::test::RunCommand(Tool() + c.args, &out)) << c.args;
        EXPECT_EQ(c.out, out) << c.args;
    }
    std::string out;
    EXPECT_EQ(0, pelko::test::RunCommand("printf 'abc\\n' | " + Tool() + "word", &out));
    EXPECT_EQ("=?ISO-2022-JP?B?YWJj?=\n", out) << "word drops the line end of standard input";
    EXPECT_EQ(2, pelko::test::RunCommand(Tool() + "bogus 2>/dev/null"));
    EXPECT_EQ(2, pelko::test::RunCommand(Tool() + "2>/dev/null"));
    EXPECT_EQ(2, pelko::test::RunCommand(Tool() + "encode --wrap 2>/dev/null"));
}

// Without --raw, text that would not convert between UTF-8 and Shift_JIS
// is refused rather than encoded or written with replacement characters.
TEST(ToolBase64, LossyConversionIsAnError) {
    struct Case { std::string command; int status; std::string out; } cases[] = {
        {"printf '\\377\\376abc' | " + Tool() + "encode", 1, ""},      // no UTF-8
        // Text CP932 lacks is a UTF-8 word, and header text stays UTF-8.
        {Tool() + "word '\xf0\x9f\x98\x80'", 0, "=?UTF-8?B?8J+YgA==?=\n"},
        {Tool() + "header '\xe2\x82\xac\xf0\x9f\x98\x80'", 0, "\xe2\x82\xac\xf0\x9f\x98\x80\n"},
        {Tool() + "decode YWJj/w==", 1, ""},                              // 0xFF is no Shift_JIS
        {Tool() + "encode 'a?b'", 0, "YT9i\n"},                          // '?' of its own is kept
        {Tool() + "--raw decode YWJj/w==", 0, "abc\xff"},
        {"printf '\\377\\376abc' | " + Tool() + "--raw encode", 0, "//5hYmM=\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(c.status, pelko::test::RunCommand(c.command + " 2>/dev/null", &out)) << c.command;
        EXPECT_EQ(c.out, out) << c.command;
    }
}

// An input whose encoded word would outgrow the engine's 32-bit buffer size
// is refused, not answered with an empty word.
TEST(ToolBase64, WordTooLargeForTheEngineIsAnError) {
    std::string err;
    EXPECT_EQ(1, pelko::test::RunCommand("head -c 268435450 /dev/zero | tr '\\0' a | " + Tool() +
                                             "--raw word 2>&1 >/dev/null", &err));
    EXPECT_NE(std::string::npos, err.find("too large")) << err;
}

TEST(ToolBase64, RawBinaryMatchesCoreutils) {
    std::mt19937 random(7);
    std::string bytes(100000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string folder = pelko::test::MakeTempFolder("cli_base64");
    pelko::test::WriteFileBytes(folder + "/data.bin", bytes);
    std::string ours, theirs, back;
    ASSERT_EQ(0, pelko::test::RunCommand(Tool() + "--raw encode < " + folder + "/data.bin", &ours));
    ASSERT_EQ(0, pelko::test::RunCommand("base64 -w0 < " + folder + "/data.bin", &theirs));
    EXPECT_EQ(theirs + "\n", ours);
    ASSERT_EQ(0, pelko::test::RunCommand("base64 < " + folder + "/data.bin | " + Tool() + "--raw decode", &back));
    EXPECT_EQ(bytes, back);
}

// decode refuses what is not Base64 and says where; -i skips such bytes.
// '=' only pads the last group and ends the data.
TEST(ToolBase64, DecodeRefusesInvalidInput) {
    struct Case { std::string input; std::string flags; int status; std::string out; } cases[] = {
        {"YWJj\\r\\nZA==\\n", "", 0, "abcd"},   // line ends anywhere
        {"YWJjZA", "", 0, "abcd"},                 // padding left out
        {"YWJjZGU", "", 0, "abcde"},
        {"YWJjZ", "", 1, ""},                       // one character cannot make a byte
        {"YW*Jj", "", 1, ""},
        {"YW Jj", "", 1, ""},
        {"YWJj\\377", "", 1, ""},
        {"YW*J j\\377", "-i", 0, "abc"},
        {"YQ==\\n\\n", "", 0, "a"},
        {"YQ==YQ==", "", 1, ""},                    // nothing may follow the padding
        {"YQ==YQ==", "--ignore-garbage", 0, "a"},
        {"Y=Q=", "", 1, ""},                        // '=' inside the group
        {"=YWJj", "-i", 1, ""},
        {"YWI=\\n=", "", 1, ""},
        {"YWI", "", 0, "ab"},
    };
    for (const Case& c : cases) {
        std::string out;
        std::string command = "printf '" + c.input + "' | " + Tool() + "--raw " + c.flags + " decode";
        EXPECT_EQ(c.status, pelko::test::RunCommand(command + " 2>/dev/null", &out)) << command;
        EXPECT_EQ(c.out, out) << command;
    }
    std::string err;
    EXPECT_EQ(1, pelko::test::RunCommand(Tool() + "decode 'YWJj*' 2>&1 >/dev/null", &err));
    EXPECT_NE(std::string::npos, err.find("invalid input at byte 4")) << err;
    EXPECT_EQ(2, pelko::test::RunCommand(Tool() + "-i encode abc 2>/dev/null"));
}

// encode and decode stream: inputs of several pieces, with groups, UTF-8
// characters and Shift_JIS characters cut by the ends of pieces, come out as
// the independent tools make them.
TEST(ToolBase64, StreamsAcrossPieces) {
    std::mt19937 random(11);
    std::string bytes(3 * 1048576 + 7, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string folder = pelko::test::MakeTempFolder("cli_base64_stream");
    pelko::test::WriteFileBytes(folder + "/data.bin", bytes);
    std::string text = "x";
    while (text.size() < 2 * 1048576) text += "\xe3\x81\x82\xef\xbd\xb6";  // あ and a half-width カ
    pelko::test::WriteFileBytes(folder + "/text.txt", text);
    // Each file through the tool and through the reference tools; the decode
    // input has 76-column lines (with CR LF for the binary data, as in mail).
    struct Case { std::string file, original, flags, toBytes, lineEnds; } cases[] = {
        {"data.bin", bytes, "--raw ", "cat", " | sed 's/$/\\r/'"},
        {"text.txt", text, "", "iconv -f UTF-8 -t CP932", ""},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.file;
        std::string ours, theirs, back;
        ASSERT_EQ(0, pelko::test::RunCommand(Tool() + c.flags + "encode < " + path, &ours));
        ASSERT_EQ(0, pelko::test::RunCommand(c.toBytes + " < " + path + " | base64 -w0", &theirs));
        EXPECT_TRUE(theirs + "\n" == ours) << c.file;
        ASSERT_EQ(0, pelko::test::RunCommand(c.toBytes + " < " + path + " | base64" + c.lineEnds + " | " + Tool() +
                                                 c.flags + "decode", &back));
        EXPECT_TRUE(c.original == back) << c.file;
    }
}

}  // namespace
