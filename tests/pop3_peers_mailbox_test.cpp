// Logins, STAT, the listings and deletion against the real Dovecot POP3
// server, each test on a mailbox of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pop3_peer_mailbox.h"
#include "support/time_zone.h"

namespace pelko::test {
namespace {

// Shift_JIS of the Japanese texts below.
const std::string kMeetingSjis = "\x89\xef\x8b\x63\x82\xcc\x82\xa8\x92\x6d\x82\xe7\x82\xb9";  // 会議のお知らせ
const std::string kSalesSjis = "\x89\x63\x8b\xc6\x95\x94";                                  // 営業部
const std::string kMonthlySjis = "\x8c\x8e\x97\xe1";                                        // 月例
const std::string kReportSjis = "\x95\xf1\x8d\x90\x8f\x91";                                 // 報告書
const std::string kSubjectSjis = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x8c\x8f\x96\xbc";        // 日本語の件名

// The order fixes the message numbers 1 to 3 that the listing tests ask for, and the count of
// three appears in their expected replies ("Over Message number+OK 3 ..."), so an added or moved
// entry changes both. Each entry ends with a line end, which the size sums below rely on.
const std::vector<std::string> kJapaneseMail = {
    // Encoded words in Subject and From.
    "Subject: =?ISO-2022-JP?B?GyRCMnE1RCROJCpDTiRpJDsbKEI=?=\n"
    "From: =?ISO-2022-JP?B?GyRCMUQ2SEl0GyhC?= <sales@example.jp>\n"
    "Date: Sat, 3 Mar 2007 09:15:00 +0900\n"
    "MIME-Version: 1.0\n\nbody\n",
    // A Subject folded over two encoded words, a date in another zone.
    "Date: Fri, 2 Mar 2007 20:00:30 -0500\n"
    "Subject: =?ISO-2022-JP?B?GyRCN25OYxsoQg==?=\n"
    " =?ISO-2022-JP?B?GyRCSnM5cD1xGyhC?=\n"
    "From: report@example.jp\n\nbody\n",
    // Raw ISO-2022-JP in the Subject, no Date.
    "From: raw@example.jp\n"
    "Subject: \x1b$BF|K\\8l$N7oL>\x1b(B\n\nbody\n",
};

// Dates are listed in local time, so the expected texts hold in one zone only: message 2's
// 20:00:30 -0500 on 2 March is 01:00:30 UTC on the 3rd and appears as 2007/03/03 10:00:30 at
// +0900.
class Pop3PeersMailbox : public ::testing::Test {
protected:
    ScopedTimeZone zone_{"Asia/Tokyo"};
};

// The password field picks the login: "a " or "A " in front asks for APOP, while a bare password
// or one after "x " is logged by the server as PLAIN.
TEST_F(Pop3PeersMailbox, UserPassAndApopLogins) {
    PeerMailbox box("login");
    box.Put({NumberedMessage(1)});
    // The server counts the CR LF of the last line, which SavedForm drops, hence the two bytes
    // more.
    const std::string size = std::to_string(SavedForm(NumberedMessage(1)).size() + 2);
    struct Case {
        std::string password;
        const char* method;  // as the server logs it
    } cases[] = {
        {box.password(), "PLAIN"},
        {"x " + box.password(), "PLAIN"},
        {"a " + box.password(), "APOP"},
        {"A " + box.password(), "APOP"},
    };
    for (const Case& c : cases) {
        Pop3Call call = box.Call("STAT", nullptr, c.password);
        EXPECT_EQ(call.error, "") << c.password;
        EXPECT_EQ(call.strings, std::vector<std::string>{"1 " + size}) << c.password;
    }
    // Other tests log in to the same server, but the user name holds the tag and the process id,
    // so a hit belongs to this mailbox.
    std::string log = ReadFileBytes(Peer("PEERS_DIR") + "/log/dovecot.log");
    EXPECT_NE(log.find("user=<" + box.user() + ">, method=APOP"), std::string::npos);
    EXPECT_NE(log.find("user=<" + box.user() + ">, method=PLAIN"), std::string::npos);

    Pop3Call wrong = box.Call("STAT", nullptr, "wrong-pass");
    EXPECT_EQ(wrong.result, 0);
    EXPECT_EQ(wrong.error, "POP3 error -ERR [AUTH] Authentication failed.");
    // Only the start is compared, since the rest is the server's wording; the check after it keeps
    // the password out of the error text.
    Pop3Call apopWrong = box.Call("STAT", nullptr, "A wrong-pass");
    EXPECT_EQ(apopWrong.error.rfind("APOP error -ERR", 0), 0u) << apopWrong.error;
    EXPECT_EQ(apopWrong.error.find("wrong-pass"), std::string::npos);
}

// The mechanism follows the user name after a tab, in either letter case. These calls go to
// CallPop3 directly because box.Call passes the bare user name.
TEST_F(Pop3PeersMailbox, SaslLoginsThroughAuth) {
    PeerMailbox box("sasl");
    box.Put({NumberedMessage(1)});
    for (const char* mechanism : {"plain", "LOGIN", "cram-md5"}) {
        Pop3Call call = CallPop3(box.Server(), box.user() + "\t" + mechanism, box.password(), "STAT", nullptr);
        EXPECT_EQ(call.error, "") << mechanism;
        EXPECT_EQ(call.count, 1) << mechanism;
    }
    std::string log = ReadFileBytes(Peer("PEERS_DIR") + "/log/dovecot.log");
    EXPECT_NE(log.find("user=<" + box.user() + ">, method=CRAM-MD5"), std::string::npos);
    Pop3Call wrong = CallPop3(box.Server(), box.user() + "\tcram-md5", "wrong-pass", "STAT", nullptr);
    EXPECT_EQ(wrong.error, "AUTH CRAM-MD5 error -ERR [AUTH] Authentication failed.");
    // The server's CAPA names no bearer mechanism: nothing is tried.
    Pop3Call bearer = CallPop3(box.Server(), box.user() + "\txoauth2", "tok", "STAT", nullptr);
    EXPECT_EQ(bearer.error, "POP3 AUTH XOAUTH2 not offered by the server");
}

TEST_F(Pop3PeersMailbox, StatAndSummariesOfJapaneseMail) {
    PeerMailbox box("list");
    box.Put(kJapaneseMail);
    size_t total = 0;
    // Two bytes per message for the last CR LF, which the server counts and SavedForm leaves out.
    for (const std::string& m : kJapaneseMail) total += SavedForm(m).size() + 2;
    EXPECT_EQ(box.Call("STAT").strings, std::vector<std::string>{"3 " + std::to_string(total)});

    Pop3Call list = box.Call("LIST");
    EXPECT_EQ(list.error, "");
    // The two encoded words of the folded Subject are joined without the fold's blank, and a
    // message without a Date keeps an empty "Date:" column, so the columns stay in place.
    EXPECT_EQ(list.strings, (std::vector<std::string>{
                                "Subject: " + kMeetingSjis + "\tFrom: " + kSalesSjis +
                                    " <sales@example.jp>\tDate: 2007/03/03 09:15:00",  // the blank before plain text stays
                                "Subject: " + kMonthlySjis + kReportSjis +
                                    "\tFrom: report@example.jp\tDate: 2007/03/03 10:00:30",
                                "Subject: " + kSubjectSjis + "\tFrom: raw@example.jp\tDate:",
                            }));
    EXPECT_EQ(box.Call("LIST 2-3").strings.size(), 2u);
    // A single number beyond the count is an error: the text is followed directly by the server's
    // STAT reply, here "+OK 3" and the total size.
    Pop3Call over = box.Call("LIST 4");
    EXPECT_EQ(over.result, 0);
    EXPECT_EQ(over.error, "Over Message number+OK 3 " + std::to_string(total));
}

TEST_F(Pop3PeersMailbox, SizeAndIdentifierRanges) {
    PeerMailbox box("ranges");
    std::vector<std::string> messages;
    // The second argument is a least size for the whole message. 100 is less than the fixed lines
    // already take, so message 1 gets no filler; the others grow with their number, so no two
    // sizes match and a wrong message would show.
    for (int i = 1; i <= 5; ++i) messages.push_back(NumberedMessage(i, 100 * i));
    box.Put(messages);
    auto size = [&](int n) { return std::to_string(n) + " " + std::to_string(SavedForm(messages[n - 1]).size() + 2); };
    Pop3Call three = box.Call("SIZE 3");
    EXPECT_EQ(three.strings, std::vector<std::string>{size(3)}) << three.error;
    EXPECT_EQ(box.Call("SIZE 2-4").strings, (std::vector<std::string>{size(2), size(3), size(4)}));
    // A range reaching past the last message is cut to it, so 4-9 of five messages gives 4 and 5;
    // the lower-case command works as well.
    EXPECT_EQ(box.Call("size 4-9").strings, (std::vector<std::string>{size(4), size(5)}));
    // A range that runs backwards lists nothing and is no error.
    Pop3Call empty = box.Call("SIZE 3-2");
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.error, "");

