// The send request's field checks in their order, the recipient grammar, the
// options and the rewriting of a prepared message for the transfer option.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/server_host.h"
#include "platform/file.h"
#include "smtp/attachments.h"
#include "smtp/mail_composer.h"
#include "smtp/send_request.h"
#include "smtp/smtp_capabilities.h"
#include "smtp/transfer_file.h"
#include "support/event_window_class.h"
#include "support/peers.h"
#include "support/scripted_peer.h"

namespace {

// The static test program has no library load that registers the event
// window class, which a connection needs.
const bool kWindowClass = (pelko::test::RegisterEventWindowClass(), true);

using pelko::RecipientList;
using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::WriteFileBytes;

// A server field that passes the request's checks and stops the dialogue
// before it connects: its answer shows that every field check passed.
const char kNoServer[] = "127.0.0.1:0";
// Here this text mostly serves as a verdict: the port is judged after the field checks, so a
// request with port 0 that ends with this message got through all of them. The port tests further
// down expect the same text as the real error.
const char kPassed[] = "Invalid port number";

// The defaults pass every check, so a case alters only what it is about. The pointer members
// borrow their text: what they point to must outlive the call to Send.
struct Fields {
    const char* server = kNoServer;
    std::string to = "a@example.org";
    std::string from = "s@example.org";
    const char* subject = "s";
    const char* body = "b";
    const char* files = nullptr;
};

// Runs a request that must fail without leaving a connection open, and returns its error text. It
// suits refused fields and ports where nothing listens; a request that reaches a peer needs its
// own PSocket, as in ValidServerPortsAreTried.
std::string Send(const Fields& f) {
    PSocket connection;
    char error[256];
    // The buffer starts full of x so that a request which fails without writing a text is noticed:
    // the string would then be 255 characters long and break the length check below. The zero in
    // the last byte keeps strlen inside the array in that case.
    std::memset(error, 'x', sizeof error);
    error[sizeof error - 1] = 0;
    int r = pelko::SendRequest(f.server, f.to.c_str(), f.from.c_str(), f.subject, f.body, f.files,
                               error, connection);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(connection.connected, 0);
    // Error texts stay within 79 characters, which is 80 bytes with the terminator, whatever the
    // length of the field they quote.
    EXPECT_LE(std::strlen(error), 79u);
    return error;
}

// With every text null as well, the call has nothing to read and nowhere to write a reason, so a
// plain 0 is the whole answer.
TEST(SendRequestChecks, NullErrorBufferReturnsAtOnce) {
    PSocket connection;
    EXPECT_EQ(pelko::SendRequest(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, connection), 0);
}

TEST(SendRequestChecks, TextsInTheirOrder) {
    std::string dir = MakeTempFolder("smtp-fields");
    std::string present = dir + "/a.txt";
    WriteFileBytes(present, "x");
    // A tab separates the files and a bar separates a path from its shown name. The first file
    // exists, so the error has to name the second one, and it quotes that entry whole, with the
    // bar and the shown name.
    std::string files = present + "|report.txt\t" + dir + "/none.bin|shown";
    // The path before the bar exists, so a refusal can come only from the line break in the shown
    // name, which would otherwise put a header line of its own into the mail.
    std::string brokenName = present + "|a\r\nX-Injected: 1|text/plain";
    // One byte over the limit and exactly at it: 65537 is refused and 65536 passes.
    std::string longSubject(65537, 's');
    std::string exactSubject(65536, 's');
    struct Case {
        const char* what;
        Fields fields;
        std::string expected;
    };
    // Builds a case by changing a copy of the defaults. The lambdas that capture by reference
    // store c_str() pointers into the strings above, which live until the test ends, so the
    // pointers are still good when the loop below runs.
    auto with = [](auto change) { Fields f; change(f); return f; };
    // The order is pinned by cases with two faults at once: an empty TO with a 2000-byte FROM must
    // give the TO text, and a missing file with the bad recipient "abc" must give the file text.
    // The file error is cut to 65 characters: the prefix takes 15, its two spaces included, which
    // leaves 50 for the entry.
    std::vector<Case> cases = {
        {"empty server", with([](Fields& f) { f.server = ""; }), "BAD Server or TO field"},
        {"empty to before a long from", with([](Fields& f) { f.to = ""; f.from = std::string(2000, 'f'); }),
         "BAD Server or TO field"},
        {"line break in the server", with([](Fields& f) { f.server = "helo\r\nRSET/127.0.0.1"; }),
         "BAD Server or TO field"},
        {"to too long before from", with([](Fields& f) { f.to = std::string(65537, 'a'); f.from = ""; }),
         "TO field too long"},
        {"to of 65536 bytes passes its length check",
         with([](Fields& f) { f.to = std::string(65536, 'a'); f.from = ""; }), "FROM field invalid"},
        {"from too long", with([](Fields& f) { f.from = std::string(1025, 'f'); }), "FROM field too long"},
        {"auth without colon", with([](Fields& f) { f.from = "s@example.org\tuserpass"; }),
         "SMTP AUTH password invalid"},
        {"auth of unknown type", with([](Fields& f) { f.from = "s@example.org\tu:p\tdigest"; }),
         "SMTP AUTH type invalid"},
        {"auth type in capitals passes", with([](Fields& f) { f.from = "s@example.org\tu:p\tCRAM-MD5"; }), kPassed},
        {"password with colon passes", with([](Fields& f) { f.from = "s@example.org\tu:p:q\tplain"; }), kPassed},
        {"line break in the sender", with([](Fields& f) { f.from = "s@example.org\r\nRCPT TO:<x@y>"; }),
         "FROM field invalid"},
        {"line break in the auth user", with([](Fields& f) { f.from = "s@example.org\tu\r\nx:p"; }),
         "SMTP AUTH password invalid"},
        {"subject too long", with([&](Fields& f) { f.subject = longSubject.c_str(); }), "SUBJ field too long"},
        {"subject of 65536 bytes", with([&](Fields& f) { f.subject = exactSubject.c_str(); }), kPassed},
        {"second file missing", with([&](Fields& f) { f.files = files.c_str(); }),
         ("File notfound  " + dir + "/none.bin|shown").substr(0, 65)},
        {"files checked before the recipients", with([&](Fields& f) { f.files = files.c_str(); f.to = "abc"; }),
         ("File notfound  " + dir + "/none.bin|shown").substr(0, 65)},
        {"folder given as a file", with([&](Fields& f) { f.files = dir.c_str(); }),
         ("File notfound  " + dir).substr(0, 65)},
        {"line break in a shown name", with([&](Fields& f) { f.files = brokenName.c_str(); }),
         ("File notfound  " + brokenName).substr(0, 65)},
        {"null subject, body and files", with([](Fields& f) { f.subject = nullptr; f.body = nullptr; }), kPassed},
    };
    for (const Case& c : cases) EXPECT_EQ(Send(c.fields), c.expected) << c.what;
}

TEST(SendRequestChecks, OptionsAndExtraLines) {
    std::string dir = MakeTempFolder("smtp-options");
    std::string file = dir + "/a.txt";
    WriteFileBytes(file, "x");
    std::string goodBcc = dir + "/good.lst", badBcc = dir + "/bad.lst";
    // A usable list may hold a comment line, an empty line, a bare address and one in angle
    // brackets.
    WriteFileBytes(goodBcc, "# list\r\n\r\nb@example.org\r\n<c@example.org>\r\n");
    // The first address is good, so the refusal shows that the lines after it are checked too.
    WriteFileBytes(badBcc, "b@example.org\nnot-an-address\n");
    std::string longLog(512, 'l');
    struct Case {
        std::string to;
        std::string expected;
    };
    // The limits are tried on both sides. A log name of 511 characters passes: dir, one slash and
    // 511 - dir.size() - 1 letters add up to exactly that, while "/tmp/" with 512 letters is too
    // long. A charset of 26 characters passes and one of 27 does not. An extra line needs a colon
    // followed by a space, so "X-Priority:1" is refused. Option names are taken in any case, as
    // ">#TEST" shows.
    std::vector<Case> cases = {
        {"a@x\t>#save c:", "save invalid dir"},
        {"a@x\t>#save " + file, "save invalid dir"},
        {"a@x\t>#save " + dir, kPassed},
        {"a@x\t>#xyz", "invalid option"},
        {"a@x\t>#log", "invalid option"},
        {"a@x\t>#TEST anything", kPassed},
        {"a@x\t>#debug-prefix", kPassed},
        {"a@x\t>#bcc " + dir + "/none", "bcc file not found"},
        {"a@x\t>#bcc " + badBcc, "bcc file invalid mail address"},
        {"a@x\t>#bcc " + goodBcc, kPassed},
        {"a@x\t>#xfr " + dir + "/none", "transfer file not found"},
        {"a@x\t>#log /tmp/" + longLog, pelko::kErrorLogNameTooLong},
        {"a@x\t>#log " + dir + "/" + std::string(511 - dir.size() - 1, 'l'), kPassed},
        {"a@x\t>X-Priority:1", "TO field invalid"},
        {"a@x\t>X-Priority: 1", kPassed},
        {"a@x\t>X-Priority 1", "TO field invalid"},
        {"a@x\t>X-Note: a\r\nBcc: v@x", "TO field invalid"},
        {"a@x\r\nRCPT TO:<v@x>", "TO field invalid a@x\r\nRCPT TO:<v@x>"},
        {"a@x\t>content-type: text/plain; charset=" + std::string(32, 'c'), pelko::kErrorCharsetTooLong},
        {"a@x\t>content-type: text/plain; charset=" + std::string(27, 'c'), pelko::kErrorCharsetTooLong},
        {"a@x\t>content-type: text/plain; charset=" + std::string(26, 'c'), kPassed},
        {"a@x\t>#xyz\tbad\tb@x", "TO field invalid bad"},  // the scan comes before the options
    };
    for (const Case& c : cases) {
        Fields f;
        f.to = c.to;
        EXPECT_EQ(Send(f), c.expected) << c.to;
    }
}

// In this test kPassed is the error being looked for, not a sign that other checks passed. Zero,
// negative, non-numeric and above 65535 are all refused alike, with either separator and with a
// HELO name in front.
TEST(SendRequestChecks, ServerPort) {
    struct Case {
        const char* server;
        std::string expected;
    };
    // Refused ports never reach a connection; a valid one is tried.
    std::vector<Case> cases = {
        {"127.0.0.1:0", kPassed},
        {"127.0.0.1\t70000", kPassed},
        {"127.0.0.1:x", kPassed},
        {"127.0.0.1:-5", kPassed},
        {"helo/127.0.0.1:65536:5", kPassed},
    };
    for (const Case& c : cases) {
        Fields f;
        f.server = c.server;
        EXPECT_EQ(Send(f), c.expected) << c.server;
    }
}

// The valid ports of every separator form are taken and tried: a port where
// nothing listens is refused by the system, and a port where a peer listens
// reaches its greeting, whose refusal ends the request.
TEST(SendRequestChecks, ValidServerPortsAreTried) {
    // A port number with no listener behind it, so the connection attempt itself is what fails.
    const std::string closed = std::to_string(pelko::test::UnusedLoopbackPort());
    // 10061 is the Winsock number for a refused connection. The test expects it on every platform,
    // so the text does not follow the local errno.
    const std::string refusedText = "Cant connect Server 10061";
    for (const std::string& server : {"127.0.0.1:" + closed, "127.0.0.1\t" + closed + "\t5",
                                     "helo.example/127.0.0.1:" + closed + ":5"}) {
        Fields f;
        f.server = server.c_str();
        EXPECT_EQ(Send(f), refusedText) << server;
    }
    for (const char* form : {"127.0.0.1:%d", "127.0.0.1\t%d\t5", "helo.example/127.0.0.1:%d:5"}) {
        // The peer refuses in its greeting and then goes on reading, so anything the client sends
        // after the refusal would be recorded and found by the MAIL FROM check.
        pelko::test::ScriptedPeer peer({pelko::test::Send("554 no service here\r\n"),
                                        pelko::test::ReadAll(2000)});
        char server[64];
        std::snprintf(server, sizeof server, form, peer.port());
        // Send is not used here because it demands that no connection was made, while these
        // requests do reach the peer.
        PSocket connection;
        char error[256] = "";
        EXPECT_EQ(pelko::SendRequest(server, "a@example.org", "s@example.org", "s", "b", nullptr, error,
                                     connection),
                  0);
        // Closing comes before Join: the peer's last step reads until the client closes, and Join
        // would otherwise have to wait for that step's time limit.
        connection.Close();
        peer.Join();
        EXPECT_STREQ(error, "554 no service here") << server;
        EXPECT_EQ(peer.Failure(), "") << server;
        EXPECT_EQ(peer.Received().find("MAIL FROM"), std::string::npos) << server;
    }
}

// ParseSmtpServer answers 0 for a field it could read and 1 for one it refuses, the reverse of
// ScanRecipientField and TransferMessage::Open, where 0 is the failure.
TEST(SmtpServerField, Grammar) {
    struct Case {
        const char* field;
        const char* helo;
        const char* host;
        int port;
        int timeout;
    };
    // A field without a port gets 25 and one without a time-out gets 120 seconds. Tab and colon
    // may be mixed within one field, and text after the time-out does not disturb the parts before
    // it.
    const Case cases[] = {
        {"mail.example.org", "", "mail.example.org", 25, 120},
        {"mail.example.org:2525:30", "", "mail.example.org", 2525, 30},
        {"mail.example.org\t2525\t30", "", "mail.example.org", 2525, 30},
        {"mail.example.org\t2525:30", "", "mail.example.org", 2525, 30},
        {"client.example/mail.example.org:587", "client.example", "mail.example.org", 587, 120},
        {"a~b/h:1", "a~b", "h", 1, 120},
        // The time-out is kept within 1 s..1 day, as for POP3: no text ends
        // every wait at once, and no number overflows.
        {"h:65535:0", "", "h", 65535, 1},
        {"h:25:-5", "", "h", 25, 1},
        {"h:25:99999999999999999999", "", "h", 25, 86400},
        {"h:25:", "", "h", 25, 120},
        // IPv6 hosts come in brackets.
        {"[::1]", "", "::1", 25, 120},
        {"[::1]:2525", "", "::1", 2525, 120},
        {"[2001:db8::1]:587:60", "", "2001:db8::1", 587, 60},
        {"[2001:db8::1]\t587\t60", "", "2001:db8::1", 587, 60},
        {"client.example/[::1]:2525", "client.example", "::1", 2525, 120},
        {"[::ffff:127.0.0.1]:25", "", "::ffff:127.0.0.1", 25, 120},
        // Fields with colons that are no IPv6 address read as before.
        {"cafe:25:60", "", "cafe", 25, 60},
        {"mail.example:25:60:more", "", "mail.example", 25, 60},
        {"[::1]:2525:60:starttls", "", "::1", 2525, 60},
    };
    for (const Case& c : cases) {
        pelko::SmtpServerField f;
        ASSERT_EQ(pelko::ParseSmtpServer(c.field, &f), 0) << c.field;
        EXPECT_STREQ(f.helo, c.helo) << c.field;
        EXPECT_STREQ(f.host, c.host) << c.field;
        EXPECT_EQ(f.port, c.port) << c.field;
        EXPECT_EQ(f.timeout, c.timeout) << c.field;
    }
    // An empty port, as in "h:", is an error, although an empty time-out, as in "h:25:", falls
    // back to 120 in the table above.
    pelko::SmtpServerField f;
    for (const char* bad : {"h:0", "h\t70000", "h:", "h:abc"}) EXPECT_EQ(pelko::ParseSmtpServer(bad, &f), 1) << bad;
    // A field of 512 characters or more is cut to 510.
    std::string longField = "h:25:" + std::string(600, '7');
    // The field is 605 characters long, so the cut to 510 leaves 505 sevens of the time-out. That
    // is still far beyond any integer type, and the result must be the one-day maximum rather than
    // an overflowed number.
    ASSERT_EQ(pelko::ParseSmtpServer(longField.c_str(), &f), 0);
    EXPECT_EQ(f.timeout, 86400);
    std::string longHost(511, 'h');
    ASSERT_EQ(pelko::ParseSmtpServer(longHost.c_str(), &f), 0);
    EXPECT_EQ(std::strlen(f.host), 511u);
    // One more character crosses the boundary: 511 were kept whole, but 512 are cut to 510, so the
    // longer field ends up with the shorter host.
    longHost += 'h';
    ASSERT_EQ(pelko::ParseSmtpServer(longHost.c_str(), &f), 0);
    EXPECT_EQ(std::strlen(f.host), 510u);
}

TEST(SmtpServerField, Ipv6AddressErrors) {
    struct Bad {
        const char* field;
        const char* error;  // null: the port's "Invalid port number"
    };
    // Unbracketed text is taken for an IPv6 address when it reads as one, either with "::" or as
    // eight groups. "host::60" does not, since "host" is no hexadecimal group, so it is read as a
    // host with an empty port.
    const Bad bad[] = {
        {"::1", pelko::kServerIpv6NeedsBrackets},
        {"::1:25", pelko::kServerIpv6NeedsBrackets},
        {"2001:db8::1:587:60", pelko::kServerIpv6NeedsBrackets},
        {"h/fe80::1%lo\t25", pelko::kServerIpv6NeedsBrackets},
        {"1:2:3:4:5:6:7:8", pelko::kServerIpv6NeedsBrackets},
        {"[::1:25", pelko::kServerBracketNotClosed},
        {"[]:25", pelko::kServerBracketNotIpv6},
        {"[127.0.0.1]:25", pelko::kServerBracketNotIpv6},
        {"[mail.example]:25", pelko::kServerBracketNotIpv6},
        {"[::1]25", pelko::kServerTextAfterBracket},
        {"[::1]:0", nullptr},
        {"[::1]:", nullptr},
        {"host::60", nullptr},  // an empty port, as before
    };
    for (const Bad& b : bad) {
        pelko::SmtpServerField f;
        EXPECT_EQ(pelko::ParseSmtpServer(b.field, &f), 1) << b.field;
        // A null error is part of the contract: it tells the caller that the fault is the port and
        // that the general port text applies.
        if (b.error == nullptr) {
            EXPECT_EQ(f.error, nullptr) << b.field;
        } else {
            EXPECT_STREQ(f.error, b.error) << b.field;
        }
    }
    // The send request answers with the text, before anything connects.
    Fields f;
    // The last group looks like a port, but the text is also a valid IPv6 address. It is refused
    // instead of being read one way or the other.
    f.server = "::1:2525";
    EXPECT_EQ(Send(f), pelko::kServerIpv6NeedsBrackets);
}

using Entries = std::vector<std::pair<std::string, int>>;

// Turns the scanned list into pairs that can be compared in one step. A failed scan gives an empty
// result even if some entries were already collected, and the reason goes to `error`, which is set
// to an empty string on success.
Entries Scan(const std::string& to, std::string* error = nullptr) {
    RecipientList list;
    char text[128] = "";
    int ok = pelko::ScanRecipientField(to.c_str(), list, text);
    if (error) *error = ok ? "" : text;
    Entries out;
    // texts and kinds run in parallel: the entry at i has its kind at the same index.
    for (size_t i = 0; i < list.texts.size(); ++i) out.emplace_back(list.texts[i], list.kinds[i]);
    return ok ? out : Entries{};
}

TEST(RecipientGrammar, KindsKeywordsAndPrefixes) {
    struct Case {
        std::string to;
        Entries expected;
    };
    // As the cases show, 1 is a plain or TO recipient, 2 CC, 3 BCC, 4 reply-to, 5 an option or
    // extra header line, and 6 a shown name together with the address it belongs to. A keyword or
    // prefix holds for the addresses after it until another one comes, so both addresses after BCC
    // get 3. An extra line ends it: after "cc", "b@x" and ">X-Note: v", the address "d@x" is 1
    // again. Where prefixes are stacked, the last one counts.
    const std::vector<Case> cases = {
        {"a@x", {{"a@x", 1}}},
        {"a@x\tcc\tb@x\t>#log /tmp/s.log", {{"a@x", 1}, {"b@x", 2}, {">#log /tmp/s.log", 5}}},
        {"a@x\tBCC\tb@x\tc@x", {{"a@x", 1}, {"b@x", 3}, {"c@x", 3}}},
        {"a@x\tbcc", {{"a@x", 1}, {"bcc", 1}}},  // the last token is never a keyword
        {"a@x\treply-to\tr@x\tcc\tc@x", {{"a@x", 1}, {"r@x", 4}, {"c@x", 2}}},
        {"@Shown\ta@x", {{"@Shown", 6}, {"a@x", 6}}},
        {"@Shown\tcc\ta@x", {{"@Shown", 6}, {"a@x", 2}}},
        {"a@x\t@Last", {{"a@x", 1}, {"@Last", 1}}},
        {"local", {{"local", 1}}},
        {">to:  a@x\t>CC:b@x\t>bcc:c@x\td@x", {{"a@x", 1}, {"b@x", 2}, {"c@x", 3}, {"d@x", 3}}},
        {">to:>cc:a@x", {{"a@x", 2}}},
        {"cc\tb@x\t>X-Note: v\td@x", {{"b@x", 2}, {">X-Note: v", 5}, {"d@x", 1}}},
        {"a@x\t>to:noat", {{"a@x", 1}, {"noat", 1}}},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Scan(c.to, &error), c.expected) << c.to << " " << error;
    }
}

