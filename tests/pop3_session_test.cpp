// The POP3 dialogue against a scripted server: request checks in their
// order, the server field, logins (USER and PASS, APOP and its fall-back),
// STAT, the listings and their ranges, the header summaries of LIST.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pop3_call.h"
#include "support/scripted_peer.h"
#include "support/time_zone.h"

namespace pelko::pop3 {
namespace {

using test::CallPop3;
using test::Expect;
using test::LoopbackServer;
using test::PeerStep;
using test::ScriptedPeer;
using test::Send;

using test::kLogin;
using test::kQuit;
using test::Script;

// Most rows leave several fields bad at once, and the expected text shows which check comes first.
// The first row has no server, name, password, command or array and reports only the server.
// "QUIT" without an array reports RETARRAY, with an array COMMAND, so the array is checked before
// the command is recognised. "/missing" is reported only once the other fields are good, which
// puts the folder last.
TEST(Pop3Request, FieldsAreCheckedInOrderBeforeAnythingIsSent) {
    struct Case {
        const char *server, *user, *password, *command, *folder;
        // False passes a null result array. In those rows the later check of array[0] holds
        // whatever the code does.
        bool array;
        const char* text;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "/missing", false, "Invalid Server field"},
        {"h", nullptr, "p", "STAT", nullptr, true, "Invalid NAME field"},
        {"h", "", nullptr, nullptr, nullptr, false, "Invalid NAME field"},
        {"h", "bob\r\nDELE 1", "p", "STAT", nullptr, true, "Invalid NAME field"},
        {"h", "u", nullptr, "STAT", nullptr, true, "Invalid PASSWORD field"},
        {"h", "u", "", nullptr, nullptr, false, "Invalid PASSWORD field"},
        {"h", "u", "pw\nDELE 1", "STAT", nullptr, true, "Invalid PASSWORD field"},
        {"h", "u", "p", nullptr, nullptr, false, "Invalid COMMAND field"},
        {"h", "u", "p", "", nullptr, false, "Invalid COMMAND field"},
        {"h", "u", "p", "QUIT", nullptr, false, "Invalid RETARRAY field"},
        {"h", "u", "p", "QUIT", "/missing", true, "Invalid COMMAND field"},
        {"h", "u", "p", "SAVE 5-3", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "DELU a\r\n", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "STAT", "/missing", true, "Path is not Directory"},
    };
    for (const Case& c : cases) {
        // The 77 and the "x" are marks: a count stored too early would replace the 77, and an
        // error buffer left unwritten would still read "x".
        intptr_t array[257] = {77};
        char error[PELKO_ERROR_SIZE] = "x";
        EXPECT_EQ(RunRequest(c.server, c.user, c.password, c.command, c.folder,
                             c.array ? array : nullptr, error),
                  0);
        EXPECT_STREQ(error, c.text) << (c.command ? c.command : "(null)");
        EXPECT_EQ(array[0], 77) << "the count is not touched";
    }
    // The fields are good here and the error pointer is null, so this covers a failing call that
    // has nowhere to put its text. It must return 0 and not write through the pointer.
    intptr_t array[257] = {};
    EXPECT_EQ(RunRequest("h", "u", "p", "STAT", nullptr, array, nullptr), 0);
}

// The field reads host:port:seconds. Ports 0 and 70000 lie outside 1 to 65535 and are reported as
// bad numbers, not as failed connections. Unlike the failures of the request checks, these set the
// count to 0.
TEST(Pop3Request, ServerFieldFailures) {
    struct Case {
        std::string server, text;
    } cases[] = {
        {"127.0.0.1:0", "Invalid port number"},
        {"127.0.0.1:70000", "Invalid port number"},
        {"127.0.0.1:1:1", "Cant connect Server 10061"},  // refused
        {"", "Cant connect Server "},
    };
    for (const Case& c : cases) {
        test::Pop3Call call = CallPop3(c.server, "bob", "secret", "STAT", nullptr);
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.count, 0) << "the dialogue stores its result";
        // Only the first text.size() characters are compared, so the row with the empty server
        // accepts any detail after "Cant connect Server ".
        EXPECT_EQ(call.error.compare(0, c.text.size(), c.text), 0) << c.server << ": " << call.error;
    }
}

