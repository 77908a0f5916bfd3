// Base64 encoder and streaming decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "codec/base64.h"
#include "support/peers.h"

namespace pelko {
namespace {

// Checks the encoder on memory and on file slices, and the decoder on whole, split and noisy text.
// Encoded is the shared helper: it gives the random test its input and the file test its expected
// lines, and itself expects code 2 for empty input and 0 otherwise. Encode reports a code, with 3
// for too little room, while Decode returns the number of bytes written or -1. A decoder keeps
// state between calls, so tests use a fresh one for each independent text and the same one where
// carrying over is the point.
std::string Encoded(const std::string& bytes) {
    Base64Encoder encoder;
    std::string out(static_cast<size_t>(Base64EncodedSize(static_cast<long long>(bytes.size()))), 'x');
    EXPECT_EQ(bytes.empty() ? 2 : 0,
              encoder.Encode(static_cast<int>(bytes.size()), bytes.data(), out.data(), static_cast<int>(out.size())));
    return out.c_str();
}

// The inputs cover remainders of zero, one and two bytes, and the last two rows reach '+' and '/',
// the final two characters of the alphabet.
TEST(Base64Encode, GroupsAndPadding) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"abcd", "YWJjZA=="},
        {"\xff\xfe\xfd", "//79"}, {"\xfb\xff", "+/8="},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, Encoded(c.in)) << c.in;
}

TEST(Base64Encode, OutputSizeAndEmptyInput) {
    Base64Encoder encoder;
    char out[8];
    std::memset(out, 'x', sizeof out);
    // One byte encodes to four characters, and the terminating zero needs a fifth, so a size of 4
    // is refused and 5 is just enough.
    EXPECT_EQ(3, encoder.Encode(1, "a", out, 4));
    EXPECT_EQ('x', out[0]) << "a refused encoding leaves out untouched";
    EXPECT_EQ(0, encoder.Encode(1, "a", out, 5));
    EXPECT_STREQ("YQ==", out);

    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(2, encoder.Encode(0, "a", out, sizeof out));
    EXPECT_STREQ("", out);
    // The room check comes before the empty-input result: with no space even for the zero, the
    // code is 3 and not 2.
    EXPECT_EQ(3, encoder.Encode(0, "a", out, 0));

    // The bytes after the text are zero up to outSize.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(0, encoder.Encode(2, "ab", out, sizeof out));
    // Both strings are built with an explicit length, as a plain C string comparison would stop at
    // the first zero and miss the filler.
    EXPECT_EQ(std::string("YWI=\0\0\0\0", 8), std::string(out, 8));
}

