// The FTP control connection against the real vsftpd on 127.0.0.1: log-in
// (direct and staged), multi-line replies, commands, reconnecting, closing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pelko.h"
#include "support/event_window_class.h"
#include "support/peers.h"

namespace {

using namespace pelko::test;

// Linked without the module load code: register the event-window class.
const bool kClassRegistered = (RegisterEventWindowClass(), true);

// Each test builds its own fixture, which opens a log file before connecting so that the dialogue
// is recorded from its start. The tests then drive the socket and judge it three ways: by return
// values, by the reply code and other fields it keeps, and by the text of the log. A failed
// connect is reported but does not stop the constructor, so tests that need a session assert the
// log-in first.
struct Ftp {
    PSocket s;
    std::string logPath;
    Ftp() {
        logPath = MakeTempFolder("ftp-session") + "/ftp.log";
        EXPECT_EQ(s.OpenLog(logPath.c_str(), 0), 0);
        EXPECT_EQ(s.Connect("127.0.0.1", PeerPort("FTP_PORT"), 2), 0);
    }
    int LogIn() { return s.FtpConnect(Peer("FTP_USER").c_str(), Peer("FTP_PASS").c_str()); }
    std::string Log() { return ReadFileBytes(logPath); }
};

TEST(FtpPeersSession, LogInDirectAndStaged) {
    {
        Ftp ftp;
        EXPECT_EQ(ftp.LogIn(), 0);
        EXPECT_EQ(ftp.s.ftpReplyCode, 230);
        std::string log = ftp.Log();
        EXPECT_NE(log.find("  220 (vsFTPd"), std::string::npos) << log;
        EXPECT_NE(log.find("  PASS xxxxx\r\n"), std::string::npos) << log;
        // Searches the whole log, so the real password showing up on any line fails the test, not
        // just on the masked one.
        EXPECT_EQ(log.find(Peer("FTP_PASS")), std::string::npos) << log;
    }
    {
        // A command between the greeting and the log-in (vsftpd answers FEAT
        // before a log-in, with a multi-line reply).
        Ftp ftp;
        // The whole FEAT reply must be consumed before the log-in, or its leftover lines would be
        // taken for the answer to the next command.
        EXPECT_EQ(ftp.s.FtpConnect2(nullptr, nullptr, "FEAT", Peer("FTP_USER").c_str(),
                                    Peer("FTP_PASS").c_str()), 0);
        EXPECT_NE(ftp.Log().find("  FEAT\r\n"), std::string::npos);
    }
    {
        Ftp ftp;  // the server delays a failed log-in by about 2 s
        // Must outlast the server's delay, or the wait would end before the 530 arrives.
        ftp.s.timeoutMs = 5000;
        EXPECT_EQ(ftp.s.FtpConnect(Peer("FTP_USER").c_str(), "wrong-password"), 1);
        EXPECT_EQ(ftp.s.ftpReplyCode, 530);
    }
}

TEST(FtpPeersSession, MultiLineRepliesAndCommands) {
    Ftp ftp;
    ASSERT_EQ(ftp.LogIn(), 0);
    // The result is the first digit of the reply code: 257 gives 2, 550 gives 5.
    EXPECT_EQ(ftp.s.FtpCommand("FEAT"), 2);
    std::string feat = ftp.s.GetResp();
    EXPECT_EQ(feat.compare(0, 4, "211-"), 0) << feat;
    EXPECT_NE(feat.find("\r\n PASV\r\n"), std::string::npos) << feat;
    // A hyphen after the code opens a multi-line reply and a space marks its last line, so this
    // shows the reply was read to the end.
    EXPECT_EQ(feat.substr(feat.size() - 9), "211 End\r\n") << feat;
    EXPECT_EQ(ftp.s.FtpCommand("HELP"), 2);
    std::string help = ftp.s.GetResp();
    EXPECT_EQ(help.compare(0, 4, "214-"), 0) << help;
    EXPECT_EQ(help.substr(help.size() - 14), "214 Help OK.\r\n") << help;

    // The process id keeps parallel runs apart on the shared server.
    std::string dir = "session-dir-" + std::to_string(getpid());
    EXPECT_EQ(ftp.s.FtpCommand(("MKD " + dir).c_str()), 2);
    EXPECT_EQ(ftp.s.ftpReplyCode, 257);
    EXPECT_EQ(ftp.s.FtpCommand(("CWD " + dir).c_str()), 2);
    EXPECT_EQ(ftp.s.FtpCommand("PWD"), 2);
    EXPECT_STREQ(ftp.s.GetResp(), ("257 \"/" + dir + "\" is the current directory\r\n").c_str());
    // Written straight to the server's disk, not over FTP; the bare name below resolves through
    // the earlier CWD.
    WriteFileBytes(Peer("FTP_ROOT") + "/" + dir + "/five.txt", "12345");
    EXPECT_EQ(ftp.s.FtpCommand("SIZE five.txt"), 2);
    EXPECT_STREQ(ftp.s.GetResp(), "213 5\r\n");
    EXPECT_EQ(ftp.s.FtpCommand("DELE five.txt"), 2);
    EXPECT_EQ(ftp.s.FtpCommand("SIZE five.txt"), 5);
    EXPECT_EQ(ftp.s.ftpReplyCode, 550);
    // Step out first, as the RMD path is relative to the root; the folder is already empty, which
    // RMD needs.
    EXPECT_EQ(ftp.s.FtpCommand("CWD /"), 2);
    EXPECT_EQ(ftp.s.FtpCommand(("RMD " + dir).c_str()), 2);
}

TEST(FtpPeersSession, ReConnectLogsInAgain) {
    Ftp ftp;
    ASSERT_EQ(ftp.LogIn(), 0);
    // Switches to passive mode so that the reset checked after reconnecting is a real change.
    ftp.s.FtpCommand("PASV");
    ftp.s.FtpCommand("CWD /");
    EXPECT_EQ(ftp.s.ReConnect(), 0);
    EXPECT_EQ(ftp.s.passive, 0);
    EXPECT_EQ(ftp.s.transferType, 'A');
    EXPECT_STREQ(ftp.s.host, "127.0.0.1");
    EXPECT_STREQ(ftp.s.user, Peer("FTP_USER").c_str());
    EXPECT_EQ(ftp.s.FtpCommand("PWD"), 2);
    std::string log = ftp.Log();
    // The first greeting is already in the log, so the second is searched for only after this
    // marker.
    size_t reconnect = log.find("  reconnect\r\n");
    ASSERT_NE(reconnect, std::string::npos) << log;
    EXPECT_NE(log.find("  220 (vsFTPd", reconnect), std::string::npos) << log;
}

TEST(FtpPeersSession, CloseEndsTheSession) {
    Ftp ftp;
    ASSERT_EQ(ftp.LogIn(), 0);
    ftp.s.FtpClose();
    EXPECT_EQ(ftp.s.ftpLoggedIn, 0);
    EXPECT_EQ(ftp.s.GetSocket(), 0xffffffffu);
    std::string log = ftp.Log();
    EXPECT_NE(log.find("  QUIT\r\n"), std::string::npos) << log;
    // The goodbye is logged only if closing reads the answer to QUIT before dropping the socket.
    EXPECT_NE(log.find("  221 Goodbye."), std::string::npos) << log;
}

}  // namespace
