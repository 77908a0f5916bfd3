// Every protocol over IPv6 against the real servers of tests/peers, which
// also listen on [::1] with their usual ports: a mail sent to Postfix, POP3
// SAVE from Dovecot, FTP stores and retrievals in both modes with vsftpd
// (EPSV and EPRT), a name that has both ::1 and 127.0.0.1 (played by the
// resolver seam), and the pelko tool's bracket forms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "pelko.h"
#include "platform/event_loop.h"
#include "pop3_peer_mailbox.h"
#include "support/event_window_class.h"
#include "support/peers.h"

namespace pelko::test {
namespace {

namespace plat = pelko::platform;

class Ipv6PeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterEventWindowClass();
        if (Peer("IPV6_HOST") != "::1") GTEST_SKIP() << "the test servers have no IPv6 loopback ::1 on this machine";
    }
    void TearDown() override { plat::SetAddressResolver(nullptr); }
};

std::string Unique(const std::string& tag) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return tag + "-" + std::to_string(getpid()) + "-" + std::to_string(now % 1000000000) + "@smtp.test";
}

// The delivered file for `address`, read whole.
std::string Delivered(const std::string& address) {
    std::string out;
    EXPECT_EQ(RunCommand("python3 '" + std::string(PELKO_SOURCE_DIR) + "/tests/tools/smtp_delivered.py' find '" +
                             Peer("SMTP_MAILDIR") + "' '" + address + "' 1 10",
                         &out),
              0)
        << "no delivery for " << address;
    std::istringstream lines(out);
    std::string first;
    std::getline(lines, first);
    return first.empty() ? "" : ReadFileBytes(first);
}

// The first Received line that the server added, up to its line end.
std::string ReceivedLine(const std::string& mail) {
    size_t at = mail.find("Received: ");
    return at == std::string::npos ? "" : mail.substr(at, mail.find('\n', at) - at);
}

// The resolver's answer for every name: these loopback addresses in order.
std::vector<const char*> g_addresses;
int PlayedResolver(const char*, plat::AddressList* list) {
    for (const char* text : g_addresses) {
        plat::NetAddress a;
        if (!plat::ParseIpv6Address(text, &a)) a = plat::Ipv4Address(plat::ParseDottedAddress(text), 0);
        plat::AddToAddressList(*list, a);
    }
    return 0;
}

TEST_F(Ipv6PeersTest, MailGoesToPostfixOverIpv6) {
    const std::string port = Peer("SMTP_PORT");
    struct Case {
        std::string server;
        std::vector<const char*> resolved;  // for "dual.test"
        const char* client;                 // in the Received line
    } cases[] = {
        {"pelko.test/[::1]:" + port + ":5", {}, "from pelko.test ("},
        {"[::1]:" + port + ":5", {}, "[IPv6:::1]"},  // the HELO name of the IPv6 local end
        {"dual.test:" + port + ":5", {"::1", "127.0.0.1"}, "[IPv6:::1]"},
        {"dual.test:" + port + ":5", {"127.0.0.1", "::1"}, "[127.0.0.1]"},
    };
    plat::SetAddressResolver(PlayedResolver);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        g_addresses = c.resolved;
        const std::string to = Unique("six");
        char error[128] = "";
        ASSERT_EQ(PSendMail(c.server.c_str(), to.c_str(), "sender@example.org", "over six", "body over IPv6\r\n",
                            nullptr, error),
                  1)
            << error;
        const std::string mail = Delivered(to);
        const std::string received = ReceivedLine(mail);
        EXPECT_NE(received.find(c.client), std::string::npos) << received;
        EXPECT_NE(mail.find("body over IPv6"), std::string::npos);
    }
}

TEST_F(Ipv6PeersTest, Pop3SaveOverIpv6IsByteExact) {
    PeerMailbox box("six");
    const std::vector<std::string> messages = {NumberedMessage(1), NumberedMessage(2, 100 * 1000)};
    box.Put(messages);
    const std::string folder = MakeTempFolder("pop3-six");
    Pop3Call call = CallPop3("[::1]:" + Peer("POP3_PORT") + ":5", box.user(), box.password(), "SAVE 1-2",
                             folder.c_str());
    EXPECT_EQ(call.error, "");
    ASSERT_EQ(call.result, 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ReadFileBytes(call.strings[i]), SavedForm(messages[i])) << i;
}

std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes + "\r\nCR LF\nLF\rCR" + std::string(300 * 1000, 'x') + bytes;
}

