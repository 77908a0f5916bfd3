// Quoted-printable encoding, checked against exact forms and decoded by
// Python's quopri as an independent reader.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "codec/quoted_printable.h"
#include "support/peers.h"

namespace pelko {
namespace {

std::string Qp(const std::string& text) {
    std::unique_ptr<char[]> out(EncodeQuotedPrintable(text.c_str()));
    return out.get();
}

TEST(QuotedPrintable, ExactForms) {
    EXPECT_EQ("caf=E9 =3D 1", Qp("caf\xe9 = 1"));
    EXPECT_EQ("", Qp(""));
    std::unique_ptr<char[]> none(EncodeQuotedPrintable(nullptr));
    EXPECT_STREQ("", none.get());
    // CR, tab and trailing blanks go as they are; LF starts a new line.
    EXPECT_EQ("a \t\r\nb=FF\n", Qp("a \t\r\nb\xff\n"));
}

TEST(QuotedPrintable, SoftBreaks) {
    EXPECT_EQ(std::string(76, 'x') + "=\r\n" + std::string(24, 'x'), Qp(std::string(100, 'x')));
    EXPECT_EQ(std::string(76, 'x') + "\n" + std::string(76, 'y'),
              Qp(std::string(76, 'x') + "\n" + std::string(76, 'y')))
        << "a line of exactly 76 characters needs no break";
    // The break test comes before an encoded byte's two extra characters, so
    // an encoded line can reach 78 characters.
    EXPECT_EQ(std::string(75, 'x') + "=E9=\r\n=E9", Qp(std::string(75, 'x') + "\xe9\xe9"));
}

// A large body is encoded in linear time (the result grows geometrically).
TEST(QuotedPrintable, LargeBodyStaysLinear) {
    const std::string line = "Gr\xfc\xdf" "e aus K\xf6" "ln, 1 + 1 = 2\r\n";
    std::string body;
    while (body.size() < (16u << 20)) body += line;
    auto start = std::chrono::steady_clock::now();
    std::string encoded = Qp(body);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(body.size() / line.size() * Qp(line).size(), encoded.size());
    EXPECT_LT(seconds, 3.0);
}

TEST(QuotedPrintable, PythonDecodesTheOriginalBack) {
    std::mt19937 random(3);
    std::string text;
    const char pieces[] = "abc XYZ=.\t\xe9\xfc\xa0\x80\xff";
    for (int i = 0; i < 4000; ++i) {
        text += (random() % 60 == 0) ? '\n' : pieces[random() % (sizeof pieces - 1)];
    }
    std::string folder = test::MakeTempFolder("qp");
    test::WriteFileBytes(folder + "/encoded.txt", Qp(text));
    std::string decoded;
    ASSERT_EQ(0, test::RunCommand("python3 -c 'import quopri,sys; sys.stdout.buffer.write(quopri.decodestring("
                                  "open(sys.argv[1],\"rb\").read()))' " + folder + "/encoded.txt", &decoded));
    // quopri drops trailing blanks of a line as RFC 2045 asks of readers; the
    // encoder keeps them, so compare with those blanks removed.
    auto strip = [](const std::string& s) {
        std::string r;
        size_t start = 0;
        while (start <= s.size()) {
            size_t end = s.find('\n', start);
            std::string line = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
            r += line;
            if (end == std::string::npos) break;
            r += '\n';
            start = end + 1;
        }
        return r;
    };
    EXPECT_EQ(strip(text), strip(decoded));
}

}  // namespace
}  // namespace pelko
