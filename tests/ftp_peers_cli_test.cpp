// pelko ftp against the real vsftpd: a session of actions, exit statuses,
// the log with the password masked, refused command lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/peers.h"

namespace {

using namespace pelko::test;

// Runs the built pelko binary through the shell against a real FTP server and judges it by exit
// status, printed output, log file and transferred bytes. RunFtp puts the login in front of each
// test's actions, so a test supplies only what follows the options. Server address, port and
// account come from Peer, so that peer must be up before these tests run.
std::string Tool() { return std::string(PELKO_BINARY_DIR) + "/pelko"; }

// Runs pelko ftp with the peer's server and user and the password in the
// environment; returns the exit status, stdout in `output`.
int RunFtp(const std::string& arguments, std::string* output) {
    // The arguments are pasted in unquoted so that the shell splits them into words; a caller must
    // quote a value that is to stay one word, as in cmd 'SIZE x'. The closing 2>&1 puts error
    // messages into the same output the tests search.
    std::string command = "PELKO_FTP_PASSWORD='" + Peer("FTP_PASS") + "' '" + Tool() +
                          "' ftp --server 127.0.0.1:" + Peer("FTP_PORT") + " --user " +
                          Peer("FTP_USER") + " --timeout 2 " + arguments + " 2>&1";
    return RunCommand(command, output);
}

TEST(FtpPeersCli, SessionOfActions) {
    std::string dir = MakeTempFolder("ftp-cli");
    // The process id keeps test processes running at the same time from sharing a file on the
    // server.
    std::string remote = "cli-" + std::to_string(getpid()) + ".bin";
    std::string bytes = "binary\r\n\0data\n" + std::string(70000, 'q');
    WriteFileBytes(dir + "/up.bin", bytes);
    std::string output;
    // The order matters: put runs before pasv and get after it, and DELE comes last because get
    // and SIZE still need the remote file.
    int status = RunFtp("--log " + dir + "/ftp.log put " + dir + "/up.bin " + remote + " pasv get " +
                            remote + " " + dir + "/down.bin cmd 'SIZE " + remote + "' cmd 'DELE " +
                            remote + "'",
                        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(ReadFileBytes(dir + "/down.bin"), bytes);
    EXPECT_NE(output.find("230 Login successful.\n"), std::string::npos) << output;
    EXPECT_NE(output.find("213 " + std::to_string(bytes.size()) + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("250 Delete operation successful.\n"), std::string::npos) << output;
    std::string log = ReadFileBytes(dir + "/ftp.log");
    EXPECT_NE(log.find("  PASS xxxxx\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(Peer("FTP_PASS")), std::string::npos) << log;
    // No action asks for QUIT, so this line shows that the tool ends the session itself.
    EXPECT_NE(log.find("  QUIT\r\n"), std::string::npos) << log;
}

// Local files with Japanese names: sent from and fetched into, and the log
// written, under the names given on the command line.
TEST(FtpPeersCli, JapaneseLocalNames) {
    std::string dir = MakeTempFolder("ftp-cli-ja");
    std::string remote = "cli-ja-" + std::to_string(getpid()) + ".bin";
    // UTF-8 bytes, three per character. A hex escape runs on through any following hex digit; here
    // the dot ends it.
    const std::string sent = dir + "/\xe9\x80\x81\xe4\xbf\xa1.bin";      // 送信.bin
    const std::string fetched = dir + "/\xe5\x8f\x97\xe4\xbf\xa1.bin";   // 受信.bin
    const std::string log = dir + "/\xe8\xa8\x98\xe9\x8c\xb2.log";       // 記録.log
    WriteFileBytes(sent, "japanese names");
    std::string output;
    EXPECT_EQ(RunFtp("--log '" + log + "' put '" + sent + "' " + remote + " pasv get " + remote + " '" +
                         fetched + "' cmd 'DELE " + remote + "'",
                     &output),
              0)
        << output;
    EXPECT_EQ(ReadFileBytes(fetched), "japanese names");
    EXPECT_NE(ReadFileBytes(log).find("  QUIT\r\n"), std::string::npos);
}

TEST(FtpPeersCli, FailuresAndTheirStatus) {
    // Status 1 stands for a failed action, 2 for a bad command line. The shell's printf turns \r\n
    // into a real line break inside one cmd argument, and the NOOP after the failed SIZE checks
    // that a later action doesn't bring the status back to 0.
    struct Case {
        std::string arguments;
        int status;
        const char* shown;
    } cases[] = {
        {"get no-such-file /dev/null", 1, "550 Failed to open file."},
        {"put /no-such-folder/file remote-never-made", 1, "cannot read /no-such-folder/file"},
        {"cmd \"$(printf 'NOOP\\r\\nDELE x')\"", 1, "Command not sent: it holds a CR or LF"},
        {"cmd 'SIZE nothing' cmd NOOP", 1, "550 Could not get file size."},
        {"type X", 2, "type is A, I or L"},
        {"get only-one-name", 2, "get needs two names"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunFtp(c.arguments, &output), c.status) << c.arguments << "\n" << output;
        EXPECT_NE(output.find(c.shown), std::string::npos) << c.arguments << "\n" << output;
    }
    std::string output;
    // Built by hand because RunFtp always passes the right password. With no actions given, status
    // 3 can only come from the login.
    std::string command = "PELKO_FTP_PASSWORD=wrong '" + Tool() + "' ftp --server 127.0.0.1:" +
                          Peer("FTP_PORT") + " --user " + Peer("FTP_USER") + " --timeout 5 2>&1";
    EXPECT_EQ(RunCommand(command, &output), 3) << output;
    EXPECT_NE(output.find("530 Login incorrect."), std::string::npos) << output;
}

}  // namespace