struct LoginCase {
    const char* name;
    // Given as the caller passes it, with the letter and blank that choose the login method. What
    // goes over the wire is "secret" in every row.
    std::string password;
    Script script;
    // The number of strings stored: 1 when the login succeeds and STAT answers, otherwise 0.
    int result;
    std::string error;
};

// A prefix "a " tries APOP and falls back to USER and PASS when the greeting has no stamp or the
// server refuses the digest. "A " demands APOP and fails in both situations. Another letter with a
// blank, such as "x ", is dropped and the plain login is used.
TEST(Pop3Login, UserPassApopAndTheirFailures) {
    // The angle brackets belong to the stamp and go into the digest with it. Hashing only the text
    // between them would give another value.
    const std::string stamp = "<1896.697170952@dbc.mtview.ca.us>";
    // MD5 of the stamp followed by "secret", as Python's hashlib gives it.
    const std::string apop = "APOP bob 3f18b52881e44c0cc6067f46e0ced7bc";
    const std::string greeting = "+OK POP3 server ready " + stamp + "\r\n";
    // Shared by the rows that get past the login. The leading "+OK " is cut from the reply, which
    // leaves the "2 320" checked below.
    const Script stat = {Expect("STAT"), Send("+OK 2 320\r\n")};
    LoginCase cases[] = {
        {"user and pass", "secret", kLogin + stat + kQuit, 1, ""},
        {"other prefix dropped", "x secret", kLogin + stat + kQuit, 1, ""},
        {"apop", "a secret",
         Script{Send(greeting), Expect(apop), Send("+OK maildrop has 2\r\n")} + stat + kQuit, 1, ""},
        {"apop demanded", "A secret",
         Script{Send(greeting), Expect(apop), Send("+OK\r\n")} + stat + kQuit, 1, ""},
        {"apop falls back without stamp", "a secret", kLogin + stat + kQuit, 1, ""},
        {"apop falls back when refused", "a secret",
         Script{Send(greeting), Expect(apop), Send("-ERR no\r\n"), Expect("USER bob"), Send("+OK\r\n"),
                Expect("PASS secret"), Send("+OK\r\n")} + stat + kQuit,
         1, ""},
        {"apop demanded without stamp", "A secret", Script{Send("+OK ready\r\n")}, 0,
         "POP3 error  no APOP supported"},
        {"apop demanded and refused", "A secret",
         Script{Send(greeting), Expect(apop), Send("-ERR [AUTH] bad digest\r\n")}, 0,
         "APOP error -ERR [AUTH] bad digest"},
        {"negative greeting", "secret",
         Script{Send("-ERR " + std::string(100, 'b') + "\r\n")}, 0,
         "POP3 error -ERR " + std::string(55, 'b')},  // 60 characters of the reply
        {"user refused", "secret",
         Script{Send("+OK\r\n"), Expect("USER bob"), Send("-ERR who?\r\n")}, 0, "POP3 error -ERR who?"},
        {"pass refused", "secret",
         Script{Send("+OK\r\n"), Expect("USER bob"), Send("+OK\r\n"), Expect("PASS secret"),
                Send("-ERR [AUTH] Authentication failed.\r\n")},
         0, "POP3 error -ERR [AUTH] Authentication failed."},
        {"silent server", "secret", Script{test::Pause(2500)}, 0, "POP3 error "},
    };
    for (const LoginCase& c : cases) {
        ScriptedPeer peer(c.script, 4000);
        // The user name is cut at the tab, so "bob\t0" must reach the server as "bob", in APOP as
        // well as in USER.
        test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob\t0", c.password, "STAT", nullptr);
        // Join comes first so that the peer is done with its script before its failure text and
        // received lines are read.
        peer.Join();
        EXPECT_EQ(peer.Failure(), "") << c.name;
        EXPECT_EQ(call.result, c.result) << c.name;
        EXPECT_EQ(call.error, c.error) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(call.strings, std::vector<std::string>{"2 320"}) << c.name;
        }
        // The error text may quote the server's reply but must not carry the password.
        EXPECT_EQ(call.error.find("secret"), std::string::npos) << c.name;
        // The exact lines: the prefix is never sent, the callback suffix neither.
        for (const std::string& line : peer.Lines()) {
            // rfind with position 0 looks only at the start of the line, so this is a "begins
            // with" test. Rows without a PASS line pass it untested, and their scripts pin the
            // exchange instead.
            if (line.rfind("PASS", 0) == 0) {
                EXPECT_EQ(line, "PASS secret") << c.name;
            }
            if (line.rfind("USER", 0) == 0) {
                EXPECT_EQ(line, "USER bob") << c.name;
            }
        }
        // A failed login closes without QUIT.
        if (c.result == 0) {
            EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos) << c.name;
        }
    }
}

