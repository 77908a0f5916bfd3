// The IMAP client against the real Dovecot imapd of tests/peers: every
// command in each TLS mode (plain, STARTTLS, implicit TLS), files
// byte-identical to what Postfix delivered, folders with UTF-8 names and
// special-use flags, SAVENEW twice, MOVE and DELE seen from a second session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "imap_call.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "support/peers.h"

namespace pelko::test {
namespace {

// Runs IMAP commands through CallImap and compares the result, the returned strings and the error
// text with mailboxes that Put has just filled. Tests that need mail take a new mailbox name from
// Unique, so their message numbers begin at 1 and runs do not meet. Bytes go from Message through
// Put's files and its script into the server, and come back through Call as strings or as files in
// a temporary folder. Each call passes server, user and password anew, so what a later call sees
// is what the server or the folder has kept.
const char kUser[] = "carol";

// The process id separates runs that overlap, the clock separates calls within one run. Process
// 321 at a count ending in 000000042 turns "all" into "all321x42". Only letters and digits are
// added, so the name needs no quoting in a command or in a shell line.
std::string Unique(const std::string& tag) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return tag + std::to_string(getpid()) + "x" + std::to_string(now % 1000000000);
}

// String literals in this file are UTF-8 while calls in the default text mode take and give CP932,
// so names, criteria and expected strings all pass through here.
std::string Sjis(const std::string& utf8) {
    using platform::TextEncoding;
    return platform::ConvertText(utf8, TextEncoding::Cp932, TextEncoding::Utf8, "?");
}

// The servers of the three TLS modes.
struct Mode {
    // Only labels failures; no call receives it.
    const char* name;
    std::string server;
};
// The plain server has to stay first: Call and several tests take Modes()[0] as their default.
// STARTTLS shares the port of the plain mode, since it begins in clear text, and implicit TLS has
// its own.
std::vector<Mode> Modes() {
    return {{"plain", "127.0.0.1:" + Peer("IMAP_PORT") + ":10"},
            {"starttls", "localhost:" + Peer("IMAP_PORT") + ":10:starttls"},
            {"tls", "localhost:" + Peer("IMAP_TLS_PORT") + ":10:tls"}};
}

class ImapPeersTest : public ::testing::Test {
protected:
    // The last argument replaces a value the environment already holds, so an outer setting cannot
    // decide how the TLS modes turn out.
    void SetUp() override { setenv("PELKO_CA_FILE", Peer("TLS_CA_FILE").c_str(), 1); }

