// The parsed form of IMAP responses: words, response codes, values with
// quoted strings, literals and bracketed sections, and the UID sets that
// requests accept.
#include <gtest/gtest.h>

#include "imap/imap_commands.h"
#include "imap/imap_request.h"
#include "imap/imap_response.h"

namespace pelko::imap {
namespace {

// Hands finished response lines to the parser without any connection and reads them back as words,
// codes, text and nested values. Untagged sets the text alone, so the kind stays what a new
// Response starts with; a tagged line has to set it as well. The bytes of a literal are not part
// of the text: a marker there refers to an entry in a separate list. The remaining tests cover the
// pure functions around it, for literal sizes at a line's end and for UID sets.
Response Untagged(const std::string& text) {
    Response r;
    r.text = text;
    return r;
}

TEST(ImapResponse, WordsCodesAndText) {
    long long number = 0;
    EXPECT_EQ(Untagged("* 12 EXISTS").Word(&number), "EXISTS");
    EXPECT_EQ(number, 12);
    Response ok = Untagged("* OK [UIDVALIDITY 3857529045] UIDs valid");
    EXPECT_EQ(ok.Word(), "OK");
    EXPECT_EQ(ok.Code(), "UIDVALIDITY 3857529045");
    EXPECT_EQ(ok.HumanText(), "UIDs valid");
    Response tagged;
    tagged.kind = Response::Tagged;
    // The tag is skipped and the lower-case "no" comes back as "NO", so callers can compare with
    // upper case only.
    tagged.text = "A0001 no [AUTHENTICATIONFAILED] Authentication failed.";
    EXPECT_EQ(tagged.Word(), "NO");
    EXPECT_EQ(tagged.HumanText(), "Authentication failed.");
}

TEST(ImapResponse, FetchDataWithSectionsStringsAndLiterals) {
    Response r = Untagged("* 7 FETCH (UID 42 RFC822.SIZE 1234 FLAGS (\\Seen $Work) "
                          "BODY[HEADER.FIELDS (SUBJECT FROM)] ");
    // Kept and streamed literals are numbered separately: both markers here carry index 0, this
    // one for literals and the later one for streamed, which holds just the byte count 99.
    AppendLiteralMarker(r.text, true, 0);
    r.literals.push_back("Subject: (x)\r\n");
    r.text += " X \"a \\\"q\\\" b\" Y NIL BODY[] ";
    AppendLiteralMarker(r.text, false, 0);
    r.streamed.push_back(99);
    r.text += ")";
    std::vector<Value> values = r.Values();
    ASSERT_EQ(values.size(), 1u);
    const std::vector<Value>& data = values[0].items;
    EXPECT_EQ(FetchUid(data), 42);
    EXPECT_EQ(FetchItem(data, "RFC822.SIZE")->Number(), 1234);
    ASSERT_EQ(FetchItem(data, "FLAGS")->items.size(), 2u);
    EXPECT_EQ(FetchItem(data, "FLAGS")->items[1].text, "$Work");
    EXPECT_EQ(FetchItem(data, "BODY[HEADER.FIELDS (SUBJECT FROM)]")->text, "Subject: (x)\r\n");
    EXPECT_EQ(FetchItem(data, "X")->text, "a \"q\" b");
    EXPECT_EQ(FetchItem(data, "Y")->kind, Value::Nil);
    ASSERT_NE(FetchItem(data, "BODY[]"), nullptr);
    EXPECT_EQ(FetchItem(data, "BODY[]")->kind, Value::Streamed);
    EXPECT_EQ(FetchItem(data, "BODY[]")->size, 99u);
}

TEST(ImapResponse, HostileNestingAndUnclosedListsStayBounded) {
    // A parser that recursed once per parenthesis without limit could exhaust the stack here.
    std::string deep = "* LIST " + std::string(100000, '(') + "x";
    std::vector<Value> values = Untagged(deep).Values();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(Untagged("* LIST (\\Sent").Values()[0].items[0].text, "\\Sent");
    // A number beyond 64 bits yields -1, not a wrapped value.
    EXPECT_EQ(Untagged("* SEARCH 99999999999999999999").Values()[0].Number(), -1);
}

TEST(ImapResponse, TrailingLiteralSizes) {
    EXPECT_EQ(TrailingLiteralSize("* 1 FETCH (BODY[] {123}"), 123);
    EXPECT_EQ(TrailingLiteralSize("A1 LOGIN {5+}"), 5);
    EXPECT_EQ(TrailingLiteralSize("* OK {x}"), -1);
    EXPECT_EQ(TrailingLiteralSize("* OK {}"), -1);
    EXPECT_EQ(TrailingLiteralSize("* OK done"), -1);
    // Two failures are kept apart: -1 for no literal at the end of the line, -2 for one whose size
    // does not fit.
    EXPECT_EQ(TrailingLiteralSize("* 1 FETCH (BODY[] {99999999999999999999999}"), -2);
}

TEST(ImapRequest, UidSetsAndTheirCompressedForm) {
    for (const char* good : {"1", "1:5", "3,7,9:*", "*", "10:2"}) EXPECT_TRUE(IsUidSet(good)) << good;
    // UIDs start at 1, so "0" is refused, and so is a leading zero.
    for (const char* bad : {"", "0", "1:", ",1", "1,,2", "a", "1 2", "1)", "01"}) EXPECT_FALSE(IsUidSet(bad)) << bad;
    std::vector<long long> uids{1, 2, 3, 4, 7, 9, 10, 11, 12, 20};
    EXPECT_EQ(CompressUids(uids, 0, uids.size()), "1:4,7,9:12,20");
    // The arguments are a start index and a count: three entries from index 4 are 7, 9 and 10.
    EXPECT_EQ(CompressUids(uids, 4, 3), "7,9:10");
}

}  // namespace
}  // namespace pelko::imap
