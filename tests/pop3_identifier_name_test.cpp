// File names made from message identifiers: the encoding, its reversal, and
// that no identifier can name a file outside the folder.
#include <gtest/gtest.h>

#include <string>

#include "pop3/pop3_identifier_name.h"
#include "pop3/pop3_request.h"

namespace pelko::pop3 {
namespace {

std::string Name(const char* folder, const std::string& id) {
    char out[kNameSize];
    return MakeIdentifierName(folder, id.c_str(), out, sizeof out) ? std::string(out) : "<refused>";
}

std::string Decode(const std::string& text) {
    char out[kIdentifierSize];
    DecodeIdentifierName(text.data(), text.size(), out, sizeof out);
    return out;
}

TEST(Pop3IdentifierName, EncodingOfEveryKindOfByte) {
    struct Case {
        std::string id, name;
    } cases[] = {
        {"abc.123ZY", "abc.123ZY"},
        {"X", "X58"},
        {"a b", "aX20b"},
        {"000000010000000a", "000000010000000a"},
        {"a/b", "aX2Fb"},
        {"../x", "..X2Fx"},
        {"/etc/passwd", "X2FetcX2Fpasswd"},
        {"a\\b", "aX5Cb"},
        {".", "X2E"},
        {"..", "X2EX2E"},
        {"...", "..."},
        {std::string("\x82\xa0\xff", 3), "X82XA0XFF"},
    };
    for (const Case& c : cases) {
        std::string name = Name("/m/", c.id);
        EXPECT_EQ(name, "/m/" + c.name) << c.id;
        // Whatever the identifier, the name is one entry of the folder ...
        std::string entry = name.substr(3);
        EXPECT_EQ(entry.find('/'), std::string::npos) << c.id;
        EXPECT_NE(entry, ".");
        EXPECT_NE(entry, "..");
        // ... and decodes back to the identifier.
        EXPECT_EQ(Decode(entry), c.id);
    }
    EXPECT_EQ(Name("/m/", ""), "<refused>");
}

TEST(Pop3IdentifierName, DecodingIsLenient) {
    EXPECT_EQ(Decode("aX2fb"), "a/b");  // hexadecimal digits of either case
    EXPECT_EQ(Decode("plain"), "plain");
    EXPECT_EQ(Decode("endX"), "endX");  // no digits follow: the X stands
    EXPECT_EQ(Decode("XZZ"), "XZZ");
    EXPECT_EQ(Decode("X4"), "X4");
    char small[4];
    EXPECT_EQ(DecodeIdentifierName("abcdef", 6, small, sizeof small), 6u);  // full length reported
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(DecodedIdentifierLength("X2FX2Fab", 8), 4u);
}

TEST(Pop3IdentifierName, NameThatDoesNotFitIsRefused) {
    std::string folder(500, 'f');
    folder += '/';
    char out[kNameSize];
    EXPECT_TRUE(MakeIdentifierName(folder.c_str(), std::string(10, 'a').c_str(), out, sizeof out));
    EXPECT_FALSE(MakeIdentifierName(folder.c_str(), std::string(11, 'a').c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");
    // Three bytes per encoded byte count against the room.
    EXPECT_TRUE(MakeIdentifierName(folder.c_str(), "///", out, sizeof out));
    EXPECT_FALSE(MakeIdentifierName(folder.c_str(), "////", out, sizeof out));
}

}  // namespace
}  // namespace pelko::pop3