// The example of RFC 1939, section 7: the greeting's stamp, the secret
// "tanstaaf" and the digest the RFC prints.
TEST(Pop3Login, ApopDigestOfTheRfcExample) {
    const Script script = Script{Send("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n"),
                                 Expect("APOP mrose c4c9334bac560ecc979e58001b3e22fb"),
                                 Send("+OK mrose's maildrop has 2 messages (320 octets)\r\n"), Expect("STAT"),
                                 Send("+OK 2 320\r\n")} +
                          kQuit;
    ScriptedPeer peer(script);
    // The capital "A" rules out the fall-back to USER and PASS, so only the right digest can get
    // as far as STAT.
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "mrose", "A tanstaaf", "STAT", nullptr);
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.strings, std::vector<std::string>{"2 320"});
}

// The command is matched without regard to case and goes out as "STAT". A refused STAT is an error
// but still ends with QUIT, since the login itself succeeded.
TEST(Pop3Stat, CountAndSizeOrTheRefusal) {
    struct Case {
        std::string command, reply;
        std::vector<std::string> strings;
        std::string error;
    } cases[] = {
        {"STAT", "+OK 0 0", {"0 0"}, ""},
        {"stat", "+OK 2 320", {"2 320"}, ""},
        {"STAT", "-ERR locked", {}, "POP3 error -ERR locked"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(kLogin + Script{Expect("STAT"), Send(c.reply + "\r\n")} + kQuit, 3000);
        test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", c.command, nullptr);
        peer.Join();
        EXPECT_EQ(peer.Failure(), "");
        EXPECT_EQ(call.strings, c.strings);
        // The result counts the stored strings, so the refused row expects 0.
        EXPECT_EQ(call.result, static_cast<int>(c.strings.size()));
        EXPECT_EQ(call.error, c.error);
    }
    // Taken by the table, no command of its own: nothing but QUIT follows.
    ScriptedPeer peer(kLogin + kQuit, 3000);
    // "statx" passes the request checks and logs in, yet gives 0 with an empty error text. A
    // result of 0 therefore does not by itself mean that an error was reported.
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "statx", nullptr);
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.error, "");
}

// The first number of the STAT reply bounds the range. With 5 messages "4-9" is clipped to 4 and
// 5, "0-2" starts at 1, "3-2" is empty and no error, and "9" starts beyond the end and is one.
// SIZE goes out as LIST with a message number, UIDL under its own name.
TEST(Pop3Listing, RangesAgainstTheMessageCount) {
    struct Case {
        std::string command, stat;
        // The exchange between STAT and QUIT. Left empty, it says that no message may be asked
        // for.
        Script perMessage;
        // A refusal for a single message is stored as its string, "-ERR gone", and the listing
        // goes on without setting the error text.
        std::vector<std::string> strings;
        std::string error;
    } cases[] = {
        {"SIZE 3", "+OK 5 600", {Expect("LIST 3"), Send("+OK 3 120\r\n")}, {"3 120"}, ""},
        {"SIZE 3-2", "+OK 5 600", {}, {}, ""},
        {"SIZE 9", "+OK 5 600", {}, {}, "Over Message number+OK 5 600"},
        {"UIDL", "+OK 0 0", {}, {}, "No Message+OK 0 0"},
        {"UIDL", "-ERR busy", {}, {}, "POP3 error -ERR busy"},
        {"UIDL", "+OK 5", {}, {}, "POP3 error +OK 5"},  // no size after the count
        {"UIDL 0-2", "+OK 5 600",
         {Expect("UIDL 1"), Send("+OK 1 abc\r\n"), Expect("UIDL 2"), Send("-ERR gone\r\n")},
         {"1 abc", "-ERR gone"}, ""},
        {"SIZE 4-9", "+OK 5 600",
         {Expect("LIST 4"), Send("+OK 4 10\r\n"), Expect("LIST 5"), Send("+OK 5 20\r\n")},
         {"4 10", "5 20"}, ""},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(kLogin + Script{Expect("STAT"), Send(c.stat + "\r\n")} + c.perMessage + kQuit, 3000);
        test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", c.command, nullptr);
        peer.Join();
        EXPECT_EQ(peer.Failure(), "") << c.command;
        EXPECT_EQ(call.strings, c.strings) << c.command;
        EXPECT_EQ(call.error, c.error) << c.command;
    }
}