TEST(RecipientGrammar, Errors) {
    struct Case {
        std::string to;
        std::string expected;
    };
    std::string longToken(100, 'z');
    // A token without "@" is refused when others follow it, as "abc" is here, but accepted as the
    // last one, as "local" and "noat" are above. The long token shows the cut to 79 characters:
    // "TO field invalid " takes 17, so 62 of the 100 letters remain. An empty token in the middle
    // is quoted as nothing, which leaves the trailing space, while an empty one at the end gives
    // the text without it.
    const std::vector<Case> cases = {
        {"reply-to\tr@x", "TO field invalid only reply-to field"},
        {"a@x\t\tb@x", "TO field invalid "},
        {"abc\ta@x", "TO field invalid abc"},
        {longToken + "\ta@x", ("TO field invalid " + longToken).substr(0, 79)},
        {"a@x\t", "TO field invalid"},
        {"@only", "TO field invalid"},
        {">to:", "TO field invalid"},
        {"a@x\t>cc:   \tb@x", "TO field invalid"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(Scan(c.to, &error).empty()) << c.to;
        // The text is compared as well because an empty result alone does not say why the scan
        // stopped.
        EXPECT_EQ(error, c.expected) << c.to;
    }
}

TEST(RecipientGrammar, EntryLimit) {
    // Builds n addresses joined by tabs: field(3) is "r0@x", "r1@x" and "r2@x".
    auto field = [](int n) {
        std::string to;
        for (int i = 0; i < n; ++i) to += (i ? "\t" : "") + std::string("r") + std::to_string(i) + "@x";
        return to;
    };
    // 4096 entries are the most a field may hold, and one more fails the whole field instead of
    // dropping the surplus.
    EXPECT_EQ(Scan(field(4096)).size(), 4096u);
    std::string error;
    EXPECT_TRUE(Scan(field(4097), &error).empty());
    EXPECT_EQ(error, "TO field tab over");
    // Keywords are not entries.
    EXPECT_EQ(Scan("cc\t" + field(4096)).size(), 4096u);
}

TEST(RecipientGrammar, ContentTypeOption) {
    RecipientList list;
    char error[128];
    ASSERT_EQ(pelko::ScanRecipientField(">content-type: text/plain\ta@x\t>Content-Type: text/html; charset=utf-8",
                                        list, error), 1);
    EXPECT_TRUE(list.hasContentType);
    // What is stored begins right after the header name, so it still has the colon and space in
    // front.
    EXPECT_EQ(list.contentType, ": text/html; charset=utf-8");  // the last one wins
    // The option also keeps its place in the list as an extra entry, besides filling contentType.
    EXPECT_EQ(list.kinds[0], pelko::KIND_EXTRA);
    RecipientList multipart;
    // A multipart type does not make the scan fail; it is just not taken as the content type of
    // the message.
    ASSERT_EQ(pelko::ScanRecipientField("a@x\t>Content-Type: multipart/mixed; boundary=b", multipart, error), 1);
    EXPECT_FALSE(multipart.hasContentType);
}

// The DATA form of a prepared message, as the dialogue receives it piece
// by piece: 1, or 0 with the error text.
int Transfer(const std::string& source, const char* subject, const std::vector<const char*>& drops,
             std::string& out, char* error) {
    // Cleared first so that a caller can use one string for several transfers and still compare
    // the whole output.
    out.clear();
    pelko::TransferMessage message;
    // Open reads and checks the head, so a bad source is refused here, before the sink has
    // received a byte.
    if (!message.Open(source.c_str(), error)) return 0;
    pelko::MessageFile sink;
    // The sink hands over the message in pieces of any size, and joining them gives what the
    // dialogue would send. Returning true tells the writer to go on. The lambda holds `out` by
    // reference, which is fine because the sink does not outlive this function.
    sink.SendTo([&out](const char* data, size_t length) {
        out.append(data, length);
        return true;
    });
    return message.WriteTo(sink, subject, drops, error) ? 1 : 0;
}

TEST(TransferFile, HeadRewrittenBodyInDataForm) {
    std::string dir = MakeTempFolder("smtp-xfr");
    std::string source = dir + "/prepared.eml";
    // With its leading period this line is 1001 characters long, more than the 998 that mail
    // standards allow. It must come through unbroken, with nothing changed but the doubled period.
    std::string longLine(1000, 'L');
    // The head mixes what is removed, replaced and kept. X-Mailer and the subject have folded
    // second lines, which must go with their field, or they would become a continuation of the
    // field before. The Date line ends in a bare LF, to show that head lines get CRLF too.
    WriteFileBytes(source,
                   "Return-Path: <old@x>\r\n"
                   "To: someone@x\r\n"
                   "Message-ID: <1@x>\r\n"
                   "X-Mailer: tool\r\n"
                   "\tversion 2\r\n"
                   "From: Sender <s@x>\r\n"
                   "subject: old one\r\n"
                   " folded\r\n"
                   "X-Spam-Level: 3\r\n"
                   "Date: Sat, 3 Mar 2007 09:00:00 +0900\n"
                   "\r\n"
                   ".starts with a period\r\n"
                   "lone\nline ends\rhere\r\n"
                   "\r\n"
                   "." + longLine + "\r\n"
                   ".last without end");
    std::string out;
    char error[128] = "";
    // The drop entry "x-spam" is compared as a prefix and without regard to case, so it removes
    // "X-Spam-Level". Return-Path, To, Message-ID and X-Mailer go without being listed.
    ASSERT_EQ(Transfer(source, "=?ISO-2022-JP?B?GyRCJEEbKEI=?=", {"x-spam"}, out, error), 1) << error;
    EXPECT_EQ(out,
              "From: Sender <s@x>\r\n"
              "subject: =?ISO-2022-JP?B?GyRCJEEbKEI=?=\r\n"
              "Date: Sat, 3 Mar 2007 09:00:00 +0900\r\n"
              "X-Mail-Agent: PELKO DLL  Mar  3 2007  by Orvane\r\n"
              "\r\n"
              "..starts with a period\r\n"
              "lone\r\nline ends\r\nhere\r\n"
              "\r\n"
              ".." + longLine + "\r\n"
              "..last without end\r\n");
}

TEST(TransferFile, SubjectAddedOrKeptAndBadHeadRefused) {
    std::string dir = MakeTempFolder("smtp-xfr2");
    std::string source = dir + "/p.eml";
    std::string out;
    char error[128] = "";

    WriteFileBytes(source, "From: s@x\nSubject: kept\n\nbody\n");
    // A null subject leaves the one in the file alone.
    ASSERT_EQ(Transfer(source, nullptr, {}, out, error), 1);
    EXPECT_EQ(out, "From: s@x\r\nSubject: kept\r\n"
                   "X-Mail-Agent: PELKO DLL  Mar  3 2007  by Orvane\r\n\r\nbody\r\n");

    // This file ends inside its head, with no empty line. That is accepted: the subject and the
    // agent line are added, and the empty line that ends the head is written for it.
    WriteFileBytes(source, "From: s@x\n");
    ASSERT_EQ(Transfer(source, "new", {}, out, error), 1);
    EXPECT_EQ(out, "From: s@x\r\nSubject: new\r\n"
                   "X-Mail-Agent: PELKO DLL  Mar  3 2007  by Orvane\r\n\r\n");

    // A bad head is found when the file is opened, before anything is sent.
    WriteFileBytes(source, "From: s@x\nno colon here\n\nbody\n");
    pelko::TransferMessage message;
    EXPECT_EQ(message.Open(source.c_str(), error), 0);
    EXPECT_STREQ(error, "invalid transfer file");
    // The same object is opened again after a failure, and the second error must replace the
    // first.
    EXPECT_EQ(message.Open((dir + "/missing.eml").c_str(), error), 0);
    EXPECT_STREQ(error, "transfer file not found");
}

TEST(SendRequestChecks, LogEntriesStayOneLine) {
    // A lead byte before LF must not shield the LF: the subject goes into the
    // log entries, and a line break there would forge a further entry.
    std::string dir = MakeTempFolder("smtp-log-line");
    std::string log = dir + "/send.log";
    Fields f;
    f.to = "a@x\t>#log " + log;
    // 0x81 is a Shift-JIS lead byte. Code that skips the byte after it as the second half of a
    // character would miss the LF and the CR placed here.
    f.subject = "s\x81\nforged\x81\rentry";
    EXPECT_EQ(Send(f), kPassed);
    std::string text = ReadFileBytes(log);
    size_t lines = 0;
    // Steps over both bytes of a CRLF, so each pair is counted once.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, 2u) << text;
    // The first CR or LF of any kind must be the start of the first CRLF, so no bare line break
    // can stand inside the first entry.
    EXPECT_EQ(text.find_first_of("\r\n"), text.find("\r\n")) << text;
    // The line breaks are turned into spaces and the lead bytes stay as they were.
    EXPECT_NE(text.find("s\x81 forged\x81 entry"), std::string::npos) << text;
}

// The capability record from EHLO reply lines: keywords in any case, the
// old "AUTH=" form adding to AUTH, SIZE with and without a limit, lines
// that are not 250 lines ignored.
TEST(SmtpCapabilities, ReadsTheEhloReply) {
    // One record is fed line by line, as the dialogue would do it, and gathers what the lines
    // offer. The 550 line comes after the real SIZE on purpose: if it were read, the limit would
    // be 5 instead of 10240000.
    pelko::SmtpCapabilities c;
    for (const char* line : {"250-smtp.test greets you", "250-pipelining", "250-SIZE 10240000",
                             "250-AUTH PLAIN LOGIN", "250-AUTH=XOAUTH2", "250-8BITMIME", "250-SMTPUTF8",
                             "250-STARTTLSX", "550-SIZE 5", "250 STARTTLS"})
        c.ReadLine(line);
    EXPECT_TRUE(c.pipelining && c.size && c.eightBitMime && c.smtpUtf8 && c.startTls);
    EXPECT_EQ(c.sizeLimit, 10240000);
    EXPECT_EQ(c.auth, "PLAIN LOGIN XOAUTH2");

    // A limit of 0 stands for no usable number: a missing, zero, negative or non-numeric value
    // gives it, while SIZE itself still counts as offered.
    struct Case {
        const char* line;
        int64_t limit;
    } sizes[] = {{"250 SIZE", 0}, {"250 SIZE 0", 0}, {"250 SIZE abc", 0}, {"250 SIZE -5", 0}, {"250 SIZE 4096", 4096}};
    for (const Case& s : sizes) {
        pelko::SmtpCapabilities one;
        one.ReadLine(s.line);
        EXPECT_TRUE(one.size) << s.line;
        EXPECT_EQ(one.sizeLimit, s.limit) << s.line;
    }
    // The server decides how many AUTH lines it sends, so the joined list has to be bounded. Ten
    // lines of 600 letters would make about 6000 characters; two of them already exceed the 1024
    // allowed.
    pelko::SmtpCapabilities flood;
    const std::string words(600, 'A');
    for (int i = 0; i < 10; ++i) flood.ReadLine(("250-AUTH " + words).c_str());
    EXPECT_LE(flood.auth.size(), 1024u);
}

}  // namespace