    // An empty server means the plain mode. The folder is a bare pointer and must outlive the
    // call; c_str() of a temporary in the argument list does, because the temporary lasts until
    // the full expression ends.
    ImapCall Call(const std::string& command, const char* folder = nullptr, const std::string& server = "") {
        return CallImap(server.empty() ? Modes()[0].server : server, kUser, Peer("IMAP_PASS"), command, folder);
    }
    // Puts messages into a mailbox (its name on disk) as files of these bytes.
    void Put(const std::string& mailbox, const std::vector<std::string>& messages) {
        std::string folder = MakeTempFolder("imap-put");
        // Each argument stands in single quotes so that the shell leaves it alone. A name such as
        // &U9dP4Xux- would otherwise be cut at its '&'. For the same reason no argument may itself
        // hold a single quote.
        std::string command = std::string(PELKO_SOURCE_DIR) + "/tests/peers/imap-put.sh '" + Peer("PEERS_DIR") +
                              "' " + kUser + " '" + mailbox + "'";
        // The order of the files is the order of the vector, which is why message 1 of a new
        // mailbox is messages[0]. With an empty vector the script still runs, with the mailbox
        // name alone.
        for (size_t i = 0; i < messages.size(); ++i) {
            std::string path = folder + "/m" + std::to_string(i);
            WriteFileBytes(path, messages[i]);
            command += " '" + path + "'";
        }
        ASSERT_EQ(RunCommand(command), 0);
    }
};

// The subject and the letter of the body both follow from n, so a mix-up of messages shows in a
// byte comparison: n = 1 gives a body of 'b', n = 2 one of 'c'. Lines end in CR LF because saved
// files are compared without any conversion.
std::string Message(int n, size_t bodyBytes = 100) {
    return "From: sender@example.com\r\nSubject: Message " + std::to_string(n) +
           "\r\nDate: Fri, 01 Jan 2027 10:00:00 +0000\r\n\r\n" + std::string(bodyBytes, 'a' + n % 26) + "\r\n";
}

// The steps build on each other within one mailbox per mode: the fetching commands need all three
// messages and so come before MOVE and DELE.
TEST_F(ImapPeersTest, EveryCommandInEveryTlsMode) {
    for (const Mode& mode : Modes()) {
        SCOPED_TRACE(mode.name);
        const std::string box = Unique("all");
        Put(box, {Message(1), Message(2), Message(3)});
        ImapCall list = Call("LIST", nullptr, mode.server);
        ASSERT_GT(list.result, 0) << list.error;
        EXPECT_NE(std::find(list.strings.begin(), list.strings.end(), box), list.strings.end());
        // A folder with a special use is returned as name, tab and flag; the new mailbox above is
        // found by its bare name.
        EXPECT_NE(std::find(list.strings.begin(), list.strings.end(), "Sent\t\\Sent"), list.strings.end());

        ImapCall status = Call("STATUS " + box, nullptr, mode.server);
        ASSERT_EQ(status.result, 1) << status.error;
        // The 28 characters end just before the UIDNEXT number, which is left open.
        EXPECT_EQ(status.strings[0].substr(0, 28), "MESSAGES 3 UNSEEN 3 UIDNEXT ");

        ImapCall search = Call("SEARCH " + box + " SUBJECT \"Message 2\"", nullptr, mode.server);
        ASSERT_EQ(search.strings, std::vector<std::string>{"2"}) << search.error;

        ImapCall headers = Call("HEADERS " + box + " 2:3", nullptr, mode.server);
        ASSERT_EQ(headers.result, 2) << headers.error;
        // The 19 characters of the date are copied from the answer itself, so only their place and
        // length are checked. The other fields are fixed, down to the size at the end: Message(2)
        // has 189 bytes.
        EXPECT_EQ(headers.strings[0], "2\tSubject: Message 2\tFrom: sender@example.com\tDate: " +
                                          headers.strings[0].substr(headers.strings[0].find("Date: ") + 6, 19) +
                                          "\t" + std::to_string(Message(2).size()));

        std::string folder = MakeTempFolder("imap-all");
        ImapCall save = Call("SAVE " + box + " 1", folder.c_str(), mode.server);
        ASSERT_EQ(save.result, 1) << save.error;
        EXPECT_EQ(ReadFileBytes(save.strings[0]), Message(1));

        ImapCall flag = Call("FLAG " + box + " 1:2 +\\Flagged", nullptr, mode.server);
        ASSERT_EQ(flag.result, 2) << flag.error;
        EXPECT_EQ(flag.strings[0].substr(0, 10), "1 \\Flagged");
        EXPECT_EQ(Call("SEARCH " + box + " FLAGGED", nullptr, mode.server).strings,
                  (std::vector<std::string>{"1", "2"}));
        // Once the flag is taken away the string is the number alone.
        EXPECT_EQ(Call("FLAG " + box + " 1 -\\Flagged", nullptr, mode.server).strings,
                  std::vector<std::string>{"1"});

        // Message 1 already lies in this folder from the SAVE above, yet the result is 3: a folder
        // without a mark in front does not make SAVEALL skip anything.
        ImapCall all = Call("SAVEALL " + box, folder.c_str(), mode.server);
        ASSERT_EQ(all.result, 3) << all.error;
        EXPECT_EQ(ReadFileBytes(all.strings[2]), Message(3));

        const std::string target = Unique("target");
        // An empty Put readies the target mailbox, so that MOVE has somewhere to go and the count
        // of 1 below can only come from it.
        Put(target, {});
        ImapCall move = Call("MOVE " + box + " 2 " + target, nullptr, mode.server);
        // On success the error buffer carries a report, so a text in it does not by itself mean
        // failure.
        EXPECT_EQ(move.error, "1 message(s) moved");
        // Numbers are UIDs and do not close up after the MOVE, so 1 still names the first message
        // and the one left at the end is 3.
        ImapCall dele = Call("DELE " + box + " 1", nullptr, mode.server);
        EXPECT_EQ(dele.error, "1 message(s) deleted");
        // A second session sees both: one message left here, one there.
        EXPECT_EQ(Call("SEARCH " + box + " ALL", nullptr, mode.server).strings, std::vector<std::string>{"3"});
        EXPECT_EQ(Call("STATUS " + target, nullptr, mode.server).strings[0].substr(0, 11), "MESSAGES 1 ");
    }
}

TEST_F(ImapPeersTest, SavedFilesAreWhatPostfixDelivered) {
    // A recipient of its own for each run lets the script below pick out this one mail.
    const std::string to = Unique("imap") + "@smtp.test";
    char error[PELKO_ERROR_SIZE] = "";
    std::string server = "127.0.0.1:" + Peer("SMTP_PORT") + ":10";
    std::string body(70000, 'x');
    // Replaces two bytes at 76, 154, 232 and so on, giving lines of 76 characters plus CR LF while
    // the length stays 70000.
    for (size_t i = 76; i < body.size(); i += 78) body.replace(i, 2, "\r\n");
    // The first and the last line begin with a dot. SMTP treats such lines specially in transit,
    // whereas an IMAP literal is counted in bytes and has to return them as stored.
    ASSERT_EQ(PSendMail(server.c_str(), to.c_str(), "sender@example.org", Sjis("会議の件").c_str(),
                        ("." + body + "\r\n.dot line\r\n").c_str(), nullptr, error),
              1)
        << error;
    std::string out;
    ASSERT_EQ(RunCommand("python3 '" + std::string(PELKO_SOURCE_DIR) + "/tests/tools/smtp_delivered.py' find '" +
                             Peer("SMTP_MAILDIR") + "' '" + to + "' 1 10",
                         &out),
              0);
    // The first line of the output is the path; without a line end, find gives npos and the whole
    // output is taken.
    std::string delivered = ReadFileBytes(out.substr(0, out.find('\n')));
    // The maildir holds LF line ends; IMAP serves the message with CR LF.
    std::string wire;
    // Every LF gets a CR before it, so "a\nb" becomes "a\r\nb". This fits only input without CR
    // LF, which would end up with two CRs.
    for (char c : delivered) {
        if (c == '\n') wire += '\r';
        wire += c;
    }
    const std::string box = Unique("postfix");
    Put(box, {delivered});
    std::string folder = MakeTempFolder("imap-postfix");
    for (const Mode& mode : Modes()) {
        ImapCall save = Call("SAVE " + box + " 1", folder.c_str(), mode.server);
        ASSERT_EQ(save.result, 1) << mode.name << ": " << save.error;
        EXPECT_EQ(ReadFileBytes(save.strings[0]), wire) << mode.name;
    }
    ImapCall headers = Call("HEADERS " + box);
    ASSERT_EQ(headers.result, 1) << headers.error;
    EXPECT_NE(headers.strings[0].find("Subject: " + Sjis("会議の件")), std::string::npos);
    // Japanese criteria go as UTF-8, each such word quoted for the server.
    EXPECT_EQ(Call("SEARCH " + box + " SUBJECT " + Sjis("会議")).strings, std::vector<std::string>{"1"});
    // A word the message lacks finds nothing, which proves that the criterion reaches the server
    // and filters.
    EXPECT_EQ(Call("SEARCH " + box + " SUBJECT " + Sjis("議事録")).strings, std::vector<std::string>{});
}

TEST_F(ImapPeersTest, SaveNewFetchesEachMessageOnceAndMarksItSeen) {
    const std::string box = Unique("new");
    Put(box, {Message(1), Message(2)});
    std::string folder = MakeTempFolder("imap-new");
    ImapCall first = Call("SAVENEW " + box, folder.c_str());
    ASSERT_EQ(first.result, 2) << first.error;
    // The record that keeps messages out lives in the folder, so all SAVENEW calls of this test
    // have to name the same one.
    EXPECT_EQ(Call("SAVENEW " + box, folder.c_str()).result, 0);
    EXPECT_EQ(Call("STATUS " + box).strings[0].substr(0, 20), "MESSAGES 2 UNSEEN 0 ");
    // Marked unseen again by another client: the record still keeps it out.
    ASSERT_EQ(Call("FLAG " + box + " 1 -\\Seen").result, 1);
    Put(box, {Message(3)});
    ImapCall third = Call("SAVENEW " + box, folder.c_str());
    ASSERT_EQ(third.result, 1) << third.error;
    EXPECT_EQ(ReadFileBytes(third.strings[0]), Message(3));
    // The record now ends in the highest UID fetched, 3, followed by the mailbox name.
    EXPECT_NE(ReadFileBytes(folder + "/.uid").find(" 3 " + box + "\r\n"), std::string::npos);
}

TEST_F(ImapPeersTest, MarkedFolderNamesFilesByMessageAndSkipsThoseSaved) {
    const std::string box = Unique("mark");
    Put(box, {Message(1), Message(2)});
    std::string folder = MakeTempFolder("imap-mark");
    ImapCall first = Call("SAVEALL " + box, (">" + folder).c_str());
    ASSERT_EQ(first.result, 2) << first.error;
    // The name has to end in ".2", the message number. A missing ".2" gives npos, which cannot
    // equal size - 2.
    EXPECT_EQ(first.strings[1].rfind(".2"), first.strings[1].size() - 2);
    platform::DeleteFile(first.strings[0].c_str());
    // '<' passes over the file still there and fetches only the one removed.
    ImapCall second = Call("SAVEALL " + box, ("<" + folder).c_str());
    ASSERT_EQ(second.strings, std::vector<std::string>{first.strings[0]}) << second.error;
    EXPECT_EQ(ReadFileBytes(second.strings[0]), Message(1));
}

TEST_F(ImapPeersTest, Utf8MailboxNames) {
    const std::string name = "受信箱" + Unique("u");
    ImapCall list = Call("LIST");
    // Dovecot stores the folder in modified UTF-7; the caller sees CP932.
    std::string wire = "&U9dP4Xux-" + name.substr(std::string("受信箱").size());
    // Put wants the name on disk, hence the encoded form, while every call below uses the CP932
    // one.
    Put(wire, {Message(7)});
    ImapCall status = Call("STATUS " + Sjis(name));
    ASSERT_EQ(status.result, 1) << status.error;
    EXPECT_EQ(status.strings[0].substr(0, 11), "MESSAGES 1 ");
    list = Call("LIST");
    EXPECT_NE(std::find(list.strings.begin(), list.strings.end(), Sjis(name)), list.strings.end());
    ImapCall quoted = Call("SEARCH \"" + Sjis(name) + "\" ALL");
    EXPECT_EQ(quoted.strings, std::vector<std::string>{"1"}) << quoted.error;
}

TEST_F(ImapPeersTest, TheUtf8TextModeTakesAndGivesUtf8) {
    const std::string suffix = Unique("m");
    Put("&U9dP4Xux-" + suffix, {"Subject: =?ISO-2022-JP?B?GyRCMnE1RBsoQg==?=\r\nFrom: a@example.org\r\n\r\nx\r\n"});
    // The previous mode is kept and put back before the first assertion, because a failing ASSERT
    // leaves the test at once and would leave later tests in UTF-8 mode.
    const int before = PSetTextMode(PELKO_TEXT_UTF8);
    const std::string server = Modes()[0].server;
    ImapCall list = CallEntry(&PIMAP, server, kUser, Peer("IMAP_PASS"), "LIST", nullptr);
    ImapCall headers = CallEntry(&PIMAP, server, kUser, Peer("IMAP_PASS"), "HEADERS 受信箱" + suffix, nullptr);
    ImapCall search =
        CallEntry(&PIMAP, server, kUser, Peer("IMAP_PASS"), "SEARCH 受信箱" + suffix + " SUBJECT 会議", nullptr);
    PSetTextMode(before);
    EXPECT_NE(std::find(list.strings.begin(), list.strings.end(), "受信箱" + suffix), list.strings.end());
    ASSERT_EQ(headers.result, 1) << headers.error;
    // Eighteen bytes: "1", a tab, "Subject: " with 9, two characters of 3 bytes each in UTF-8, and
    // a tab. The ISO-2022-JP subject has thus been converted to the caller's encoding.
    EXPECT_EQ(headers.strings[0].substr(0, 18), "1\tSubject: 会議\t");
    EXPECT_EQ(search.strings, std::vector<std::string>{"1"}) << search.error;
}

TEST_F(ImapPeersTest, SaslMechanismsLogInInEveryTlsMode) {
    for (const Mode& mode : Modes()) {
        for (const char* mechanism : {"plain", "login"}) {
            SCOPED_TRACE(std::string(mode.name) + " " + mechanism);
            // The mechanism follows the user name after a tab.
            const std::string user = std::string(kUser) + "\t" + mechanism;
            ImapCall status = CallImap(mode.server, user, Peer("IMAP_PASS"), "STATUS INBOX");
            EXPECT_EQ(status.result, 1) << status.error;
            ImapCall wrong = CallImap(mode.server, user, "wrong", "STATUS INBOX");
            EXPECT_EQ(wrong.result, 0);
            // rfind with position 0 tests for a prefix. This prefix shows that AUTHENTICATE was
            // used; a refused LOGIN reads "IMAP error " instead.
            EXPECT_EQ(wrong.error.rfind("IMAP AUTHENTICATE ", 0), 0u) << wrong.error;
        }
    }
}

TEST_F(ImapPeersTest, ServerRefusalsAreReported) {
    ImapCall wrong = CallImap(Modes()[0].server, kUser, "wrong", "LIST");
    EXPECT_EQ(wrong.result, 0);
    EXPECT_EQ(wrong.error.substr(0, 11), "IMAP error ");
    // The password sent was "wrong", so this checks that the error does not repeat it.
    EXPECT_EQ(wrong.error.find("wrong"), std::string::npos);
    ImapCall missing = Call("STATUS NoSuchBox" + Unique(""));
    EXPECT_EQ(missing.result, 0);
    EXPECT_EQ(missing.error.substr(0, 11), "IMAP error ");
    // The UID is well formed but no message has it: that ends in "No Message", not in an error
    // from the server.
    ImapCall none = Call("SAVE INBOX 999999", MakeTempFolder("imap-none").c_str());
    EXPECT_EQ(none.error, "No Message");
}

}  // namespace
}  // namespace pelko::test