TEST(Pop3Listing, ListedRepliesEndAtAFailedRead) {
    // The server goes away after the first reply: the listing ends there.
    ScriptedPeer peer(kLogin + Script{Expect("STAT"), Send("+OK 3 300\r\n"), Expect("LIST 1"),
                                      Send("+OK 1 100\r\n"), Expect("LIST 2"), test::Close()},
                      3000);
    // Without a range SIZE covers all 3 messages, so LIST 2 is sent and its reply never comes.
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "SIZE", nullptr);
    peer.Join();
    // What was read before the break is kept. The failed read adds no string of its own, unlike an
    // -ERR reply, which is stored.
    EXPECT_EQ(call.strings, std::vector<std::string>{"1 100"});
}

TEST(Pop3Listing, EndlessTopResponseEndsWithAClearError) {
    // The response never reaches its "." line: streamed at full speed it is
    // cut at its size bound, sent a line now and then at its time-out (one
    // second here) for the response as a whole.
    struct Case {
        const char* what;
        // Repeat takes the text, the gap between copies and the total duration, both in
        // milliseconds.
        PeerStep stream;
        const char* error;
    } cases[] = {
        {"full speed", test::Repeat("X-Filler: " + std::string(70, 'f') + "\r\n", 0, 8000),
         "POP3 error TOP response too long"},
        {"a line every 100 ms", test::Repeat("X-Slow: s\r\n", 100, 8000), "POP3 error TOP response cut off"},
    };
    for (const Case& c : cases) {
        // STAT announces two messages but only TOP 1 is scripted: the cut response ends the whole
        // listing, and the Subject already received is not returned.
        ScriptedPeer peer(kLogin + Script{Expect("STAT"), Send("+OK 2 999\r\n"), Expect("TOP 1 1"),
                                          Send("+OK\r\nSubject: s\r\n"), c.stream},
                          3000);
        auto start = std::chrono::steady_clock::now();
        // The last ":1" sets the time-out to one second. A limit on each single read would never
        // expire with a line every 100 ms, so the slow row passes only if the limit spans the
        // whole response.
        test::Pop3Call call = CallPop3("127.0.0.1:" + std::to_string(peer.port()) + ":1", "bob", "secret",
                                       "LIST", nullptr);
        // Taken before Join, so that only the client's time is measured and not the time the peer
        // needs to finish.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peer.Join();
        EXPECT_EQ(peer.Failure(), "") << c.what;
        EXPECT_EQ(call.result, 0) << c.what;
        EXPECT_EQ(call.error, c.error) << c.what;
        EXPECT_LT(seconds, 5.0) << c.what;  // not the eight seconds of the stream
    }
}

// Dates in the summaries are converted to local time, so the zone is fixed to get the same text on
// every machine. Tokyo is nine hours ahead of UTC with no summer time: 00:15 +0000 becomes 09:15.
class Pop3Summary : public ::testing::Test {
protected:
    test::ScopedTimeZone zone_{"Asia/Tokyo"};
};

