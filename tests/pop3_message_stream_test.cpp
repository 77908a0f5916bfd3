// The data of a RETR response: dot-stuffing removed and the terminator found
// wherever the chunks are cut, the last line end dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pop3/pop3_message_stream.h"

namespace pelko::pop3 {
namespace {

using namespace std::string_literals;

struct Collected {
    std::string bytes;
    bool fail = false;
};

bool Collect(void* context, const char* data, size_t length) {
    Collected* c = static_cast<Collected*>(context);
    c->bytes.append(data, length);
    return !c->fail;
}

// Feeds `wire` in the given chunk sizes; returns what reached the sink.
std::string Feed(const std::string& wire, const std::vector<size_t>& cuts, bool* finished) {
    MessageStream stream;
    Collected out;
    ByteSink sink{&out, &Collect};
    size_t at = 0;
    bool done = false;
    for (size_t cut : cuts) {
        std::string chunk = wire.substr(at, cut - at);
        done = stream.Feed(&chunk[0], chunk.size(), sink) || done;
        at = cut;
    }
    std::string rest = wire.substr(at);
    if (!rest.empty() || cuts.empty()) done = stream.Feed(&rest[0], rest.size(), sink) || done;
    *finished = done;
    return out.bytes;
}

TEST(Pop3MessageStream, UnstuffsAndEndsWhereverChunksAreCut) {
    struct Case {
        std::string wire, saved;
        bool finished;
    } cases[] = {
        {"Hello\r\nThanks\r\n.\r\n", "Hello\r\nThanks", true},
        {"..leading\r\n..\r\nmid..dle\r\n.\r\n", ".leading\r\n.\r\nmid..dle", true},
        {".\r\n", "", true},                      // an empty message
        {"\r\n.\r\n", "", true},
        {"a\r\n.x\r\n.\r\n", "a\r\nx", true},     // any dot before a printable byte goes
        {".\tx\r\n.\r\n", ".\tx", true},          // before a control byte it stays
        {"a\rb\r\n.\rb\r\n.\r\n", "a\rb\r\n.\rb", true},
        {"a\n..b\n.\r\n", "a\n.b", true},
        {"a\r\n.\r\nEXTRA", "a", true},           // nothing after the terminator
        {"abc\r\nde", "abc\r\nde", false},        // cut off: no terminator
        {"abc\r\n.", "abc", false},               // held back: might be the terminator
        {"a\0b\r\n.\0c\r\n\xff\r\n.\r\n"s, "a\0b\r\n.\0c\r\n\xff"s, true},  // NULs are data
    };
    for (const Case& c : cases) {
        bool finished = false;
        EXPECT_EQ(Feed(c.wire, {}, &finished), c.saved) << c.wire;
        EXPECT_EQ(finished, c.finished) << c.wire;
        // Every cut into two chunks, and one byte per chunk.
        for (size_t cut = 0; cut <= c.wire.size(); ++cut) {
            EXPECT_EQ(Feed(c.wire, {cut}, &finished), c.saved) << c.wire << " cut at " << cut;
            EXPECT_EQ(finished, c.finished) << c.wire << " cut at " << cut;
        }
        std::vector<size_t> bytes;
        for (size_t i = 1; i < c.wire.size(); ++i) bytes.push_back(i);
        EXPECT_EQ(Feed(c.wire, bytes, &finished), c.saved) << c.wire << " byte by byte";
    }
}

TEST(Pop3MessageStream, FailingSinkIsRememberedAndTheDataFollowed) {
    MessageStream stream;
    Collected out;
    out.fail = true;
    ByteSink sink{&out, &Collect};
    std::string first = "line one\r\n";
    std::string second = "line two\r\n.\r\n";
    EXPECT_FALSE(stream.Feed(&first[0], first.size(), sink));
    EXPECT_TRUE(stream.sinkFailed());
    EXPECT_TRUE(stream.Feed(&second[0], second.size(), sink));
    EXPECT_TRUE(stream.finished());
    EXPECT_EQ(out.bytes, "line one");  // nothing more is offered after the failure
}

}  // namespace
}  // namespace pelko::pop3
