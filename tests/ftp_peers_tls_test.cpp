// FTP over TLS against the real vsftpd: explicit (AUTH TLS) and implicit TLS,
// logins and data connections protected (PROT P, each data connection
// resuming the control connection's session, as vsftpd demands), RETR and
// STOR in passive and active mode byte-identical.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "pelko.h"
#include "support/event_window_class.h"
#include "support/peers.h"

namespace {

using namespace pelko::test;

const bool kClassRegistered = (RegisterEventWindowClass(), true);

class FtpTls : public ::testing::Test {
protected:
    void SetUp() override { setenv("PELKO_CA_FILE", Peer("TLS_CA_FILE").c_str(), 1); }
    void TearDown() override { unsetenv("PELKO_CA_FILE"); }
};

std::string RandomBytes(size_t n) {
    std::mt19937 random(17);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

TEST_F(FtpTls, RetrieveAndStoreInBothModesOverExplicitAndImplicitTls) {
    const std::string bytes = RandomBytes(3 * 1024 * 1024 + 17);
    const std::string dir = MakeTempFolder("ftp-tls");
    const std::string local = dir + "/up.bin";
    WriteFileBytes(local, bytes);
    const struct {
        const char* port;
        int implicitTls;
        const char* host;
    } servers[] = {
#ifdef _WIN32
        // Wine's TLS provider never resumes a session, and these servers
        // demand it on every data connection: under Wine the same servers
        // without that demand stand in.  (On Windows the provider resumes
        // the control connection's session, as on Linux.)
        {"FTP_STARTTLS_NOREUSE_PORT", 0, "localhost"}, {"FTP_TLS_NOREUSE_PORT", 1, "127.0.0.1"}};
#else
        {"FTP_STARTTLS_PORT", 0, "localhost"}, {"FTP_TLS_PORT", 1, "127.0.0.1"}};
#endif
    for (const auto& server : servers) {
        PSocket s;
        const std::string logPath = dir + "/" + server.port + ".log";
        ASSERT_EQ(s.OpenLog(logPath.c_str(), 0), 0);
        ASSERT_EQ(s.Connect(server.host, PeerPort(server.port), 5), 0);
        ASSERT_EQ(s.FtpSecure(server.implicitTls), 0) << server.port << ": " << s.GetResp();
        ASSERT_EQ(s.FtpConnect(Peer("FTP_USER").c_str(), Peer("FTP_PASS").c_str()), 0) << s.GetResp();
        for (int passive : {1, 0}) {
            if (passive) ASSERT_EQ(s.FtpCommand("PASV"), 2);
            else s.passive = 0;
            const std::string name = std::string("tls-") + server.port + "-" + std::to_string(passive) + "-" +
                                     std::to_string(getpid());
            EXPECT_EQ(s.SendFile(("STOR " + name).c_str(), local.c_str(), 'I'), 2) << s.GetResp();
            EXPECT_EQ(ReadFileBytes(Peer("FTP_ROOT") + "/" + name), bytes) << name;
            const std::string back = dir + "/" + name;
            EXPECT_EQ(s.RetrieveFile(("RETR " + name).c_str(), back.c_str(), 'I'), 2) << s.GetResp();
            EXPECT_EQ(ReadFileBytes(back), bytes) << name;
        }
        // A reconnection secures the new session the same way before the
        // log-in (the server takes no login in the clear).
        ASSERT_EQ(s.ReConnect(), 0) << s.GetResp();
        ASSERT_EQ(s.FtpCommand("PASV"), 2);
        const std::string again = dir + "/again.bin";
        EXPECT_EQ(s.RetrieveFile(("RETR tls-" + std::string(server.port) + "-1-" + std::to_string(getpid())).c_str(),
                                 again.c_str(), 'I'),
                  2)
            << s.GetResp();
        EXPECT_EQ(ReadFileBytes(again).size(), bytes.size());
        s.FtpClose();
        const std::string log = ReadFileBytes(logPath);
        for (const char* line : {"PBSZ 0\r\n", "PROT P\r\n", "200 PROT now Private."})
            EXPECT_NE(log.find(line), std::string::npos) << server.port << " " << line;
        EXPECT_EQ(log.find("AUTH TLS") != std::string::npos, server.implicitTls == 0) << log;
        EXPECT_NE(log.find("reconnect"), std::string::npos);
    }
}

TEST_F(FtpTls, RefusalsLeaveTheLoginUnsent) {
    // A server without TLS refuses AUTH TLS: nothing follows it.
    const std::string dir = MakeTempFolder("ftp-tls-refused");
    {
        PSocket s;
        ASSERT_EQ(s.OpenLog((dir + "/plain.log").c_str(), 0), 0);
        ASSERT_EQ(s.Connect("127.0.0.1", PeerPort("FTP_PORT"), 5), 0);
        EXPECT_EQ(s.FtpSecure(0), 1);
        EXPECT_EQ(s.IsConnected(), 0);
        s.CloseLog();
        const std::string log = ReadFileBytes(dir + "/plain.log");
        EXPECT_NE(log.find("  AUTH TLS\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("PBSZ"), std::string::npos) << log;
    }
    // A CA that did not issue the server's certificate: the handshake is
    // refused with the reason, and the connection is closed.
    setenv("PELKO_CA_FILE", (Peer("PEERS_DIR") + "/tls/other-ca.pem").c_str(), 1);
    for (int implicitTls : {0, 1}) {
        PSocket s;
        ASSERT_EQ(s.Connect("localhost", PeerPort(implicitTls ? "FTP_TLS_PORT" : "FTP_STARTTLS_PORT"), 5), 0);
        EXPECT_EQ(s.FtpSecure(implicitTls), -4);
        EXPECT_STREQ(s.GetResp(), "TLS certificate from an unknown issuer");
        EXPECT_EQ(s.IsConnected(), 0);
        EXPECT_EQ(s.WriteString("USER x\r\n", 8), -1);
    }
}

}  // namespace