TEST_F(Pop3Summary, FieldsJoinedDecodedAndDated) {
    // The folds after Received must not end up in a collected field, "X-Date" must not pass for
    // "Date", and the blank line ends the header, so the Subject in the body is ignored. The fold
    // "\t and three" keeps its tab, so a tab inside a summary is not always a field separator.
    const std::string top1 =
        "+OK\r\n"
        "Received: from x\r\n"
        "\tby y\r\n"
        "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=\r\n"
        " part two\r\n"
        "\t and three\r\n"
        "From: Sales desk <sales@example.com>\r\n"
        "X-Date: not this one\r\n"
        "Date: Sat, 3 Mar 2007 00:15:00 +0000\r\n"
        "\r\n"
        "Subject: body line, never collected\r\n"
        ".\r\n";
    // None of the three collected fields is present, yet the labels are still written, each with
    // nothing after it.
    const std::string top3 = "+OK\r\nTo: x\r\n\r\nbody\r\n.\r\n";
    // Raw Shift_JIS folded without a blank: the 8-bit line is text of the
    // field and keeps every byte.
    const std::string top4 = "+OK\r\nSubject: Re:\r\n\x93\xfa\x96\x7b\r\n \x8c\xea\r\n\r\n.\r\n";
    ScriptedPeer peer(kLogin + Script{Expect("STAT"), Send("+OK 4 999\r\n"), Expect("TOP 1 1"),
                                      Send(top1), Expect("TOP 2 1"), Send("-ERR no such message\r\n"),
                                      Expect("TOP 3 1"), Send(top3), Expect("TOP 4 1"), Send(top4)} +
                          kQuit,
                      3000);
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "LIST", nullptr);
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    // ASSERT rather than EXPECT, because the lines below index four strings and must not run with
    // fewer.
    ASSERT_EQ(call.result, 4);
    // "テスト" in Shift_JIS; the folds joined with their blanks, so the
    // words stay apart.
    EXPECT_EQ(call.strings[0],
              "Subject: \x83\x65\x83\x58\x83\x67 part two\t and three\t"
              "From: Sales desk <sales@example.com>\tDate: 2007/03/03 09:15:00");
    EXPECT_EQ(call.strings[1], "<null>") << "a refused TOP leaves a null slot that counts";
    EXPECT_EQ(call.strings[2], "Subject:\tFrom:\tDate:");
    // The 8-bit line has no leading blank and is joined directly to "Re:", while the next one
    // keeps its blank. In these literals a hex escape takes in every hex digit that follows, so
    // text starting with 0-9 or a-f right after one would need a separate literal.
    EXPECT_EQ(call.strings[3], "Subject: Re:\x93\xfa\x96\x7b \x8c\xea\tFrom:\tDate:");
}

TEST_F(Pop3Summary, OverlongHeaderIsDroppedAndTheNextMessageStartsClean) {
    std::string top1 = "+OK\r\nSubject: first\r\n";
    // Each fold adds " fold", five characters, so the joined Subject would come to over 20,000.
    // That passes the limit for collected header text but not the size bound of the response, so
    // no error arises.
    for (int i = 0; i < 4100; ++i) top1 += " fold\r\n";
    top1 += "From: lost\r\n\r\n.\r\n";
    const std::string top2 = "+OK\r\nFrom: second\r\n\r\n.\r\n";
    ScriptedPeer peer(kLogin + Script{Expect("STAT"), Send("+OK 2 999\r\n"), Expect("TOP 1 1"),
                                      Send(top1), Expect("TOP 2 1"), Send(top2)} +
                          kQuit,
                      3000);
    // TOP 2 can be answered properly only if the rest of the first response, up to its "." line,
    // is read even though nothing more is collected from it.
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "LIST", nullptr);
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    ASSERT_EQ(call.result, 2);
    // Only the beginning is compared, which leaves open how much of the long Subject is kept. The
    // check after it shows that "From: lost", coming after the limit, is not collected.
    EXPECT_EQ(call.strings[0].rfind("Subject: first fold fold", 0), 0u);
    EXPECT_NE(call.strings[0].find("\tFrom:\tDate:"), std::string::npos) << "collection stopped";
    // Neither "first" nor "lost" may carry over, so the collected text and the stopped state must
    // both be reset for each message.
    EXPECT_EQ(call.strings[1], "Subject:\tFrom: second\tDate:");
}

}  // namespace
}  // namespace pelko::pop3
