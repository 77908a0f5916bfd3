/*
 * Pins down how PCStr manages its character block and how the text searches treat double-byte
 * characters. The PCStr tests append text, then read Capacity, the length and the block itself to
 * check growth, clearing, splitting and ownership. Capacity includes the terminator, so a block of
 * 2058 holds at most 2057 bytes of text. The TextHelpers tests try the searches on fixed strings,
 * then against a simple reference scan.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/text.h"
#include "pelko.h"

namespace {

TEST(PCStr, NewStringHasNoBlock) {
    PCStr s;
    EXPECT_EQ(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetSize(), -1);
    EXPECT_EQ(s.GetSpace(), -1);
    s.Add("x", 0);
    s.AddStr("");
    s.AddStr(static_cast<const char*>(nullptr));
    EXPECT_EQ(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.Capacity, 0);
}

TEST(PCStr, GrowthArithmetic) {
    PCStr s;
    s.Add("0123456789", 10);
    EXPECT_EQ(s.Capacity, 2058);
    EXPECT_EQ(s.GetSize(), 2057);
    EXPECT_EQ(s.GetSpace(), 2047);
    EXPECT_EQ(s.GetBuffer()[10], '\0');
    // Appends that fit do not grow; one that reaches the capacity does, by
    // what it needs plus 2048.
    std::string big(2048, 'a');
    // 10 + 2047 bytes and the terminator fill 2058 exactly, so the block stays.
    s.Add(big.data(), 2047);
    EXPECT_EQ(s.Capacity, 2058);
    EXPECT_EQ(s.GetLength(), 2057);
    EXPECT_EQ(s.GetSpace(), 0);
    s.Add(big.data(), 1);
    EXPECT_EQ(s.Capacity, 2058 + 1 + 2048);
    EXPECT_EQ(s.GetLength(), 2058);

    PCStr b;
    // AddByte grows by 2048 alone: 2047 bytes and a terminator fit the first block, and the next
    // byte takes it to 4096.
    for (int i = 0; i < 2047; ++i) b.AddByte('x');
    EXPECT_EQ(b.Capacity, 2048);
    EXPECT_EQ(b.GetLength(), 2047);
    b.AddByte('y');
    EXPECT_EQ(b.Capacity, 4096);
    EXPECT_EQ(b.GetLength(), 2048);
    EXPECT_EQ(b.GetBuffer()[2047], 'y');
    EXPECT_EQ(b.GetBuffer()[2048], '\0');
}

TEST(PCStr, AppendingItsOwnBytesAcrossAGrowth) {
    // The source lies in the block that the growth replaces.
    PCStr s;
    std::string text(1500, 'a');
    text[0] = 'b';
    s.AddStr(text.c_str());
    s.Add(s.GetBuffer(), s.GetLength());
    ASSERT_EQ(s.Capacity, 1500 + 2048);
    // The length is now 3000 and the capacity 3548, so this append needs a new block; the old one
    // must survive until its bytes are copied.
    s.Add(s.GetBuffer(), s.GetLength());
    EXPECT_GT(s.Capacity, 1500 + 2048);
    EXPECT_EQ(std::string(s.GetBuffer(), s.GetLength()), text + text + text + text);
    // Offset 5999 is the last 'a'. The appended byte lands on the terminator that ends this
    // source, so its length must be settled before the copy.
    s.AddStr(s.GetBuffer() + 5999);
    EXPECT_EQ(s.GetLength(), 6001);
    EXPECT_EQ(s.GetBuffer()[6000], 'a');
}

TEST(PCStr, BytesWithZerosAndExpand) {
    PCStr s;
    s.Add("a\0b", 3);
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(std::memcmp(s.GetBuffer(), "a\0b\0", 4), 0);
    int before = s.Capacity;
    // Expand adds exactly the amount asked, without the extra 2048 of an append.
    s.Expand(100);
    EXPECT_EQ(s.Capacity, before + 100);
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(std::memcmp(s.GetBuffer(), "a\0b", 3), 0);
    for (int i = 3; i < s.Capacity; ++i) ASSERT_EQ(s.GetBuffer()[i], '\0');
    s.Expand(0);
    s.Expand(-5);
    EXPECT_EQ(s.Capacity, before + 100);
}

TEST(PCStr, ClearKeepsBlockAndCompactRules) {
    PCStr s;
    s.AddStr("abc");
    char* block = s.GetBuffer();
    s.Clear();
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetBuffer(), block);
    // Clear resets the length but leaves the old bytes, so until the next append the block still
    // reads as the old text.
    EXPECT_STREQ(s.GetBuffer(), "abc");
    s.AddStr("x");
    EXPECT_STREQ(s.GetBuffer(), "x");

    PCStr c;
    c.AddStr("abc");
    // Compact drops bytes from the front. A count equal to the length, or a negative one, changes
    // nothing here.
    c.Compact(3);
    EXPECT_STREQ(c.GetBuffer(), "abc");
    c.Compact(-1);
    EXPECT_STREQ(c.GetBuffer(), "abc");
    c.Compact(1);
    EXPECT_STREQ(c.GetBuffer(), "bc");
    EXPECT_EQ(c.GetLength(), 2);
    PCStr empty;
    empty.Compact(0);
    EXPECT_EQ(empty.GetBuffer(), nullptr);
}

TEST(PCStr, FindSplitsOnce) {
    PCStr s;
    s.AddStr("a.txt|text/plain");
    // Find writes a zero over the separator and returns the address after it. The length stays 16
    // (5 + 1 + 10), covering both halves.
    char* rest = s.Find('|');
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "text/plain");
    EXPECT_STREQ(s.GetBuffer(), "a.txt");
    EXPECT_EQ(s.GetLength(), 16);
    // Once split, Find returns the stored position whatever character is asked for, until Clear
    // resets SplitPos.
    EXPECT_EQ(s.Find('x'), rest);
    s.Clear();
    EXPECT_EQ(s.SplitPos, nullptr);

    PCStr t;
    t.AddStr("a.txt");
    EXPECT_EQ(t.Find('|'), nullptr);
    EXPECT_STREQ(t.GetBuffer(), "a.txt");
    PCStr none;
    EXPECT_EQ(none.Find('|'), nullptr);
}

TEST(PCStr, FindSkipsTrailBytes) {
    // U+8868 (0x95 0x5C) and U+30FC-like 0x83 0x7C: trail bytes equal to '\\' and '|'.
    PCStr s;
    s.AddStr("\x95\x5C\x83\x7C.txt|name");
    // A plain byte search would stop at index 3, inside the second pair; the real separator is at
    // index 8.
    char* rest = s.Find('|');
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "name");
    EXPECT_STREQ(s.GetBuffer(), "\x95\x5C\x83\x7C.txt");
}

TEST(PCStr, ShallowAssignmentSharesBlock) {
    PCStr a;
    a.AddStr("shared");
    PCStr b;
    b = a;
    EXPECT_EQ(a.GetBuffer(), b.GetBuffer());
    EXPECT_EQ(b.GetLength(), 6);
    // Detach makes b let go of the shared block without freeing it, which leaves a as its one
    // owner.
    b.Detach();
    EXPECT_EQ(b.GetBuffer(), nullptr);
    EXPECT_EQ(b.Capacity, 0);
}

TEST(PCStr, DetachHandsTheBlockAway) {
    PCStr a;
    a.AddStr("mine");
    char* block = a.GetBuffer();
    a.Detach();
    EXPECT_EQ(a.GetLength(), 0);
    EXPECT_EQ(a.GetSize(), -1);
    EXPECT_STREQ(block, "mine");
    // After Detach the block is the caller's to free.
    delete[] block;
}

TEST(TextHelpers, LeadBytes) {
    for (int c = 0; c < 256; ++c) {
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        ASSERT_EQ(pelko::IsLeadByte(c), lead ? 1 : 0) << c;
    }
    EXPECT_EQ(pelko::IsLeadByte(0x181), 1);  // only the low 8 bits count
}

TEST(TextHelpers, FindCharNeverMatchesTrailBytes) {
    // The literal is split because the hex escape would otherwise take the following 'a' as
    // another digit.
    const char* text = "\x95\x5C" "a\\b\x83\x7C|c|";
    EXPECT_EQ(pelko::FindChar(text, '\\'), text + 3);
    EXPECT_EQ(pelko::FindChar(text, '|'), text + 7);
    EXPECT_EQ(pelko::FindLastChar(text, '|'), text + 9);
    EXPECT_EQ(pelko::FindLastChar("\x95\x5C", '\\'), nullptr);
    // A searched lead byte still takes its trail byte with it.
    const char* twoLeads = "\x95\x95x";
    // The first 0x95 matches and takes the second as its trail byte, so the last match is at 0,
    // not 1.
    EXPECT_EQ(pelko::FindLastChar(twoLeads, 0x95), twoLeads);
    EXPECT_EQ(pelko::FindChar(nullptr, 'a'), nullptr);
    EXPECT_EQ(pelko::FindLastChar(nullptr, 'a'), nullptr);
    EXPECT_EQ(pelko::FindChar("abc", 'z'), nullptr);
    // A lead byte as the last byte: the scan stops at the terminator.
    EXPECT_EQ(pelko::FindChar("ab\x81", 'z'), nullptr);
}

// The searches agree with a plain scan that measures the text first and
// steps over the byte after every lead byte, on random mixes of ASCII, lead
// bytes and the characters searched for; and a walk from match to match
// through a long text stays linear.
TEST(TextHelpers, SearchesAgreeWithAMeasuredScan) {
    auto reference = [](const std::string& t, int c, bool last) -> long {
        long found = -1;
        for (size_t i = 0; i < t.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(t[i]);
            if (b == static_cast<unsigned char>(c)) {
                found = static_cast<long>(i);
                if (!last) return found;
            }
            // The match is tested before this skip, so a searched lead byte is found and its trail
            // byte still passed over.
            if (pelko::IsLeadByte(b)) ++i;
        }
        return found;
    };
    const char alphabet[] = {'a', '|', '\\', '\x81', '\x95', '\x5C', '\x7C', '\xE0', 'z'};
    unsigned seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string t;
        seed = seed * 1103515245u + 12345u;
        // The high bits are used because the low bits of such a generator repeat quickly; lengths
        // run from 0 to 11.
        size_t len = (seed >> 16) % 12;
        for (size_t i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            t += alphabet[(seed >> 16) % sizeof alphabet];
        }
        for (int c : {int('|'), int('\\'), 0x81, 0x95, int('z')}) {
            const char* first = pelko::FindChar(t.c_str(), c);
            const char* lastHit = pelko::FindLastChar(t.c_str(), c);
            ASSERT_EQ(first ? first - t.c_str() : -1, reference(t, c, false)) << round;
            ASSERT_EQ(lastHit ? lastHit - t.c_str() : -1, reference(t, c, true)) << round;
        }
    }
    std::string longText;
    for (int i = 0; i < 200000; ++i) longText += "ab|";
    size_t hits = 0;
    // Starting at p + 1 is a character boundary because '|' is a single byte here, not a lead
    // byte.
    for (const char* p = pelko::FindChar(longText.c_str(), '|'); p; p = pelko::FindChar(p + 1, '|')) ++hits;
    EXPECT_EQ(hits, 200000u);
}

}  // namespace
