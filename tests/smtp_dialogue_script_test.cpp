// The SMTP dialogue and authentication against a small scripted server, for
// the exact exchanges that a real server does not produce (a 501 to HELO,
// bare "220" replies, a greeting read one command late, silence, the "334"
// re-send of PLAIN, a CRAM-MD5 challenge on its own line), and the head lines,
// envelope and saved copies the dialogue writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "codec/text_mode.h"
#include "net/dialogue_trace.h"
#include "smtp/send_request.h"
#include "sasl/sasl_client.h"
#include "smtp/smtp_auth.h"
#include "smtp/smtp_dialogue.h"
#include "support/event_window_class.h"
#include "support/peers.h"
#include "support/scripted_peer.h"
#include "support/scripted_smtp.h"
#include "support/time_zone.h"
#include "support/utf8_mode.h"

namespace {

// This program links the transport without the engine's load-time set-up.
const bool kWindowClass = (pelko::test::RegisterEventWindowClass(), true);

using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::ScriptedPeer;
using pelko::test::WriteFileBytes;

using FakeSmtp = pelko::test::ScriptedSmtp;

// A request as the driver hands it over.
struct Request {
    // Entry i is texts[i] with kinds[i]. Add appends to both, so a test that later rewrites an
    // entry changes its text in place and leaves the kind where it is.
    std::vector<std::string> texts;
    std::vector<int32_t> kinds;
    std::string sender = "Sender <s@example.org>";
    const char* subject = "Hello";
    // The default text opens with header lines of its own, because the dialogue writes its head
    // lines directly in front of it; the first blank line in here is what ends the head of the
    // whole mail.
    const char* text = "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
    // Either text or file supplies the message. A test that sets one puts the other to null, as
    // the large-file test does when it switches from the file to a small text.
    const char* file = nullptr;
    int flags = 0;
    const char* auth = nullptr;

    void Add(const std::string& t, int32_t kind) {
        texts.push_back(t);
        kinds.push_back(kind);
    }
    // Starts with an empty capability record on each call. A second mail on the same connection
    // therefore knows nothing of an earlier EHLO reply; tests that need that knowledge keep the
    // record themselves and use the other overload.
    int Run(const std::string& server, PSocket& connection, std::string& error) {
        pelko::SmtpCapabilities capabilities;
        return Run(server, connection, capabilities, error);
    }
    // On a connection whose capability record the caller keeps.
    int Run(const std::string& server, PSocket& connection, pelko::SmtpCapabilities& capabilities,
            std::string& error) {
        // These pointers borrow the storage of texts, and the mail borrows the arrays, the sender
        // and the buffer in turn. All of them live until SmtpDialogue returns, so nothing may be
        // added to the request during the call.
        std::vector<const char*> entries;
        for (const std::string& t : texts) entries.push_back(t.c_str());
        pelko::OutgoingMail mail;
        mail.entries = entries.data();
        mail.count = static_cast<int>(entries.size());
        mail.kinds = kinds.data();
        mail.sender = sender.c_str();
        mail.subject = subject;
        mail.text = text;
        mail.messageFile = file;
        mail.flags = flags;
        mail.authentication = auth;
        // The buffer starts empty, so a run that writes no error hands back "". Tests of
        // successful exchanges compare against that empty text.
        char buffer[128] = "";
        int r = pelko::SmtpDialogue(server.c_str(), mail, buffer, connection, capabilities);
        error = buffer;
        return r;
    }
};

Request Simple() {
    Request r;
    r.Add("a@example.org", pelko::KIND_TO);
    return r;
}

// Runs `r` once over a connection of its own and waits for the server to end.
int RunOnce(Request& r, FakeSmtp& server, std::string& error) {
    // The connection is closed before Join, so the server has seen its end by the time the test
    // waits for it. Commands and mails are read by the callers after Join, when the server no
    // longer adds to them.
    PSocket connection;
    int result = r.Run(server.Server(), connection, error);
    connection.Close();
    server.Join();
    return result;
}

class TokyoTime : public ::testing::Test {
protected:
    // Set while the fixture is built and restored when it is destroyed, so the whole test body
    // runs in this zone. The "+0900" in the expected Date line depends on it.
    pelko::test::ScopedTimeZone zone_{"Asia/Tokyo"};
};

// One request with an entry of nearly every kind, followed through the envelope, the head lines
// and the saved file. The blind copy must show up in the envelope only; Reply-To, the extra lines
// and the shown name must give no RCPT.
TEST_F(TokyoTime, HeadLinesEnvelopeAndSavedCopy) {
    std::string dir = MakeTempFolder("smtp-dialogue-save");
    FakeSmtp server;
    Request r;
    r.Add("Alpha <a@example.org>", pelko::KIND_TO);
    r.Add("b@example.org", pelko::KIND_TO);
    r.Add("c@example.org (Cee)", pelko::KIND_CC);
    r.Add("d@example.org", pelko::KIND_BCC);
    r.Add("r@example.org", pelko::KIND_REPLY_TO);
    r.Add(">X-Note: n", pelko::KIND_EXTRA);
    // This entry must leave no line in the mail: the expected form goes from Subject straight to
    // the text's own MIME-Version and its text/plain Content-Type. A second Content-Type line
    // would break the full match.
    r.Add(">Content-Type: text/html; charset=utf-8", pelko::KIND_EXTRA);
    r.Add(">#save " + dir, pelko::KIND_EXTRA);
    r.Add("Team", pelko::KIND_TO_SHOWN);
    r.flags = pelko::SEND_SAVE;
    std::string error;
    ASSERT_EQ(RunOnce(r, server, error), 1) << error;
    EXPECT_EQ(server.Commands(),
              (std::vector<std::string>{"HELO client.test", "MAIL FROM: <s@example.org>",
                                        "RCPT TO: <a@example.org>", "RCPT TO: b@example.org",
                                        "RCPT TO: c@example.org", "RCPT TO: d@example.org", "DATA"}));
    ASSERT_EQ(server.Mails().size(), 1u);
    std::string mail = server.Mails()[0];
    // Group 1 takes the date and group 2 the six digits of the time from the Message-ID; the four
    // digits after them are the milliseconds. The form ends in two line ends after "body": the
    // text's own and the CR LF in front of the terminating period.
    std::regex form(
        "To: Alpha <a@example.org>,\r\n  b@example.org,\r\n  Team\r\n"
        "Cc: c@example.org \\(Cee\\)\r\n"
        "Reply-To: r@example.org\r\n"
        "X-Note: n\r\n"
        "Message-ID: <(\\d{8})\\.(\\d{6})\\d{4}\\.mirol@s-example\\.org>\r\n"
        "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d{4} \\d\\d:\\d\\d:\\d\\d \\+0900\r\n"
        "From: Sender <s@example.org>\r\n"
        "Subject: Hello\r\n"
        "MIME-Version: 1\\.0\r\nContent-Type: text/plain\r\n\r\nbody\r\n\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(mail, m, form)) << mail;
    // The saved copy holds what was sent, without the terminator, and is
    // named from the Message-ID's time.
    auto names = pelko::platform::ListFolder(dir.c_str());
    ASSERT_EQ(names.size(), 1u);
    // Date, hyphen, hour and minute make 8 + 1 + 4 = 13 characters. The comparison stops there
    // because the digits that follow in the file name are a number, not the seconds, as
    // SaveCopyNames shows.
    std::string stamp = m[1].str() + "-" + m[2].str().substr(0, 4);
    EXPECT_EQ(names[0].substr(0, 13), stamp);
    EXPECT_EQ(names[0].size(), std::string("20070303-153000.txt").size());
    // The server's record also holds the CR LF that begins the terminator, and the file does not,
    // so it is added here before the two are compared byte for byte.
    EXPECT_EQ(ReadFileBytes(dir + "/" + names[0]) + "\r\n", mail);
#ifndef _WIN32  // Windows files have access lists, not these permissions
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // created afresh, owner-only
#endif
}

TEST(SmtpDialogue, SecondMailOnOpenConnectionStartsWithMailFrom) {
    std::string dir = MakeTempFolder("smtp-dialogue-two");
    FakeSmtp server;
    Request r = Simple();
    r.Add(">#save " + dir, pelko::KIND_EXTRA);
    r.flags = pelko::SEND_SAVE;
    PSocket connection;
    std::string error;
    ASSERT_EQ(r.Run(server.Server(), connection, error), 1) << error;
    ASSERT_EQ(r.Run(server.Server(), connection, error), 1) << error;
    // Run leaves the connection open for a next mail, and this test does not close it before Join.
    // The QUIT written by hand is what ends the session for the server.
    connection.WriteString("QUIT\r\n", 6);
    server.Join();
    auto c = server.Commands();
    // The first mail takes HELO, MAIL, RCPT and DATA at indexes 0 to 3. The second takes only
    // MAIL, RCPT and DATA at 4 to 6, and QUIT is at 7; a repeated greeting would shift them all.
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[4], "MAIL FROM: <s@example.org>");
    EXPECT_EQ(c[7], "QUIT");
    EXPECT_EQ(server.Mails().size(), 2u);
    // Two copies of one minute: the second gets the next free number.
    auto names = pelko::platform::ListFolder(dir.c_str());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
}

// A message file larger than the socket's buffers goes out whole (sent
// from the file, waiting while the buffers drain), and mails on an open
// connection follow each other without the pause of a delayed
// acknowledgement, which a terminator sent on its own would wait for.
TEST(SmtpDialogue, MessageFileAndTerminatorsGoOutWithoutWaiting) {
    std::string file = MakeTempFolder("smtp-dialogue-large") + "/message.txt";
    std::string message = "Subject: large\r\n\r\n";
    // About 3 MiB of numbered lines. Since no two lines are alike, a block that is lost, doubled
    // or sent out of order shows up in the comparison of the tail.
    for (int i = 0; message.size() < 3u << 20; ++i) message += "line " + std::to_string(i) + " of the body\r\n";
    WriteFileBytes(file, message);
    FakeSmtp server;
    Request r = Simple();
    r.text = nullptr;
    r.file = file.c_str();
    PSocket connection;
    std::string error;
    // The large mail goes first and outside the timed part. It also opens the connection, so the
    // timed rounds measure mails alone and no connecting or greeting.
    ASSERT_EQ(r.Run(server.Server(), connection, error), 1) << error;
    r.file = nullptr;
    r.text = "Subject: small\r\n\r\nbody\r\n";
    // A delayed acknowledgement costs about 40 ms a mail, in every round; a
    // busy machine may slow one round, so the best of a few counts.
    constexpr int kSmall = 10;
    // Larger than any real round, so the loop is entered at least once and the first measurement
    // always replaces it.
    long long best = 1000000;
    int rounds = 0;
    // The bound is 20 * 10 = 200 ms for a round of ten mails. With a delay of about 40 ms on each
    // mail a round takes 400 ms or more, so it stays above the bound in all three rounds; one fast
    // round is enough to stop.
    while (rounds < 3 && best >= 20 * kSmall) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSmall; ++i) ASSERT_EQ(r.Run(server.Server(), connection, error), 1) << error;
        auto elapsed = std::chrono::steady_clock::now() - start;
        best = std::min<long long>(best, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        ++rounds;
    }
    connection.WriteString("QUIT\r\n", 6);
    server.Join();
    auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u + static_cast<size_t>(kSmall * rounds));
    // The head lines, the file, and the CR LF that the terminator begins with.
    ASSERT_GE(mails[0].size(), message.size() + 2);
    // The file must be the very end of the mail, whatever the length of the head lines in front.
    // The size check above keeps the unsigned subtraction from wrapping, and comparing to a bool
    // keeps a failure from printing megabytes.
    EXPECT_TRUE(mails[0].compare(mails[0].size() - message.size() - 2, message.size() + 2, message + "\r\n") == 0);
    EXPECT_LT(best, 20 * kSmall);
}

