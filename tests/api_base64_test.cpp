// PBase64 through the shared engine.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "pelko.h"
#include "support/peers.h"

namespace {

// Runs PBase64 over tables of inputs, buffer sizes and expected results for four type values: 0
// encodes, 1 decodes, 2 makes an encoded word and 3 decodes header text. The tables go through one
// helper, which lends the call a buffer filled with '#' and hands back the return value with the
// text found there. Direct calls serve the binary round trip, the long word, null pointers and an
// output size of 0. The tests share only constants, so they can run in any order.
struct Call {
    int result;
    std::string output;
};

// A length of -2 means the input's own size, so -2 itself cannot be tested as a length.
Call Entry(int type, const std::string& input, int outputSize, int length = -2) {
    std::string buffer(static_cast<size_t>(outputSize) + 1, '#');  // one guard byte
    int n = PBase64(type, input.c_str(), length == -2 ? static_cast<int>(input.size()) : length, buffer.data(),
                    outputSize);
    EXPECT_EQ('#', buffer[static_cast<size_t>(outputSize)]) << "wrote past outputSize";
    buffer.resize(static_cast<size_t>(outputSize));
    // Without a zero byte, find gives npos and the whole buffer is returned: that is how the full
    // buffer case yields "abc" at size 3. An expected "" therefore proves that a terminator was
    // written, since an untouched buffer would read as '#'.
    return {n, buffer.substr(0, buffer.find('\0'))};
}

const std::string kHiraganaA = "\x82\xa0";
const std::string kEmptyWord = "=?ISO-2022-JP?B?" "?=";

TEST(PBase64, EncodeAndDecode) {
    struct Case { int type; std::string in; int size; int result; std::string out; } cases[] = {
        {0, "abc", 64, 4, "YWJj"},
        {0, "abc", 4, 0, ""},          // no room for the terminator: nothing
        {0, "abc", 5, 4, "YWJj"},
        {0, "", 64, 0, ""},
        {1, "YWJj", 64, 3, "abc"},
        {1, "YWJjZA", 64, 3, "abc"},   // an incomplete final group is ignored
        {1, "YW\r\nJj", 64, 3, "abc"},
        {1, "YWJj", 3, -1, "abc"},     // full buffer
        {1, "", 64, 0, ""},
    };
    for (const Case& c : cases) {
        Call call = Entry(c.type, c.in, c.size);
        EXPECT_EQ(c.result, call.result) << c.type << " " << c.in << " " << c.size;
        EXPECT_EQ(c.out, call.output) << c.type << " " << c.in << " " << c.size;
    }

    // The fixed seed repeats the same bytes on each run; 3000 bytes make 1000 groups, hence 4000
    // characters.
    std::mt19937 random(42);
    std::string bytes(3000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    Call encoded = Entry(0, bytes, 5000);
    ASSERT_EQ(4000, encoded.result);
    // The random bytes may hold zeros, at which Entry would cut the text, so the decoder is called
    // directly. The size is 3001 because an exactly full buffer returns -1.
    std::string decoded(3001, '\0');
    ASSERT_EQ(3000, PBase64(1, encoded.output.c_str(), encoded.result, decoded.data(), 3001));
    EXPECT_EQ(bytes, decoded.substr(0, 3000));
}

TEST(PBase64, EncodedWord) {
    // The hiragana takes 3 escape bytes, 2 character bytes and 3 escape bytes; these 8 give 12
    // Base64 characters, so 12 + 18 = 30, and the terminator needs a 31st byte.
    struct Case { std::string in; int size; int result; std::string out; } cases[] = {
        {"abc", 64, 22, "=?ISO-2022-JP?B?YWJj?="},
        {kHiraganaA, 64, 30, "=?ISO-2022-JP?B?GyRCJCIbKEI=?="},
        {kHiraganaA, 30, 18, kEmptyWord},   // Base64 text does not fit: the empty word
        {kHiraganaA, 31, 30, "=?ISO-2022-JP?B?GyRCJCIbKEI=?="},
        {"", 64, 18, kEmptyWord},
        {"abc", 18, 0, ""},                            // not even the empty word fits
    };
    for (const Case& c : cases) {
        Call call = Entry(2, c.in, c.size, 0);  // the length argument is not used
        EXPECT_EQ(c.result, call.result) << c.in << " " << c.size;
        EXPECT_EQ(c.out, call.output) << c.in << " " << c.size;
    }
}

// A long text stays one word, which Python's email package reads back.
TEST(PBase64, LongEncodedWordReadsBackInPython) {
    std::string sjis;
    for (int i = 0; i < 300; ++i) sjis += "\x93\xfa\x96\x7b\x8c\xea \xb6\xde ";  // kanji, blank, half-width ga
    std::string word(16384, '\0');
    int n = PBase64(2, sjis.c_str(), 0, word.data(), static_cast<int>(word.size()));
    ASSERT_GT(n, 1000);
    word.resize(static_cast<size_t>(n));
    EXPECT_EQ(std::string::npos, word.find_first_of("\r\n "));
    std::string folder = pelko::test::MakeTempFolder("pbase64");
    pelko::test::WriteFileBytes(folder + "/word.txt", word);
    std::string back;
    ASSERT_EQ(0, pelko::test::RunCommand(
                     "python3 -c 'import email.header,sys; [(b,c)]=email.header.decode_header(open(sys.argv[1]).read()); "
                     "sys.stdout.buffer.write(b.decode(c).encode(\"cp932\"))' " + folder + "/word.txt", &back));
    // ISO-2022-JP has no half-width kana, so the text read back differs from the input: B6 DE
    // returns as 83 4B.
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "\x93\xfa\x96\x7b\x8c\xea \x83\x4b ";  // ga merged, full width
    EXPECT_EQ(expected, back);
}

TEST(PBase64, HeaderDecoding) {
    // Text that does not fit is cut at a whole character and the shortened length returned:
    // "abcdef" in 4 bytes gives 3 and the terminator.
    struct Case { std::string in; int size; int result; std::string out; } cases[] = {
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=", 64, 2, kHiraganaA},
        {"Re: =?iso-8859-1?Q?a=41b?= x", 64, 9, "Re: aAb x"},
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=", 2, 0, ""},   // never half a character
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=", 3, 2, kHiraganaA},
        {"abcdef", 4, 3, "abc"},
        {"", 64, 0, ""},
    };
    for (const Case& c : cases) {
        Call call = Entry(3, c.in, c.size, 0);
        EXPECT_EQ(c.result, call.result) << c.in << " " << c.size;
        EXPECT_EQ(c.out, call.output) << c.in << " " << c.size;
    }
}

TEST(PBase64, BadArguments) {
    Call other = Entry(9, "abc", 16);
    EXPECT_EQ(0, other.result);
    EXPECT_EQ("", other.output);
    EXPECT_EQ(0, Entry(-1, "abc", 16).result);

    char output[8] = "keep";
    EXPECT_EQ(0, PBase64(0, nullptr, 3, output, sizeof output));
    EXPECT_STREQ("keep", output) << "a null input leaves the output untouched";
    EXPECT_EQ(0, PBase64(0, "abc", 3, nullptr, 64));
    // Type 1 counts a size of 0 as a full buffer and returns -1; the other types return 0.
    for (int type = 0; type <= 3; ++type) {
        EXPECT_EQ(type == 1 ? -1 : 0, PBase64(type, "YWJj", 4, output, 0)) << type;
        EXPECT_STREQ("keep", output) << "outputSize 0: nothing written, type " << type;
    }
    EXPECT_EQ(0, Entry(0, "abc", 16, -5).result);
    EXPECT_EQ(0, Entry(1, "YWJj", 16, -5).result);
}

}  // namespace
