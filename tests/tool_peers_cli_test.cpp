// The pelko tool's -v/--verbose trace and `ftp ls` against the real servers:
// the dialogue shown with every secret masked, message contents counted, and
// a remote folder listed over a data connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pop3_peer_mailbox.h"
#include "support/peers.h"

namespace {

using namespace pelko::test;

std::string Tool() { return "'" + std::string(PELKO_BINARY_DIR) + "/pelko'"; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The secret and the Base64 forms in which AUTH carries it.
void ExpectNoSecret(const std::string& output, const std::string& user, const std::string& password) {
    std::string plain, login;
    RunCommand("printf '\\0%s\\0%s' '" + user + "' '" + password + "' | base64 -w0", &plain);
    RunCommand("printf '%s' '" + password + "' | base64 -w0", &login);
    for (const std::string& secret : {password, plain, login}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_FALSE(Has(output, secret)) << secret << "\n" << output;
    }
}

TEST(ToolPeersCli, SendTraceMasksEveryMechanism) {
    const std::string user = Peer("SMTP_USER"), password = Peer("SMTP_PASS");
    for (const char* mechanism : {"login", "plain", "cram-md5"}) {
        std::string to = std::string("trace-") + mechanism + "-" + std::to_string(getpid()) + "@smtp.test";
        std::string output;
        int status = RunCommand("PELKO_SMTP_PASSWORD='" + password + "' " + Tool() + " send --verbose --server 127.0.0.1:" +
                                    Peer("SMTP_PORT") + ":5 --user " + user + " --mechanism " + mechanism +
                                    " --to " + to + " --from sender@smtp.test --subject 'テスト' --body 'body words here' 2>&1",
                                &output);
        EXPECT_EQ(0, status) << mechanism << "\n" << output;
        EXPECT_TRUE(Has(output, "* connecting to 127.0.0.1:" + Peer("SMTP_PORT") + "\n")) << output;
        EXPECT_TRUE(Has(output, "< 235 ")) << mechanism << "\n" << output;
        EXPECT_TRUE(Has(output, "> RCPT TO: " + to + "\n")) << output;
        EXPECT_TRUE(Has(output, " bytes of message]\n< 250 ")) << output;
        EXPECT_FALSE(Has(output, "body words here")) << output;
        ExpectNoSecret(output, user, password);
    }
    std::string delivered;
    EXPECT_EQ(0, RunCommand("python3 '" + std::string(PELKO_SOURCE_DIR) + "/tests/tools/smtp_delivered.py' find '" +
                                Peer("SMTP_MAILDIR") + "' trace-login-" + std::to_string(getpid()) + "@smtp.test 1 10",
                            &delivered));
}

// A prepared message leaves straight from the file on a plain connection;
// the trace still counts all of its bytes.
TEST(ToolPeersCli, SendTraceCountsAPreparedMessageWhole) {
    const std::string prepared = MakeTempFolder("cli-trace-xfr") + "/prepared.eml";
    std::string text = "From: Original <orig@example.org>\nSubject: prepared\n\n";
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(1000 + i) + " of the text\n";
    WriteFileBytes(prepared, text);
    const std::string to = "trace-xfr-" + std::to_string(getpid()) + "@smtp.test";
    std::string output;
    EXPECT_EQ(0, RunCommand(Tool() + " send -v --server 127.0.0.1:" + Peer("SMTP_PORT") + ":5 --to " + to +
                                " --to '>#xfr " + prepared + "' --from sender@smtp.test 2>&1",
                            &output))
        << output;
    // Every line grows by its CR; the head the engine rewrites adds a little.
    const size_t at = output.find("> [");
    ASSERT_NE(at, std::string::npos) << output;
    const long long counted = std::atoll(output.c_str() + at + 3);
    EXPECT_GE(counted, static_cast<long long>(text.size() + 5000)) << output;
}

TEST(ToolPeersCli, Pop3TraceMasksPasswordAndApop) {
    PeerMailbox box("cli-trace");
    box.Put({NumberedMessage(1), NumberedMessage(2)});
    const std::string base = Tool() + " pop3 -v --server " + box.Server() + " --user " + box.user() + " ";
    std::string output;
    EXPECT_EQ(0, RunCommand("PELKO_POP3_PASSWORD='" + box.password() + "' " + base + "LIST 2>&1", &output)) << output;
    EXPECT_TRUE(Has(output, "> PASS ****\n")) << output;
    EXPECT_TRUE(Has(output, "> TOP 1 1\n< +OK\n< [")) << output;
    EXPECT_TRUE(Has(output, " lines of message text]\n< .\n")) << output;
    EXPECT_FALSE(Has(output, "< Subject:")) << output;
    EXPECT_TRUE(Has(output, "Message 2")) << "the listing itself is printed\n" << output;
    ExpectNoSecret(output, box.user(), box.password());

    std::string apop;
    EXPECT_EQ(0, RunCommand(base + "--password 'A " + box.password() + "' STAT 2>&1", &apop)) << apop;
    EXPECT_TRUE(Has(apop, "> APOP " + box.user() + " ****\n")) << apop;
    EXPECT_FALSE(Has(apop, "> PASS")) << apop;
}

// pelko imap against Dovecot's imapd, as the account that no other test
// program uses: a listing, a save into a folder, DELE's count on standard
// output, and a refused log-in on standard error with status 1.
TEST(ToolPeersCli, ImapListsSavesAndDeletes) {
    const std::string user = "erin", mailbox = "cli-" + std::to_string(getpid());
    ASSERT_FALSE(Peer("PEERS_DIR").empty());  // the put script writes below it
    const std::string files = MakeTempFolder("cli-imap-put");
    std::string put = std::string(PELKO_SOURCE_DIR) + "/tests/peers/imap-put.sh '" + Peer("PEERS_DIR") + "' " + user +
                      " " + mailbox;
    for (int n = 1; n <= 2; ++n) {
        WriteFileBytes(files + "/m" + std::to_string(n), "From: a@example.org\r\nSubject: Listed " + std::to_string(n) +
                                                              "\r\n\r\nbody " + std::to_string(n) + "\r\n");
        put += " '" + files + "/m" + std::to_string(n) + "'";
    }
    ASSERT_EQ(0, RunCommand(put));
    const std::string base = Tool() + " imap --server 127.0.0.1:" + Peer("IMAP_PORT") + ":10 --user " + user + " ";
    const std::string password = "PELKO_IMAP_PASSWORD='" + Peer("IMAP_PASS") + "' ";
    std::string output;
    EXPECT_EQ(0, RunCommand(password + base + "HEADERS " + mailbox + " 2>&1", &output)) << output;
    EXPECT_TRUE(Has(output, "1\tSubject: Listed 1\t") && Has(output, "2\tSubject: Listed 2\t")) << output;

    const std::string saved = MakeTempFolder("cli-imap-save");
    EXPECT_EQ(0, RunCommand(password + base + "SAVE " + mailbox + " 2 '" + saved + "' 2>/dev/null", &output));
    ASSERT_EQ(0, output.compare(0, saved.size(), saved)) << output;
    EXPECT_TRUE(Has(ReadFileBytes(output.substr(0, output.find('\n'))), "body 2")) << output;

    std::string errors;
    EXPECT_EQ(0, RunCommand(password + base + "DELE " + mailbox + " 1:* 2>/dev/null", &output));
    EXPECT_TRUE(Has(output, "message(s) deleted")) << output;
    EXPECT_EQ(1, RunCommand(base + "--password wrong LIST 2>&1 >/dev/null", &errors));
    EXPECT_EQ(0, errors.compare(0, 12, "pelko imap: ")) << errors;
}

// Runs pelko ftp against vsftpd with the password in the environment.
int RunFtp(const std::string& arguments, std::string* output) {
    return RunCommand("PELKO_FTP_PASSWORD='" + Peer("FTP_PASS") + "' " + Tool() + " ftp --server 127.0.0.1:" +
                          Peer("FTP_PORT") + " --user " + Peer("FTP_USER") + " --timeout 5 " + arguments + " 2>&1",
                      output);
}

TEST(ToolPeersCli, FtpListsAFolderAndTracesTheDialogue) {
    std::string dir = MakeTempFolder("ftp-cli-ls");
    WriteFileBytes(dir + "/f.txt", "listed\n");
    const std::string folder = "ls-" + std::to_string(getpid());
    std::string output;
    // Passive and active listings of a folder, of the current folder, and
    // the folder's files gone again at the end.
    int status = RunFtp("-v cmd 'MKD " + folder + "' put " + dir + "/f.txt " + folder + "/first.txt put " + dir +
                            "/f.txt '" + folder + "/second name.txt' ls " + folder + " pasv ls ls " + folder +
                            " cmd 'DELE " + folder + "/first.txt' cmd 'DELE " + folder + "/second name.txt' cmd 'RMD " +
                            folder + "'",
                        &output);
    EXPECT_EQ(0, status) << output;
    // Each listing line ends in LF alone, and names with blanks stay whole.
    size_t first = output.find(" first.txt\n"), second = output.find(" second name.txt\n");
    EXPECT_NE(std::string::npos, first) << output;
    EXPECT_NE(std::string::npos, second) << output;
    EXPECT_NE(std::string::npos, output.find(" first.txt\n", second)) << "listed again in passive mode\n" << output;
    EXPECT_NE(std::string::npos, output.find(" " + folder + "\n")) << "the current folder lists it\n" << output;
    EXPECT_FALSE(Has(output, "\r")) << output;
    EXPECT_TRUE(Has(output, "> LIST " + folder + "\n< 150 ")) << output;
    EXPECT_TRUE(Has(output, "> PASS ****\n")) << output;
    ExpectNoSecret(output, Peer("FTP_USER"), Peer("FTP_PASS"));
}

}  // namespace