TEST(SmtpDialogue, SaveCopyNames) {
    pelko::platform::LocalTime t{};
    t.year = 2007; t.month = 3; t.day = 3; t.hour = 9; t.minute = 5; t.second = 7;
    char name[256];
    // The number 7 becomes two digits, "07", after the hour and minute. It equals t.second here,
    // so it is the second call that tells them apart: with the number 100 and the same seconds the
    // name ends in "0905100", unpadded and not cut.
    pelko::SaveCopyName("/s", t, 7, name, sizeof name);
    // The system's separator joins; a folder that ends in '/' keeps it.
    EXPECT_EQ(std::string(name), std::string("/s") + pelko::platform::kPathSeparator + "20070303-090507.txt");
    pelko::SaveCopyName("/s/", t, 100, name, sizeof name);
    EXPECT_STREQ(name, "/s/20070303-0905100.txt");
}

TEST(SmtpDialogue, SaveCopyStaysInsideALongFolder) {
    // A folder path longer than any fixed name buffer: the copy must still be
    // made inside it, never under a cut-off name in a folder above it.
    std::string top = MakeTempFolder("smtp-dialogue-long");
    std::string dir = top;
    // Each round adds a separator and 200 letters, 1206 characters after six. A folder can only be
    // made inside one that exists, so the path is created level by level.
    for (int i = 0; i < 6; ++i) {
        dir += "/" + std::string(200, static_cast<char>('a' + i));
        ASSERT_TRUE(pelko::platform::CreateFolder(dir.c_str())) << dir.size();
    }
    FakeSmtp server;
    Request r = Simple();
    r.Add(">#save " + dir, pelko::KIND_EXTRA);
    r.flags = pelko::SEND_SAVE;
    std::string error;
    ASSERT_EQ(RunOnce(r, server, error), 1) << error;
    auto names = pelko::platform::ListFolder(dir.c_str());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), std::string("20070303-153000.txt").size()) << names[0];
    std::string parent = dir.substr(0, dir.rfind('/'));
    EXPECT_EQ(pelko::platform::ListFolder(parent.c_str()).size(), 1u);  // the folder alone
}

TEST(SmtpDialogue, DateAndMessageIdForms) {
    pelko::platform::LocalTime t{};
    t.year = 2007; t.month = 3; t.day = 4; t.hour = 9; t.minute = 5; t.second = 7;
    t.millisecond = 42; t.weekday = 0;
    struct Case {
        long offset;
        const char* zone;
    };
    // Zones that are not whole hours away keep their minutes.
    for (Case c : {Case{9 * 3600, "+0900"}, Case{0, "+0000"}, Case{-5 * 3600, "-0500"},
                   Case{19800, "+0530"}, Case{-12600, "-0330"}}) {
        // The offset is in seconds east of UTC. 19800 is 5 * 3600 + 1800 and gives "+0530"; -12600
        // is 3 hours 30 minutes to the west, where the sign has to be taken off before hours and
        // minutes are split, giving "-0330".
        t.gmtOffset = c.offset;
        char line[128];
        pelko::FormatDateLine(t, line, sizeof line);
        EXPECT_EQ(std::string(line), std::string("Date: Sun, 04 Mar 2007 09:05:07 ") + c.zone + "\r\n");
    }
    char line[600], id[512];
    // The identifier is the date, a period, the time and the milliseconds as four digits, so
    // 09:05:07 and 42 ms give "0905070042". The sender loses its brackets and its '@' becomes '-',
    // which leaves a single '@' in the line. That changed sender also comes back in id; the
    // refusal of MAIL quotes it.
    pelko::FormatMessageId("<s@example.org>", t, line, sizeof line, id, sizeof id);
    EXPECT_STREQ(line, "Message-ID: <20070304.0905070042.mirol@s-example.org>\r\n");
    EXPECT_STREQ(id, "s-example.org");
    pelko::FormatMessageId("plain@x.org", t, line, sizeof line, id, sizeof id);
    EXPECT_STREQ(id, "plain-x.org");
}

TEST(SmtpDialogue, AddressParts) {
    // Brackets win over everything in front of them and stay in the result, even after encoded
    // words folded over two lines. Without brackets the address ends before the comment, and the
    // blanks between the two go as well.
    const std::pair<const char*, const char*> cases[] = {
        {"Name <a@x>", "<a@x>"},
        {"a@x (Name)", "a@x"},
        {"a@x   (Name)", "a@x"},
        {"a@x", "a@x"},
        {"=?ISO-2022-JP?B?GyRC?=\r\n  =?ISO-2022-JP?B?JEEbKEI=?=<a@x>", "<a@x>"},
    };
    for (auto [text, expected] : cases) {
        char out[256];
        pelko::SmtpAddressPart(text, out, sizeof out);
        EXPECT_STREQ(out, expected) << text;
    }
}

