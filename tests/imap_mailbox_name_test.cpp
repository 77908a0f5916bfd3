// Modified UTF-7 mailbox names, checked against the forms Python's codec
// gives for the same text and against the examples of RFC 3501.
#include <gtest/gtest.h>

#include "imap/imap_mailbox_name.h"

namespace pelko::imap {
namespace {

TEST(ImapMailboxName, EncodesAndDecodesBothWays) {
    struct Case {
        const char *utf8, *wire;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"受信箱", "&U9dP4Xux-"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"a\xf0\x9f\x98\x80z", "a&2D3eAA-z"},  // outside the BMP: a surrogate pair
        {"caf\xc3\xa9", "caf&AOk-"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string wire, back;
        EXPECT_TRUE(EncodeModifiedUtf7(c.utf8, wire));
        EXPECT_EQ(wire, c.wire);
        EXPECT_TRUE(DecodeModifiedUtf7(c.wire, back));
        EXPECT_EQ(back, c.utf8);
    }
}

TEST(ImapMailboxName, MalformedNamesStayAsTheyStand) {
    // Unterminated, bad base64, encoded ASCII, a lone surrogate, raw UTF-8.
    for (const char* text : {"&U9dP4Xux", "&U9d!-", "&AGE-", "&2D0-", "受信"}) {
        std::string out;
        EXPECT_FALSE(DecodeModifiedUtf7(text, out)) << text;
        EXPECT_EQ(out, text);
    }
    std::string out;
    EXPECT_FALSE(EncodeModifiedUtf7("bad \xff byte", out));
}

}  // namespace
}  // namespace pelko::imap
