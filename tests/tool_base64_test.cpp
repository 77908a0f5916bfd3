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

}  // namespace