TEST(SmtpDialogue, EnvelopeOverridesAndOwnMessageId) {
    FakeSmtp server;
    Request r = Simple();
    r.sender = "s@example.org (Sender)";
    // Return-Path replaces the sender in MAIL FROM and is not written into the mail. The next
    // entry, spelled "Message-Id", goes out as it stands and keeps the dialogue from generating an
    // identifier of its own.
    r.Add(">Return-Path: <bounce@example.org>", pelko::KIND_EXTRA);
    r.Add(">Message-Id: <own@example.org>", pelko::KIND_EXTRA);
    r.flags = pelko::SEND_TRANSFER;
    std::string error;
    ASSERT_EQ(RunOnce(r, server, error), 1) << error;
    EXPECT_EQ(server.Commands()[1], "MAIL FROM: <bounce@example.org>");
    // Without the transfer flag Date, From and Subject would follow.
    EXPECT_EQ(server.Mails()[0],
              "To: a@example.org\r\nMessage-Id: <own@example.org>\r\n"
              "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nbody\r\n\r\n");
}

TEST(SmtpDialogue, SenderWithCommentGivesBareAddress) {
    FakeSmtp server;
    Request r = Simple();
    r.sender = "s@example.org (Sender)";
    std::string error;
    ASSERT_EQ(RunOnce(r, server, error), 1) << error;
    EXPECT_EQ(server.Commands()[1], "MAIL FROM: s@example.org");
    // The generated identifier is built from the bare address too: the comment "(Sender)" appears
    // neither in MAIL FROM nor in the Message-ID.
    EXPECT_NE(server.Mails()[0].find(".mirol@s-example.org>\r\n"), std::string::npos);
}

TEST(SmtpDialogue, BlindCopyFile) {
    std::string dir = MakeTempFolder("smtp-dialogue-bcc");
    std::string list = dir + "/list.txt";
    // The list mixes what a reader must cope with: a '#' line and an empty line that give no
    // recipient, CR LF and plain LF line ends, and addresses with and without brackets. Both
    // addresses go out in brackets, unlike the bare one from the To entry.
    WriteFileBytes(list, "# list\r\n\r\ne@example.org\r\n<f@example.org>\n");
    FakeSmtp server;
    Request r = Simple();
    r.Add(">#bcc " + list, pelko::KIND_EXTRA);
    r.flags = pelko::SEND_BCC_FILE;
    std::string error;
    ASSERT_EQ(RunOnce(r, server, error), 1) << error;
    auto c = server.Commands();
    EXPECT_EQ(std::vector<std::string>(c.begin() + 2, c.end()),
              (std::vector<std::string>{"RCPT TO: a@example.org", "RCPT TO: <e@example.org>",
                                        "RCPT TO: <f@example.org>", "DATA"}));

    // A list that vanished after the request checked it: no mail goes out
    // without its blind copies, and the envelope is never begun.
    FakeSmtp again;
    // The #bcc entry was added last, so back() is its text. Only the path changes; the kind and
    // the flag stay, and the dialogue still looks for the list. It does so after the greeting,
    // which is why HELO is the last command seen.
    r.texts.back() = ">#bcc " + dir + "/gone.txt";
    EXPECT_EQ(RunOnce(r, again, error), 0);
    EXPECT_EQ(error, "bcc file not found");
    c = again.Commands();
    EXPECT_EQ(c.back(), "HELO client.test");
}

// In the UTF-8 mode a non-ASCII address in the blind-copy file needs
// SMTPUTF8 like one in the fields: without it nothing is sent for the mail.
TEST(SmtpDialogue, BlindCopyFileAddressNeedsSmtpUtf8) {
    pelko::test::Utf8Mode utf8;
    pelko::TextModeScope entry;
    std::string dir = MakeTempFolder("smtp-dialogue-bcc-utf8");
    std::string list = dir + "/list.txt";
    WriteFileBytes(list, "e@example.org\n\xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6@example.org\n");
    FakeSmtp server;  // its EHLO reply offers no SMTPUTF8
    Request r = Simple();
    r.Add(">#bcc " + list, pelko::KIND_EXTRA);
    r.flags = pelko::SEND_BCC_FILE;
    std::string error;
    // One address outside ASCII stops the whole mail, although the To address and the first one in
    // the list could be sent. The greeting is EHLO because of the UTF-8 mode; the request has no
    // authentication that would ask for it.
    EXPECT_EQ(RunOnce(r, server, error), 0);
    EXPECT_EQ(error, "SMTPUTF8 not offered: non-ASCII address");
    EXPECT_EQ(server.Commands().back(), "EHLO client.test");  // and no MAIL
}

TEST(SmtpDialogue, UnusualServers) {
    struct Case {
        const char* what;
        std::string greeting;
        FakeSmtp::Answer answer;
        std::vector<std::string> commands;  // what the server must have read
    };
    // An answer of "" leaves the line to the server's default reply, and a null function does so
    // for every line. After a 501 to the first HELO the dialogue tries a second, fixed name. In
    // the 220 case DATA falls through to the default, since the mail can only follow a go-ahead.
    std::vector<Case> cases = {
        {"501 to HELO", "220 fake\r\n",
         [](const std::string& l) { return l == "HELO client.test" ? "501 bad name\r\n" : ""; },
         {"HELO client.test", "HELO PELKO.DLL", "MAIL FROM: <s@example.org>", "RCPT TO: a@example.org", "DATA"}},
        {"bare 220 replies", "220\r\n",
         [](const std::string& l) { return l == "DATA" ? "" : "220\r\n"; },
         {"HELO client.test", "MAIL FROM: <s@example.org>", "RCPT TO: a@example.org", "DATA"}},
        {"two-line greeting read one command late", "220-first\r\n220 second\r\n", nullptr,
         {"HELO client.test", "MAIL FROM: <s@example.org>", "RCPT TO: a@example.org", "DATA"}},
    };
    for (Case& c : cases) {
        FakeSmtp server(c.greeting, c.answer);
        Request r = Simple();
        PSocket connection;
        std::string error;
        EXPECT_EQ(r.Run(server.Server(), connection, error), 1) << c.what << ": " << error;
        connection.Close();
        server.Join();
        EXPECT_EQ(server.Commands(), c.commands) << c.what;
        EXPECT_EQ(server.Mails().size(), 1u) << c.what;
    }
}

TEST(SmtpDialogue, RefusalsAndSilence) {
    struct Case {
        const char* what;
        std::string greeting;
        FakeSmtp::Answer answer;
        std::string error;
    };
    // Answers lines that begin with the given command and leaves the others to the default reply.
    // The reply "-" makes the server stay silent. The function keeps only the pointers, so both
    // texts must outlive the server that uses them.
    auto refuse = [](const char* command, const char* reply) -> FakeSmtp::Answer {
        return [=](const std::string& l) { return l.compare(0, std::strlen(command), command) == 0 ? reply : ""; };
    };
    // A variable and not a temporary, because refuse stores the pointer from c_str(). It is
    // declared before the cases and so lives longer than they do.
    std::string longReply = "550 " + std::string(100, 'x') + "\r\n";
    // Each error is the server's reply followed by what was being done: "helo" and the name
    // without a blank, " from " and the sender's identifier, " to " and the address, " data". The
    // text holds at most 79 characters, so the long RCPT reply fills it with "550 " and 75 letters
    // and leaves no room for the address.
    std::vector<Case> cases = {
        {"greeting refused", "554 go away\r\n", nullptr, "554 go away"},
        {"HELO refused", "220 fake\r\n", refuse("HELO", "550 no\r\n"), "550 nohelo client.test"},
        {"HELO unanswered", "220 fake\r\n", refuse("HELO", "-"), "time outhelo client.test"},
        {"no greeting", "", nullptr, "time out"},
        {"MAIL refused", "220 fake\r\n", refuse("MAIL", "553 sender rejected\r\n"),
         "553 sender rejected from s-example.org"},
        {"RCPT refused", "220 fake\r\n", refuse("RCPT", "550 5.1.1 unknown\r\n"),
         "550 5.1.1 unknown to a@example.org"},
        {"long RCPT reply cut", "220 fake\r\n", refuse("RCPT", longReply.c_str()),
         longReply.substr(0, 79)},
        {"DATA refused", "220 fake\r\n", refuse("DATA", "554 no data here\r\n"), "554 no data here data"},
        {"mail refused", "220 fake\r\n", refuse(".", "552 too big\r\n"), "552 too big"},
        {"endless HELO reply", "220 fake\r\n", [](const std::string& l) {
             // Sends 1100 continuation lines and never a last one. The dialogue must give up by
             // its count of lines, since the lines arrive without any silence that could run into
             // the time-out. For commands other than HELO the loop does not start and the empty
             // text means the default reply.
             std::string lines;
             for (int i = 0; l.compare(0, 4, "HELO") == 0 && i < 1100; ++i) lines += "250-more\r\n";
             return lines;
         }, "250-morehelo client.test"},
    };
    for (Case& c : cases) {
        FakeSmtp server(c.greeting, c.answer);
        Request r = Simple();
        PSocket connection;
        std::string error;
        EXPECT_EQ(r.Run(server.Server(1), connection, error), 0) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        connection.Close();
        server.Join();
    }
}