TEST_F(Ipv6PeersTest, FtpStoresAndRetrievesInBothModesOverIpv6) {
    const std::string dir = MakeTempFolder("ftp-six");
    const std::string logPath = dir + "/ftp.log";
    PSocket ftp;
    ASSERT_EQ(ftp.OpenLog(logPath.c_str(), 0), 0);
    ASSERT_EQ(ftp.Connect("::1", PeerPort("FTP_PORT"), 5), 0);
    ASSERT_EQ(ftp.FtpConnect(Peer("FTP_USER").c_str(), Peer("FTP_PASS").c_str()), 0);
    WriteFileBytes(dir + "/up.bin", AllBytes());
    for (int passive : {0, 1}) {
        SCOPED_TRACE(passive ? "EPSV" : "EPRT");
        if (passive) {
            ASSERT_EQ(ftp.FtpCommand("PASV"), 2);
        }
        const std::string remote = "six-" + std::to_string(passive) + "-" + std::to_string(getpid());
        EXPECT_EQ(ftp.SendFile(("STOR " + remote).c_str(), (dir + "/up.bin").c_str(), 'I'), 2) << ftp.GetResp();
        EXPECT_EQ(ReadFileBytes(Peer("FTP_ROOT") + "/" + remote), AllBytes());
        const std::string down = dir + "/down-" + std::to_string(passive);
        EXPECT_EQ(ftp.RetrieveFile(("RETR " + remote).c_str(), down.c_str(), 'I'), 2) << ftp.GetResp();
        EXPECT_EQ(ReadFileBytes(down), AllBytes());
        EXPECT_EQ(ftp.FtpCommand(("DELE " + remote).c_str()), 2);
    }
    ftp.FtpClose();
    const std::string log = ReadFileBytes(logPath);
    EXPECT_NE(log.find("EPRT |2|::1|"), std::string::npos) << log;
    EXPECT_NE(log.find("EPSV"), std::string::npos);
    EXPECT_NE(log.find("229 "), std::string::npos);
    // PASV and PORT cannot carry IPv6 addresses: neither is ever sent.
    EXPECT_EQ(log.find("  PASV"), std::string::npos);
    EXPECT_EQ(log.find("  PORT"), std::string::npos);
}

// The check drives the Linux tool by its path and a POSIX shell; the Windows
// build's pelko.exe has its own test under Wine (tests/windows/tool_peers.sh).
#ifndef _WIN32
TEST_F(Ipv6PeersTest, ToolTakesBracketedAddresses) {
    const std::string dir = MakeTempFolder("tool-six");
    const std::string tool = "'" + std::string(PELKO_BINARY_DIR) + "/pelko'";
    WriteFileBytes(dir + "/up.bin", AllBytes());
    const std::string remote = "tool-six-" + std::to_string(getpid());
    const std::string ftp = "PELKO_FTP_PASSWORD='" + Peer("FTP_PASS") + "' " + tool + " ftp --no-progress --user " +
                            Peer("FTP_USER") + " --server ";
    std::string output;
    EXPECT_EQ(RunCommand(ftp + "'[::1]:" + Peer("FTP_PORT") + "' pasv put '" + dir + "/up.bin' " + remote +
                             " get " + remote + " '" + dir + "/down.bin' cmd 'DELE " + remote + "' 2>&1",
                         &output),
              0)
        << output;
    EXPECT_EQ(ReadFileBytes(dir + "/down.bin"), AllBytes());
    // A bare IPv6 address is a usage error, found before connecting.
    EXPECT_EQ(RunCommand(ftp + "'::1:" + Peer("FTP_PORT") + "' ls 2>&1", &output), 2);
    EXPECT_NE(output.find("needs brackets"), std::string::npos) << output;

    const std::string to = Unique("tool-six");
    EXPECT_EQ(RunCommand(tool + " send --server '[::1]:" + Peer("SMTP_PORT") + "' --to " + to +
                             " --from sender@example.org --subject six --body 'tool over IPv6' 2>&1",
                         &output),
              0)
        << output;
    EXPECT_NE(Delivered(to).find("tool over IPv6"), std::string::npos);
    EXPECT_EQ(RunCommand(tool + " send --server '::1:" + Peer("SMTP_PORT") + "' --to " + to +
                             " --from sender@example.org --body x 2>&1",
                         &output),
              1);
    EXPECT_NE(output.find("IPv6 address needs brackets"), std::string::npos) << output;
}
#endif  // !_WIN32

}  // namespace
}  // namespace pelko::test