    Pop3Call all = box.Call("UIDL");
    ASSERT_EQ(all.strings.size(), 5u);
    // A range starting at 0 begins with message 1.
    Pop3Call some = box.Call("UIDL 0-2");
    EXPECT_EQ(some.strings, (std::vector<std::string>{all.strings[0], all.strings[1]}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(all.strings[i].rfind(std::to_string(i + 1) + " ", 0), 0u);
    // Identifiers are stable across sessions.
    EXPECT_EQ(box.Call("UIDL 5").strings, std::vector<std::string>{all.strings[4]});
    Pop3Call over = box.Call("UIDL 9");
    EXPECT_EQ(over.error.rfind("Over Message number+OK 5 ", 0), 0u) << over.error;
}

TEST_F(Pop3PeersMailbox, DeleteByNumberAndByIdentifier) {
    PeerMailbox box("delete");
    std::vector<std::string> messages;
    for (int i = 1; i <= 6; ++i) messages.push_back(NumberedMessage(i));
    box.Put(messages);
    Pop3Call ids = box.Call("UIDL");
    ASSERT_EQ(ids.strings.size(), 6u);
    // Looks up an identifier by the number the message had before any deletion, so it stays usable
    // after the server has renumbered the rest.
    auto id = [&](int n) { return ids.strings[n - 1].substr(ids.strings[n - 1].find(' ') + 1); };

    Pop3Call dele = box.Call("DELE 2-3");
    // DELE returns no strings; its count comes back in the error text even on success, so a
    // nonempty error is no failure here.
    EXPECT_EQ(dele.result, 0);
    EXPECT_EQ(dele.error, "2 message(s) deleted");
    Pop3Call after = box.Call("UIDL");
    ASSERT_EQ(after.strings.size(), 4u);
    EXPECT_EQ(after.strings[1], "2 " + id(4)) << "messages 2 and 3 are gone";

    // Unlike LIST or UIDL, a number beyond the count gives a count of zero, not "Over Message
    // number".
    EXPECT_EQ(box.Call("DELE 9").error, "0 message(s) deleted");
    // By identifier: one that exists twice over in the request counts once,
    // one that does not exist counts nothing.
    Pop3Call delu = box.Call("DELU " + id(5) + ",nosuchid," + id(1) + "," + id(5));
    EXPECT_EQ(delu.error, "2 message(s) deleted");
    // Messages 1, 4, 5 and 6 were left; without 1 and 5 the old 4 and 6 become numbers 1 and 2.
    Pop3Call left = box.Call("UIDL");
    EXPECT_EQ(left.strings, (std::vector<std::string>{"1 " + id(4), "2 " + id(6)}));
}

TEST_F(Pop3PeersMailbox, DeleteByIdentifierBeyondTheFirstPass) {
    // The server's count leaves out messages marked deleted, so a deletion
    // in the first pass must not shorten the passes after it.
    PeerMailbox box("delu-passes");
    std::vector<std::string> messages;
    // A pass lists up to 256 messages, so number 258 can only be found by a second one, after
    // number 1 was matched in the first.
    for (int i = 1; i <= 258; ++i) messages.push_back(NumberedMessage(i, 100));
    box.Put(messages);
    // Asked for one at a time, because a listing of the whole mailbox stops at 256 strings.
    Pop3Call first = box.Call("UIDL 1");
    Pop3Call last = box.Call("UIDL 258");
    ASSERT_EQ(first.strings.size(), 1u);
    ASSERT_EQ(last.strings.size(), 1u);
    auto id = [](const Pop3Call& c) { return c.strings[0].substr(c.strings[0].find(' ') + 1); };
    Pop3Call delu = box.Call("DELU " + id(first) + "," + id(last));
    EXPECT_EQ(delu.error, "2 message(s) deleted");
    EXPECT_EQ(box.Call("STAT").strings[0].rfind("256 ", 0), 0u);
}

// The check drives the Linux tool by its path and a POSIX shell; the Windows
// build's pelko.exe has its own test under Wine (tests/windows/tool_peers.sh).
#ifndef _WIN32
TEST_F(Pop3PeersMailbox, CommandLineToolPrintsUtf8AndStatus) {
    std::string tool = std::string(PELKO_BINARY_DIR) + "/pelko";
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "the pelko tool is not built";
    PeerMailbox box("cli");
    box.Put(kJapaneseMail);
    // The tool is a process of its own, so zone and password are handed to it in its environment.
    std::string base = "TZ=Asia/Tokyo PELKO_POP3_PASSWORD='" + box.password() + "' '" + tool +
                       "' pop3 --server " + box.Server() + " --user " + box.user() + " ";
    std::string out;
    EXPECT_EQ(RunCommand(base + "LIST 1 2>&1", &out), 0) << out;
    // The tool prints as UTF-8 what the library returns in Shift_JIS.
    EXPECT_EQ(out, "Subject: \xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe3\x81\x8a\xe7\x9f\xa5\xe3\x82\x89\xe3\x81\x9b\t"
                   "From: \xe5\x96\xb6\xe6\xa5\xad\xe9\x83\xa8 <sales@example.jp>\tDate: 2007/03/03 09:15:00\n");
    EXPECT_EQ(RunCommand(base + "SIZE 9 2>&1", &out), 1);
    EXPECT_EQ(out.rfind("pelko pop3: Over Message number+OK 3 ", 0), 0u) << out;
    // With standard error dropped, the count must come from standard output, and the status is 0.
    EXPECT_EQ(RunCommand(base + "DELE 3 2>/dev/null", &out), 0);
    EXPECT_EQ(out, "1 message(s) deleted\n");
    // The status is that of grep, the last command of the pipe: 0 when a line starts with "2 ",
    // the count left after the deletion.
    EXPECT_EQ(RunCommand(base + "STAT < /dev/null 2>&1 | grep -c '^2 '", &out), 0);
    // The environment still holds the right password, so failing here shows that --password takes
    // precedence.
    EXPECT_EQ(RunCommand(base + "--password wrong STAT 2>/dev/null"), 1);
}
#endif  // !_WIN32

}  // namespace
}  // namespace pelko::test