TEST(Base64Decode, WholeTexts) {
    struct Case { const char* in; int result; const char* out; } cases[] = {
        {"YWJj", 3, "abc"},
        {"YW\r\nJj", 3, "abc"},
        {"YWI=", 2, "ab"},
        {"YQ==Zm9v", 1, "a"},        // padding ends the decoding
        {" Y W J j Z A = = ", 4, "abcd"},
        {"YWJj\x80\xff!ZGVm", 6, "abcdef"},  // bytes outside the alphabet are skipped
        {"YWJjZ", 3, "abc"},         // an incomplete group waits for more
    };
    for (const Case& c : cases) {
        // A new decoder per row, because an unfinished group such as the last "Z" of "YWJjZ" would
        // otherwise run into the next text.
        Base64Decoder decoder;
        char out[32];
        EXPECT_EQ(c.result, decoder.Decode(c.in, static_cast<int>(std::strlen(c.in)), out, sizeof out)) << c.in;
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

TEST(Base64Decode, CarriesIncompleteGroupAcrossCalls) {
    Base64Decoder decoder;
    char out[16];
    // "YW" already holds the 8 bits of "a", yet nothing comes out until the group has four
    // characters; Pending counts the characters held back.
    EXPECT_EQ(0, decoder.Decode("YW", 2, out, sizeof out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(2, decoder.Pending());
    EXPECT_EQ(3, decoder.Decode("Jj", 2, out, sizeof out));
    EXPECT_STREQ("abc", out);
    EXPECT_EQ(0, decoder.Pending());

    EXPECT_EQ(0, decoder.Decode("", 0, out, sizeof out));
    EXPECT_STREQ("", out);
}

TEST(Base64Decode, FullOutputBuffer) {
    Base64Decoder decoder;
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(-1, decoder.Decode("YWJj", 4, out, 3)) << "no room for the terminating zero";
    // The three bytes are written although the call fails, and the 'x' behind them shows that
    // nothing is stored past the given size.
    EXPECT_EQ("abcx", std::string(out, 4));
    // The same decoder goes on after the failure: a size of 4 fits three bytes and the zero, and
    // nothing of the failed group is left over.
    EXPECT_EQ(3, decoder.Decode("YWJj", 4, out, 4));
    EXPECT_STREQ("abc", out);

    // The buffer fills in the middle of a group: the bytes so far stay.
    std::memset(out, 'x', sizeof out);
    // Eight characters stand for six bytes; five fit, so "abcde" stays and the sixth position
    // keeps its 'x'.
    EXPECT_EQ(-1, decoder.Decode("YWJjZGVm", 8, out, 5));
    EXPECT_EQ("abcdex", std::string(out, 6));
    EXPECT_EQ(-1, decoder.Decode("YWI=", 4, out, 1));
    EXPECT_EQ(-1, decoder.Decode("YWJj", 4, out, 0));
}

// The group-at-a-time path and the character-at-a-time path must agree on
// any mix of line ends, blanks and split points.
TEST(Base64Decode, RandomTextsInRandomPieces) {
    // A fixed seed makes every run use the same texts and pieces, so a failing round can be
    // repeated.
    std::mt19937 random(20070303);
    for (int round = 0; round < 200; ++round) {
        std::string data(random() % 700, '\0');
        for (char& c : data) c = static_cast<char>(random());
        std::string text;
        for (char c : Encoded(data)) {
            text += c;
            switch (random() % 40) {
                case 0: text += "\r\n"; break;
                case 1: text += ' '; break;
                case 2: text += '\x85'; break;
                default: break;
            }
        }
        Base64Decoder decoder;
        std::string decoded;
        std::string out(1024, '\0');
        for (size_t at = 0; at < text.size();) {
            // Pieces of 1 to 90 characters cut groups at any position, and the largest decodes to
            // far less than the 1024 bytes of out, so -1 is never expected.
            size_t piece = std::min<size_t>(text.size() - at, 1 + random() % 90);
            int n = decoder.Decode(text.data() + at, static_cast<int>(piece), out.data(), static_cast<int>(out.size()));
            ASSERT_GE(n, 0);
            decoded.append(out.data(), static_cast<size_t>(n));
            at += piece;
            if (decoded.size() == data.size()) break;  // after '=' the rest is ignored
        }
        ASSERT_EQ(data, decoded) << "round " << round;
    }
}

TEST(Base64File, SlicesGiveOneLineEach) {
    std::string folder = test::MakeTempFolder("base64_file");
    std::string name = folder + "/slices.bin";
    std::string data;
    for (int i = 0; i < 71; ++i) data += static_cast<char>(i * 7);  // 51 + 20 bytes
    test::WriteFileBytes(name, data);

    Base64Encoder encoder;
    ASSERT_EQ(0, encoder.OpenFile(name.c_str()));
    char line[Base64EncodedSize(255)];
    ASSERT_EQ(0, encoder.ReadEncoded(line, 51));
    // 51 bytes are 17 full groups, hence 68 characters without padding. The remaining 20 bytes
    // make six full groups and one of two bytes: 28 characters ending in a single '='.
    EXPECT_EQ(68u, std::strlen(line));
    EXPECT_EQ(Encoded(data.substr(0, 51)), line);
    ASSERT_EQ(0, encoder.ReadEncoded(line, 51));
    EXPECT_EQ(28u, std::strlen(line));
    EXPECT_EQ('=', line[27]);
    EXPECT_NE('=', line[26]);
    EXPECT_EQ(Encoded(data.substr(51)), line);
    EXPECT_EQ(2, encoder.ReadEncoded(line, 51));
    EXPECT_STREQ("", line);
    // Reaching the end closes the file without a separate call, and reading again keeps giving the
    // end code.
    EXPECT_FALSE(encoder.HasOpenFile());
    EXPECT_EQ(2, encoder.ReadEncoded(line, 51)) << "nothing open reads as the end";

    EXPECT_EQ(1, encoder.OpenFile((folder + "/missing.bin").c_str()));
    EXPECT_FALSE(encoder.HasOpenFile());
    EXPECT_EQ(1, encoder.OpenFile(nullptr));
    EXPECT_EQ(1, encoder.OpenFile(folder.c_str())) << "a folder is no file";
}

}  // namespace
}  // namespace pelko