TEST(SmtpDialogue, SlowRepliesAndClosingPeers) {
    using pelko::test::Expect;
    using pelko::test::PeerStep;
    using pelko::test::Send;
    // The exchange that the closing cases have in common, up to the point where the peer has read
    // DATA but not yet answered it.
    const std::vector<PeerStep> toData = {Send("220 fake\r\n"), Expect("HELO"), Send("250 ok\r\n"),
                                          Expect("MAIL"),          Send("250 ok\r\n"), Expect("RCPT"),
                                          Send("250 ok\r\n"),     Expect("DATA")};
    // Works on a copy of the common steps, so each case extends the same start and toData itself
    // never changes.
    auto then = [&toData](std::vector<PeerStep> rest) {
        std::vector<PeerStep> all = toData;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    struct Case {
        const char* what;
        std::vector<PeerStep> script;
        std::string error;
    } cases[] = {
        // One continuation line every 100 ms: the reply as a whole gets the
        // one-second time-out, not each of its up to 1000 lines.
        {"slow HELO reply",
         {Send("220 fake\r\n"), Expect("HELO"), pelko::test::Repeat("250-more\r\n", 100, 8000)},
         "time outhelo client.test"},
        {"closed right after 354", then({Send("354 go\r\n"), pelko::test::Close()}),
         "server closed the connection"},
        {"closed in the middle of DATA",
         then({Send("354 go\r\n"), Expect("To:"), pelko::test::Close()}), "server closed the connection"},
    };
    for (Case& c : cases) {
        ScriptedPeer peer(c.script, 3000);
        Request r = Simple();
        r.text = "MIME-Version: 1.0\r\n\r\nbody\r\n";
        PSocket connection;
        std::string error;
        auto start = std::chrono::steady_clock::now();
        // The last field of the server text is the time-out in seconds, here 1. The name before
        // the slash is the one given in HELO; the address after it is where the connection goes.
        EXPECT_EQ(r.Run("client.test/127.0.0.1:" + std::to_string(peer.port()) + ":1", connection, error), 0)
            << c.what;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(error, c.error) << c.what;
        // A time-out that started anew with each line would never run out here, because a line
        // arrives every 100 ms. Two seconds leave room for one time-out on the whole reply and for
        // a slow machine.
        EXPECT_LT(seconds, 2.0) << c.what;
        connection.Close();
        peer.Join();
    }
}

TEST(SmtpDialogue, UnreadableMessageFileIsNoSentMail) {
    // The prepared message file vanished before it was sent: the mail must
    // not be finished without it, and the server never sees the terminator.
    FakeSmtp server;
    Request r = Simple();
    r.text = nullptr;
    // The folder exists and the file was never made, so opening the file is the step that fails.
    // The error must come from the dialogue and not from the server, which has answered everything
    // up to then.
    std::string missing = MakeTempFolder("smtp-dialogue-gone") + "/message.txt";
    r.file = missing.c_str();
    PSocket connection;
    std::string error;
    EXPECT_EQ(r.Run(server.Server(1), connection, error), 0);
    EXPECT_EQ(error, "cannot read message file");
    connection.Close();
    server.Join();
    EXPECT_TRUE(server.Mails().empty());
}

TEST(SmtpDialogue, ConnectionRefused) {
    const int port = pelko::test::UnusedLoopbackPort();  // nothing listens there now
    Request r = Simple();
    PSocket connection;
    std::string error;
    EXPECT_EQ(r.Run("127.0.0.1:" + std::to_string(port) + ":1", connection, error), 0);
    EXPECT_EQ(error, "Cant connect Server 10061");
}

// --- authentication ---

std::string AuthExchange(const char* auth, FakeSmtp::Answer answer, int expected,
                         std::vector<std::string>* commands, std::string* error = nullptr) {
    // Sends one simple mail with the given credentials and checks the result on the spot. The
    // command list is replaced, not extended, so a test can pass the same vector through several
    // exchanges and index it from 0 each time.
    FakeSmtp server("220 fake\r\n", answer);
    Request r = Simple();
    r.auth = auth;
    PSocket connection;
    std::string text;
    EXPECT_EQ(r.Run(server.Server(), connection, text), expected) << auth << ": " << text;
    connection.Close();
    server.Join();
    *commands = server.Commands();
    if (error) *error = text;
    return text;
}

TEST(SmtpAuth, LoginPlainAndCramMd5Exchanges) {
    std::vector<std::string> c;
    // LOGIN by default: user and password each after a 334.
    AuthExchange("us:pa:ss", [](const std::string& l) -> std::string {
        // The credentials "us:pa:ss" are split at the first colon only. The user is "us", sent as
        // "dXM=", and the password keeps its own colon: "pa:ss" is sent as "cGE6c3M=".
        if (l == "AUTH LOGIN") return "334 VXNlcm5hbWU6\r\n";
        if (l == "dXM=") return "334 UGFzc3dvcmQ6\r\n";
        if (l == "cGE6c3M=") return "235 ok\r\n";
        return "";
    }, 1, &c);
    // Credentials change the greeting: with them the session opens with EHLO, where the plain
    // requests above use HELO.
    EXPECT_EQ(c[0], "EHLO client.test");
    EXPECT_EQ(std::vector<std::string>(c.begin() + 1, c.begin() + 4),
              (std::vector<std::string>{"AUTH LOGIN", "dXM=", "cGE6c3M="}));
    EXPECT_EQ(c[4], "MAIL FROM: <s@example.org>");

    // PLAIN in capitals: "U\0U\0P" in one line.
    AuthExchange("us:pw\tPLAIN", [](const std::string& l) {
        return l.compare(0, 10, "AUTH PLAIN") == 0 ? "235 ok\r\n" : "";
    }, 1, &c);
    // The mechanism is named after a tab in the credentials, in capitals or small letters. No user
    // and password lines of their own follow; this one line carries them.
    EXPECT_EQ(c[1], "AUTH PLAIN dXMAdXMAcHc=");

    // A server that answers PLAIN with 334 gets the credentials again alone.
    AuthExchange("us:pw\tplain", [](const std::string& l) -> std::string {
        // The 334 carries no challenge. The credentials follow on a line without the words AUTH
        // PLAIN, the same Base64 text as in the first attempt, and that line is c[2].
        if (l.compare(0, 10, "AUTH PLAIN") == 0) return "334 \r\n";
        if (l == "dXMAdXMAcHc=") return "235 ok\r\n";
        return "";
    }, 1, &c);
    EXPECT_EQ(c[2], "dXMAdXMAcHc=");

    // CRAM-MD5 with the challenge on a line of its own (RFC 2195's example).
    AuthExchange("tim:tanstaaftanstaaf\tcram-md5", [](const std::string& l) -> std::string {
        // The first reply line is a bare 334, so the dialogue has to read one more line to get the
        // challenge. Taking the bare line for an empty challenge would give a different response,
        // and the server here accepts only the right one.
        if (l == "AUTH CRAM-MD5") return "334\r\nPDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n";
        if (l == "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw") return "235 ok\r\n";
        return "";
    }, 1, &c);
    EXPECT_EQ(c[2], "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

// A trace hook: each line as its direction and text.
void CollectTrace(void* context, int direction, const char* text, int length) {
    // The context is the vector given to SetDialogueHook. The direction is one character, '>' for
    // what the client sends and '<' for what it receives, and is put in front. The text is copied
    // by its length, so it need not end in a zero.
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(1, static_cast<char>(direction)) +
                                                               std::string(text, static_cast<size_t>(length)));
}

// What the dialogue tells the trace: a CRAM-MD5 response is masked also
// when its challenge came on a line of its own, and a message whose reply
// never comes is still counted when the dialogue ends.
TEST(SmtpTrace, MasksEveryAnswerAndCountsAMessageLeftWithoutReply) {
    std::vector<std::string> trace;
    // The hook holds a pointer to a local vector. It must be taken off before the test returns, or
    // a later dialogue would write into a vector that is gone; AuthExchange checks with EXPECT, so
    // control always comes back to the line that does this.
    pelko::net::SetDialogueHook(&CollectTrace, &trace);
    std::vector<std::string> c;
    AuthExchange("tim:tanstaaftanstaaf\tcram-md5", [](const std::string& l) -> std::string {
        if (l == "AUTH CRAM-MD5") return "334\r\nPDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n";
        if (l.compare(0, 8, "dGltIGI5") == 0) return "235 ok\r\n";
        // The lone period is the end of the mail. The server leaves it without a reply, so the
        // expected result is 0 although the whole message was sent.
        if (l == ".") return "close:";
        return "";
    }, 0, &c);
    pelko::net::SetDialogueHook(nullptr, nullptr);
    const auto at = std::find(trace.begin(), trace.end(), ">AUTH CRAM-MD5");
    // Checks that four entries exist before at[3] is read: the AUTH line, the bare 334, the
    // challenge and the masked answer. It also covers an AUTH line that was not found, since the
    // distance is then 0.
    ASSERT_GE(trace.end() - at, 4) << ::testing::PrintToString(trace);
    EXPECT_EQ(at[3], ">****");
    // Masking one line is not enough: the beginning of the real response must not occur in any
    // line of the trace.
    for (const std::string& line : trace) EXPECT_EQ(line.find("dGltIGI5"), std::string::npos) << line;
    ASSERT_FALSE(trace.empty());
    // The go-ahead is the last thing the server says, so the count of message bytes must come
    // directly after it and be the last entry. It can only have been written as the dialogue
    // ended.
    EXPECT_EQ(trace[trace.size() - 2], "<354 go ahead") << ::testing::PrintToString(trace);
    EXPECT_EQ(trace.back().compare(0, 2, ">["), 0) << trace.back();
    EXPECT_NE(trace.back().find(" bytes of message]"), std::string::npos) << trace.back();
}

// A server that answers DATA with 250 still gets the mail (the dialogue
// lets it through): the trace counts it as a message, never shows its text.
TEST(SmtpTrace, AMailAfterA250ToDataIsCountedNotShown) {
    using namespace pelko::test;
    ScriptedPeer peer({Send("220 fake\r\n"), Expect("HELO"), Send("250 hi\r\n"), Expect("MAIL FROM"),
                       Send("250 ok\r\n"), Expect("RCPT TO"), Send("250 ok\r\n"), Expect("DATA"),
                       Send("250 go on\r\n"), ReadAll(300)},
                      4000);
    std::vector<std::string> trace;
    pelko::net::SetDialogueHook(&CollectTrace, &trace);
    Request r = Simple();
    r.text = "MIME-Version: 1.0\r\n\r\nthe words of the mail\r\n";
    PSocket connection;
    std::string error;
    // The script has no reply after the mail, so the run fails. The test is about what the trace
    // shows of the mail in the meantime.
    EXPECT_EQ(r.Run("client.test/127.0.0.1:" + std::to_string(peer.port()) + ":5", connection, error), 0);
    pelko::net::SetDialogueHook(nullptr, nullptr);
    connection.Close();
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    const auto go = std::find(trace.begin(), trace.end(), "<250 go on");
    // These two checks come before go[1] is read: the reply must be in the trace, and an entry
    // must follow it.
    ASSERT_NE(go, trace.end()) << ::testing::PrintToString(trace);
    ASSERT_NE(go + 1, trace.end());
    EXPECT_EQ(go[1].compare(0, 2, ">["), 0) << go[1];
    EXPECT_NE(go[1].find(" bytes of message]"), std::string::npos) << go[1];
    for (const std::string& line : trace) EXPECT_EQ(line.find("words of the mail"), std::string::npos) << line;
}

TEST(SmtpAuth, FailureTexts) {
    std::vector<std::string> c;
    // 40 characters and 60 letters, 100 in all, longer than the error text can take. The expected
    // texts below show where it is cut.
    std::string reply = "535 5.7.8 Error: authentication failed: " + std::string(60, 'y');
    auto refuse = [&](const char* command) -> FakeSmtp::Answer {
        return [=](const std::string& l) {
            return l.compare(0, std::strlen(command), command) == 0 ? reply + "\r\n" : std::string();
        };
    };
    // The refusal is cut to 60 characters, which makes 17 + 60 = 77 with "AUTH LOGIN error " in
    // front. The CRAM-MD5 text has a prefix of 20, and 20 + 60 would pass the limit of 79 for the
    // whole text, so there only 59 characters of the reply remain.
    EXPECT_EQ(AuthExchange("us:secret", refuse("AUTH LOGIN"), 0, &c), "AUTH LOGIN error " + reply.substr(0, 60));
    EXPECT_EQ(AuthExchange("us:secret\tplain", refuse("AUTH PLAIN"), 0, &c),
              "AUTH PLAIN error " + reply.substr(0, 60));
    EXPECT_EQ(AuthExchange("us:secret\tcram-md5", refuse("AUTH CRAM"), 0, &c),
              "AUTH CRAM-MD5 error " + reply.substr(0, 59));
    // An unanswered exchange.
    EXPECT_EQ(AuthExchange("us:secret", [](const std::string& l) { return l == "AUTH LOGIN" ? "-" : ""; }, 0, &c),
              "AUTH LOGIN error time out");
}

TEST(SmtpAuth, OversizedCredentialsGoAsEmptyLine) {
    std::vector<std::string> c;
    // A user name of 3100 characters is too long for the LOGIN answer. The client sends an empty
    // line in its place and not a shortened name, which could be the name of somebody else; the
    // server then refuses.
    std::string auth = std::string(3100, 'u') + ":pw";
    AuthExchange(auth.c_str(), [](const std::string& l) -> std::string {
        if (l == "AUTH LOGIN") return "334 VXNlcm5hbWU6\r\n";
        if (l.empty()) return "535 empty\r\n";
        return "";
    }, 0, &c);
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[2], "");
}

TEST(SmtpAuth, CramMd5ResponseLimits) {
    char out[pelko::sasl::kCramMd5AnswerSize];
    pelko::sasl::CramMd5Response("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+", "tim", "tanstaaftanstaaf", out);
    EXPECT_STREQ(out, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
    // The buffer still holds the good answer from above, so the empty results show that it is
    // cleared. A challenge or a user that is too long gives no response at all, never one computed
    // from a cut text.
    std::string challenge(512, 'A');
    pelko::sasl::CramMd5Response(challenge.c_str(), "tim", "p", out);
    EXPECT_STREQ(out, "");
    std::string user(512, 'u');
    pelko::sasl::CramMd5Response("PDE+", user.c_str(), "p", out);
    EXPECT_STREQ(out, "");
}

TEST(SmtpAuth, BearerExchangesAndTheirRefusals) {
    // The first two cases are accepted at once. In the others the server sends an error challenge,
    // which the client must answer before the 535 comes: with an empty line for XOAUTH2, with
    // "AQ==" for OAUTHBEARER. The reason from the challenge ends the error text in parentheses;
    // the reply is shortened to make room, so both texts are exactly 79 characters long.
    struct Case {
        const char* auth;
        std::string initial;      // the AUTH line the server sees
        const char* challenge;    // its error challenge ("" : it accepts)
        const char* lastAnswer;   // the client's answer to it
        std::string error;
    } cases[] = {
        {"alice:tok-alice-valid\txoauth2",
         "AUTH XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2stYWxpY2UtdmFsaWQBAQ==", "", "", ""},
        {"alice:tok-alice-valid\tOAUTHBEARER",
         "AUTH OAUTHBEARER bixhPWFsaWNlLAFhdXRoPUJlYXJlciB0b2stYWxpY2UtdmFsaWQBAQ==", "", "", ""},
        {"alice:tok-x\txoauth2", "AUTH XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2steAEB",
         "334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0=\r\n", "",
         "AUTH XOAUTH2 error 535 5.7.8 Error: authentication failed: (reason unavai (401)"},
        {"alice:tok-x\toauthbearer", "AUTH OAUTHBEARER bixhPWFsaWNlLAFhdXRoPUJlYXJlciB0b2steAEB",
         "334 eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\r\n", "AQ==",
         "AUTH OAUTHBEARER error 535 5.7.8 Error: authentication failed:  (invalid_token)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> commands;
        const std::string challenge = c.challenge;
        // The order of the tests matters little for the commands but the last condition does:
        // lastAnswer is "" in the accepted cases, and without the check for a challenge an empty
        // line would be answered with a 535 there.
        std::string error = AuthExchange(c.auth, [&](const std::string& l) -> std::string {
            if (l.compare(0, 4, "EHLO") == 0) return "250-fake\r\n250 AUTH PLAIN XOAUTH2 OAUTHBEARER\r\n";
            if (l.compare(0, 5, "AUTH ") == 0) return challenge.empty() ? "235 2.7.0 ok\r\n" : challenge;
            if (l == c.lastAnswer && !challenge.empty())
                return "535 5.7.8 Error: authentication failed: (reason unavailable)\r\n";
            return "";
        }, c.error.empty() ? 1 : 0, &commands);
        ASSERT_GE(commands.size(), 2u) << c.auth;
        EXPECT_EQ(commands[1], c.initial);
        EXPECT_EQ(error, c.error);
        if (!challenge.empty()) {
            EXPECT_EQ(commands[2], c.lastAnswer);
        }
    }

    // A token whose AUTH line would pass 2000 characters follows an empty
    // challenge; a server that names AUTH mechanisms without this one is not
    // asked at all.
    std::vector<std::string> commands;
    // The bearer text is 1600 + 25 = 1625 bytes, which Base64 turns into 542 groups of four, 2168
    // characters. That is past the 2000 allowed on the AUTH line, so the line goes out bare and
    // the text follows the 334.
    std::string token(1600, 't');
    std::string auth = "alice:" + token + "\txoauth2";
    AuthExchange(auth.c_str(), [](const std::string& l) -> std::string {
        if (l.compare(0, 4, "EHLO") == 0) return "250 fake\r\n";  // no AUTH line: nothing either way
        if (l == "AUTH XOAUTH2") return "334 \r\n";
        if (l.size() > 2000) return "235 ok\r\n";
        return "";
    }, 1, &commands);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[1], "AUTH XOAUTH2");
    // The 25 bytes around the token are 11 for the user part with its separator, 12 for
    // "auth=Bearer " and 2 at the end. The literal is split before "auth" because the 'a' would
    // otherwise be read as one more digit of the hexadecimal escape.
    EXPECT_EQ(commands[2], pelko::sasl::EncodeLine(("user=alice\x01" "auth=Bearer " + token + "\x01\x01").data(),
                                                   token.size() + 25, 1 << 16));
    // The EHLO reply names mechanisms and OAUTHBEARER is not among them, so the client stops by
    // itself. In the case above the reply had no AUTH line at all, and there the client went
    // ahead.
    std::string error = AuthExchange("alice:tok\toauthbearer", [](const std::string& l) -> std::string {
        return l.compare(0, 4, "EHLO") == 0 ? "250-fake\r\n250 AUTH PLAIN XOAUTH2\r\n" : "";
    }, 0, &commands);
    EXPECT_EQ(error, "SMTP AUTH OAUTHBEARER not offered by the server");
    EXPECT_EQ(commands.back().compare(0, 4, "EHLO"), 0);
}

// --- PIPELINING and SIZE ---

// An EHLO reply naming `extensions` after AUTH PLAIN, or the answer to
// AUTH PLAIN; "" for any other line (the default reply).
std::string Ehlo(const std::string& line, const std::string& extensions) {
    // The extensions go between continuation lines, so each must be a full "250-...\r\n" line;
    // "250 OK" closes the reply. PLAIN is offered because the requests that use this reply
    // authenticate with it.
    if (line.compare(0, 4, "EHLO") == 0) return "250-fake\r\n250-AUTH PLAIN\r\n" + extensions + "250 OK\r\n";
    if (line.compare(0, 10, "AUTH PLAIN") == 0) return "235 2.7.0 ok\r\n";
    return "";
}

Request ThreeRecipients() {
    // One recipient in each field, so the envelope has three RCPT lines in a known order. The
    // credentials are needed as well: they make the dialogue greet with EHLO, and without its
    // reply no extension would be known.
    Request r;
    r.Add("a@example.org", pelko::KIND_TO);
    r.Add("b@example.org", pelko::KIND_CC);
    r.Add("c@example.org", pelko::KIND_BCC);
    r.auth = "us:pw\tplain";
    return r;
}

TEST(SmtpPipelining, EnvelopeGoesInOneWriteAndRepliesAreReadInOrder) {
    FakeSmtp server("220 fake\r\n", [](const std::string& l) -> std::string {
        return Ehlo(l, "250-PIPELINING\r\n");
    });
    Request r = ThreeRecipients();
    std::string error;
    ASSERT_EQ(RunOnce(r, server, error), 1) << error;
    // The commands from MAIL FROM to DATA, without a reply awaited in between. One recorded chunk
    // must equal this text exactly, so neither the AUTH line before it nor the head lines after it
    // may share the write.
    const std::string envelope =
        "MAIL FROM: <s@example.org>\r\nRCPT TO: a@example.org\r\nRCPT TO: b@example.org\r\n"
        "RCPT TO: c@example.org\r\nDATA\r\n";
    bool together = false;
    for (const std::string& chunk : server.Chunks()) together = together || chunk == envelope;
    EXPECT_TRUE(together) << "the envelope was split or mixed";
    EXPECT_EQ(server.Mails().size(), 1u);
}

TEST(SmtpPipelining, LongEnvelopeGoesInGroupsOfAHundredCommands) {
    FakeSmtp server("220 fake\r\n", [](const std::string& l) -> std::string {
        return Ehlo(l, "250-PIPELINING\r\n");
    });
    Request r;
    r.auth = "us:pw\tplain";
    char address[32];
    // 250 recipients with MAIL FROM and DATA are 252 commands: a group from MAIL FROM to r098, a
    // group from r099 to r198, and a last one of 52 from r199 to DATA. Three digits in each
    // address keep one from being a part of another.
    for (int i = 0; i < 250; ++i) {
        std::snprintf(address, sizeof address, "r%03d@example.org", i);
        r.Add(address, pelko::KIND_BCC);
    }
    std::string error;
    ASSERT_EQ(RunOnce(r, server, error), 1) << error;
    // MAIL FROM and r000..r098 are the first hundred: r099 can only leave
    // after their replies, so no packet holds both ends of a group.
    for (const std::string& chunk : server.Chunks()) {
        // The limit shows at its two borders. A chunk may hold part of a group when the network
        // splits it, but never the last command of one group together with the first of the next.
        EXPECT_FALSE(chunk.find("r098@") != std::string::npos && chunk.find("r099@") != std::string::npos);
        EXPECT_FALSE(chunk.find("r198@") != std::string::npos && chunk.find("r199@") != std::string::npos);
    }
    EXPECT_EQ(server.Mails().size(), 1u);
}

TEST(SmtpPipelining, RefusalsKeepTheirTextsWithAndWithoutIt) {
    struct Case {
        const char* refused;  // the command refused
        const char* reply;
        const char* error;
    } cases[] = {
        {"RCPT TO: b@example.org", "550 5.1.1 <b@example.org>: no such user\r\n",
         "550 5.1.1 <b@example.org>: no such user to b@example.org"},
        {"MAIL FROM:", "553 5.7.1 sender refused\r\n", "553 5.7.1 sender refused from s-example.org"},
        {"DATA", "554 5.5.1 no valid recipients\r\n", "554 5.5.1 no valid recipients data"},
    };
    for (const Case& c : cases) {
        for (bool pipelining : {false, true}) {
            FakeSmtp server("220 fake\r\n", [&](const std::string& l) -> std::string {
                std::string hello = Ehlo(l, pipelining ? "250-PIPELINING\r\n" : "");
                // The greeting and AUTH PLAIN are answered first, so the refusal can only meet the
                // commands of the envelope. The error must name b, not the recipient sent last,
                // which shows that replies are matched to commands in order.
                if (!hello.empty()) return hello;
                return l.compare(0, std::strlen(c.refused), c.refused) == 0 ? c.reply : "";
            });
            Request r = ThreeRecipients();
            std::string error;
            EXPECT_EQ(RunOnce(r, server, error), 0);
            EXPECT_EQ(error, c.error) << (pipelining ? "pipelined" : "one by one");
            // Nothing of the mail follows a refusal.
            EXPECT_TRUE(server.Mails().empty());
            // The chunks are joined before the search, since "Subject:" could be split between two
            // of them.
            std::string received;
            for (const std::string& chunk : server.Chunks()) received += chunk;
            EXPECT_EQ(received.find("Subject:"), std::string::npos);
            // Only without pipelining is the refused command the last one sent. With it the rest
            // of the envelope has already left when the refusal is read, so the last command says
            // nothing.
            if (!pipelining) {
                EXPECT_EQ(server.Commands().back().compare(0, std::strlen(c.refused), c.refused), 0);
            }
        }
    }
}

TEST(SmtpPipelining, OneRecordPerConnectionServesEveryMail) {
    FakeSmtp server("220 fake\r\n", [](const std::string& l) -> std::string {
        return Ehlo(l, "250-PIPELINING\r\n250-SIZE 100000\r\n");
    });
    PSocket connection;
    // Kept by the test across both mails. The second mail sends no EHLO, so this record is its
    // only knowledge of PIPELINING and of the size limit.
    pelko::SmtpCapabilities capabilities;
    Request r = ThreeRecipients();
    std::string error;
    ASSERT_EQ(r.Run(server.Server(), connection, capabilities, error), 1) << error;
    EXPECT_TRUE(capabilities.pipelining);
    EXPECT_EQ(capabilities.sizeLimit, 100000);
    ASSERT_EQ(r.Run(server.Server(), connection, capabilities, error), 1) << error;
    connection.Close();
    server.Join();
    int ehlo = 0, pipelined = 0;
    for (const std::string& c : server.Commands()) ehlo += c.compare(0, 4, "EHLO") == 0;
    // Counts the chunks that begin with MAIL FROM and also hold DATA. Two of them, with a single
    // EHLO, mean that the second mail was pipelined from the record alone.
    for (const std::string& chunk : server.Chunks())
        pipelined += chunk.compare(0, 10, "MAIL FROM:") == 0 && chunk.find("DATA\r\n") != std::string::npos;
    EXPECT_EQ(ehlo, 1);
    EXPECT_EQ(pipelined, 2);
}

TEST(SmtpSize, LimitRefusesBeforeMailAndSizeRidesOnMailFrom) {
    Request r = ThreeRecipients();
    {
        // Even a small mail with its head lines is longer than 100 bytes. The size is checked once
        // the session is authenticated and before the envelope, so AUTH PLAIN is the last command
        // the server sees.
        FakeSmtp server("220 fake\r\n", [](const std::string& l) -> std::string {
            return Ehlo(l, "250-SIZE 100\r\n");
        });
        std::string error;
        EXPECT_EQ(RunOnce(r, server, error), 0);
        EXPECT_EQ(error.rfind("message too large for the server: ", 0), 0u) << error;
        // Those 17 characters are " bytes, limit 100". The number in front of them is the size of
        // the mail and is left unchecked.
        EXPECT_EQ(error.substr(error.size() - 17), " bytes, limit 100") << error;
        EXPECT_EQ(server.Commands().back().compare(0, 10, "AUTH PLAIN"), 0);
    }
    FakeSmtp server("220 fake\r\n", [](const std::string& l) -> std::string {
        return Ehlo(l, "250-SIZE 1000000\r\n250-SMTPUTF8\r\n250-8BITMIME\r\n");
    });
    PSocket connection;
    pelko::SmtpCapabilities capabilities;
    std::string error;
    ASSERT_EQ(r.Run(server.Server(), connection, capabilities, error), 1) << error;
    connection.Close();
    server.Join();
    EXPECT_TRUE(capabilities.smtpUtf8 && capabilities.eightBitMime);
    std::string mailFrom;
    for (const std::string& c : server.Commands())
        if (c.compare(0, 10, "MAIL FROM:") == 0) mailFrom = c;
    ASSERT_EQ(server.Mails().size(), 1u);
    // The DATA bytes before the terminator's final ".\r\n" line.
    const size_t size = server.Mails()[0].size() - 2;
    // SIZE gives the length of the mail without the CR LF that begins the terminator, the same
    // bytes that a saved copy holds. The server offers SMTPUTF8 and 8BITMIME too, but this mail
    // needs neither, and the exact comparison shows that no other parameter is added.
    EXPECT_EQ(mailFrom, "MAIL FROM: <s@example.org> SIZE=" + std::to_string(size));
}

// --- the request over a scripted server ---

// Every CR on the wire is followed by LF and every LF preceded by CR.
bool OnlyCrLf(const std::string& s) {
    // Looks at each character and its neighbour, so a CR at the very end and an LF at the very
    // start fail as well. An empty text passes.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    }
    return true;
}

// The unreadable attachment is a POSIX device (/dev/null): the case is the
// POSIX build's.
#ifndef _WIN32
// Attachments are composed while they are sent: one that turns out not to
// be readable (a device) fails the request with the composer's text, and the
// mail is left unfinished, so the server keeps nothing.
TEST(SendRequestDialogue, AttachmentThatCannotBeReadLeavesTheMailUnfinished) {
    std::string present = MakeTempFolder("smtp-request-device") + "/a.txt";
    // A readable attachment of 300000 bytes goes first, so the mail is well under way when the
    // device is reached. The failure then has to stop a mail that has already begun.
    WriteFileBytes(present, std::string(300000, 'x'));
    FakeSmtp server;
    PSocket connection;
    char error[128] = "";
    std::string files = present + "\t/dev/null";
    EXPECT_EQ(pelko::SendRequest(server.Server().c_str(), "a@example.org", "s@example.org", "subject", "body",
                                 files.c_str(), error, connection), 0);
    EXPECT_NE(std::string(error).find("/dev/null"), std::string::npos) << error;
    connection.Close();
    server.Join();
    EXPECT_TRUE(server.Mails().empty());
    // DATA was given and no lone period followed. A server keeps a mail only after that period, so
    // what it had received is dropped with the connection.
    auto commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "DATA");
}
#endif  // !_WIN32

TEST(SendRequestDialogue, DataStreamHasOnlyCrLfAndDoubledPeriods) {
    std::string dir = MakeTempFolder("smtp-request-data");
    std::string eml = dir + "/m.eml", xfr = dir + "/x.eml";
    // Line feeds and a lone CR are mixed, two lines begin with a period, and the last has no line
    // end. The transferred file on the next line ends in a lone CR instead.
    WriteFileBytes(eml, "Subject: inner\n\n.one\rtwo\n.three");
    WriteFileBytes(xfr, "From: s@x\nX-Drop: y\nSubject: old\n\n.a\rb\n.c\r");
    struct Case {
        std::string to;
        const char* body;
        std::string files;
        std::string expectedTail;
        std::string absent = "X-Drop";
    };
    // Every kind of line end must reach the wire as CR LF, and a period at the start of a line is
    // doubled, also after a lone CR. The first body ends in a lone period: undoubled, it would end
    // the mail there. The same holds for attached mails, transferred files and extra head lines,
    // each of which has its own case.
    std::vector<Case> cases = {
        {"a@example.org", "line\n.dot\rnext\r\n.", "", "line\r\n..dot\r\nnext\r\n..\r\n"},
        {"a@example.org", "text\n.part\rend", eml, "\r\n..one\r\ntwo\r\n..three\r\n"},
        {"a@example.org", "text\n.part\rend", eml, "\r\n\r\ntext\r\n..part\r\nend\r\n"},
        {"a@example.org\t>#xfr " + xfr + "\t>#dx-drop\t>#d", nullptr, "", "\r\n\r\n..a\r\nb\r\n..c\r\n"},
        {"a@example.org\t>.X-Dot: v", "b", "", "\r\n..X-Dot: v\r\n"},
    };
    for (const Case& c : cases) {
        FakeSmtp server;
        PSocket connection;
        char error[128] = "";
        std::string host = server.Server();
        ASSERT_EQ(pelko::SendRequest(host.c_str(), c.to.c_str(), "s@example.org", "subject", c.body,
                                     c.files.empty() ? nullptr : c.files.c_str(), error, connection), 1)
            << error;
        connection.Close();
        server.Join();
        ASSERT_EQ(server.Mails().size(), 1u);
        std::string mail = server.Mails()[0];
        EXPECT_TRUE(OnlyCrLf(mail)) << mail;
        EXPECT_NE(mail.find(c.expectedTail), std::string::npos) << c.to << "\n" << mail;
        EXPECT_EQ(mail.find(c.absent), std::string::npos) << mail;
        EXPECT_NE(mail.find("\r\nFrom: s@"), std::string::npos) << mail;  // ">#d" alone drops nothing
    }
}

TEST(SendRequestDialogue, ContentTypeEntrySetsTheTextPart) {
    FakeSmtp server;
    PSocket connection;
    char error[128] = "";
    std::string host = server.Server();
    ASSERT_EQ(pelko::SendRequest(host.c_str(), "a@example.org\t>Content-Type: text/html; charset=utf-8",
                                 "s@example.org", "s", "<p>caf\xC3\xA9</p>", nullptr, error, connection), 1)
        << error;
    connection.Close();
    server.Join();
    std::string mail = server.Mails().at(0);
    // One Content-Type line, the composer's; the dialogue does not repeat the entry.
    size_t first = mail.find("Content-Type:");
    ASSERT_NE(first, std::string::npos) << mail;
    EXPECT_EQ(mail.find("Content-Type:", first + 1), std::string::npos) << mail;
    // The compared text is 38 characters long, 14 for the field name and blank, 11 for the type
    // and 13 for the charset. Where it begins, the entry has replaced the default type and charset
    // of the text part.
    EXPECT_EQ(mail.compare(first, 38, "Content-Type: text/html; charset=utf-8"), 0) << mail;
    EXPECT_NE(mail.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos) << mail;
}

// The case names its temporary folder through TMPDIR, which the Windows
// build takes from GetTempPath: the Windows run leaves it out
// (tests/windows/windows_tests.cmake).
TEST(SendRequestDialogue, LogEntriesAndTemporaryFilesRemoved) {
    std::string dir = MakeTempFolder("smtp-request-log");
    std::string tmp = dir + "/tmp";
    ASSERT_TRUE(pelko::platform::CreateFolder(tmp.c_str()));
    setenv("TMPDIR", tmp.c_str(), 1);
    std::string attachment = dir + "/a.bin";
    WriteFileBytes(attachment, std::string(1000, '\x01'));
    std::string log = dir + "/send.log";
    // The first request names the log with a '>' in front of the path, which starts the file
    // afresh. The form below has to match the whole file, so this old line must be gone; the
    // second request leaves out the '>' and appends.
    WriteFileBytes(log, "old entry\r\n");
    // Stays 0 until AUTH LOGIN arrives and sets it to 1. Counting up before each answer then gives
    // 2 and 3 for the two 334 replies, 4 for the 235, and the default reply from 5 on. It is
    // shared through a pointer, so copies of the function count together.
    auto step = std::make_shared<int>(0);
    FakeSmtp server("220 fake\r\n", [step](const std::string& l) -> std::string {
        if (l == "AUTH LOGIN") *step = 1;
        else if (*step == 0) return "";
        return ++*step <= 3 ? "334 go\r\n" : (*step == 4 ? "235 ok\r\n" : "");
    });
    PSocket connection;
    char error[128] = "";
    std::string host = server.Server();
    // Entries are separated by tabs, and "cc" changes the field of the address after it. Both
    // addresses appear in the begin line of the log, joined by a comma.
    std::string to = "a@example.org\tcc\tb@example.org\t>#log >" + log;
    ASSERT_EQ(pelko::SendRequest(host.c_str(), to.c_str(), "s@example.org\tu:secret-pw", "subj", "body",
                                 attachment.c_str(), error, connection), 1) << error;
    // The same log, appended: a failure entry this time.
    to = "a@example.org\t>#log " + log;
    // Port 0 is refused before anything is sent, yet the attempt leaves a begin line and a failed
    // line. The subject is null here and appears in the log as nothing between two blanks.
    EXPECT_EQ(pelko::SendRequest("127.0.0.1:0", to.c_str(), "s@example.org", nullptr, "body", nullptr,
                                 error, connection), 0);
    connection.Close();
    server.Join();
    unsetenv("TMPDIR");
    std::string text = ReadFileBytes(log);
    // A full match, so the log holds exactly these four lines: begin and end for the mail that was
    // sent, begin and failed for the other. Only the begin lines list the recipients.
    std::regex form("\\d{6,} \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  "
                    "begin client.test/127.0.0.1:\\d+:2 subj s@example.org a@example.org,b@example.org\r\n"
                    "\\d{6,} [^ ]+ [^ ]+  end   client.test/127.0.0.1:\\d+:2 subj s@example.org\r\n"
                    "\\d{6,} [^ ]+ [^ ]+  begin 127.0.0.1:0  s@example.org a@example.org\r\n"
                    "\\d{6,} [^ ]+ [^ ]+  failed Invalid port number 127.0.0.1:0  s@example.org\r\n");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    // The credentials came in after the tab of the sender. The log shows the sender without them.
    EXPECT_EQ(text.find("secret-pw"), std::string::npos);
    // The attachment's message file is gone (the send log's lock file stays).
    for (const std::string& name : pelko::platform::ListFolder(tmp.c_str()))
        EXPECT_EQ(name.find(".txt"), std::string::npos) << name;
}

// The UTF-8 text mode: every session greets with EHLO, falls back to HELO
// after a 500 or 502 to it, and a non-ASCII address goes out with SMTPUTF8
// when the server offers it and is refused before MAIL when it does not.
TEST(SendRequestDialogue, Utf8ModeGreetingAndSmtpUtf8) {
    pelko::test::Utf8Mode utf8;
    pelko::TextModeScope entry;
    const std::string user = "\xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6\xe3\x83\xbc@example.org";  // ユーザー@
    // The commands are the beginning of what the server must see. In the two fallback cases HELO
    // follows the refused EHLO on the same connection, and the ASCII addresses need no SMTPUTF8,
    // so those mails still go out.
    struct Case {
        const char* ehloReply;  // null: the default reply (no SMTPUTF8)
        std::string to;
        int result;
        std::vector<std::string> commands;  // the first ones the server saw
    } cases[] = {
        {"250-fake\r\n250-SMTPUTF8\r\n250 OK\r\n", user, 1,
         {"EHLO client.test", "MAIL FROM: s@example.org SMTPUTF8", "RCPT TO: " + user, "DATA"}},
        {nullptr, user, 0, {"EHLO client.test"}},  // and no MAIL
        {"502 not here\r\n", "a@example.org", 1, {"EHLO client.test", "HELO client.test", "MAIL FROM: s@example.org"}},
        {"500 what\r\n", "a@example.org", 1, {"EHLO client.test", "HELO client.test", "MAIL FROM: s@example.org"}},
    };
    for (const Case& c : cases) {
        const char* ehlo = c.ehloReply;
        // The special reply is given to the first EHLO only, and later lines get the default. The
        // function refers to this variable, which is declared before the server and so outlives
        // it.
        bool greeted = false;
        FakeSmtp server("220 fake ESMTP\r\n", [ehlo, &greeted](const std::string& line) -> std::string {
            if (line.compare(0, 4, "EHLO") == 0 && ehlo != nullptr && !greeted) {
                greeted = true;
                return ehlo;
            }
            return "";
        });
        PSocket connection;
        char error[128] = "";
        int r = pelko::SendRequest(server.Server().c_str(), c.to.c_str(), "s@example.org", "subject",
                                   "\xed\x9a\x8c\xec\x9d\x98", nullptr, error, connection);
        EXPECT_EQ(c.result, r) << c.to << " " << error;
        if (c.result == 0) {
            EXPECT_STREQ("SMTPUTF8 not offered: non-ASCII address", error);
        }
        if (r == 1) connection.WriteString("QUIT\r\n", 6);
        connection.Close();
        server.Join();
        auto commands = server.Commands();
        // A refused mail must leave nothing after the listed commands, so the counts have to be
        // equal. A mail that was sent may be followed by more, such as QUIT, and only its first
        // commands are compared.
        if (c.result == 0) {
            EXPECT_EQ(c.commands.size(), commands.size()) << c.to;
        }
        ASSERT_GE(commands.size(), c.commands.size()) << c.to;
        for (size_t i = 0; i < c.commands.size(); ++i) EXPECT_EQ(c.commands[i], commands[i]) << c.to;
        if (c.result == 1) {
            // The Korean body as UTF-8 in Base64.
            ASSERT_EQ(1u, server.Mails().size());
            // The body outside ASCII is labelled as UTF-8 and sent in Base64 in every successful
            // case, also by way of the HELO fallback, where the server has offered no extension at
            // all.
            EXPECT_NE(std::string::npos, server.Mails()[0].find("charset=UTF-8\r\nContent-Transfer-Encoding: base64"));
            EXPECT_NE(std::string::npos, server.Mails()[0].find("7ZqM7J2Y"));
        }
    }
}

}  // namespace

