// PSocket against the real loopback servers: greetings, multi-line replies,
// a large message written through the buffered path, and the servers'
// close after QUIT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelko.h"
#include "support/event_window_class.h"
#include "support/peers.h"

using namespace pelko::test;

namespace {

// Drives PSocket through complete dialogues with servers whose ports PeerPort looks up by key. In
// the SMTP test, Command writes one request and gathers its whole reply. The POP3 and FTP test
// calls ReadString and WriteString itself. Each reply must be read before the next request, or the
// following check would see the wrong answer. A dialogue ends with QUIT, its reply, and a read
// that gives -3.
class ServersTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterEventWindowClass(); }

    // Sends a command line and reads one reply (several lines when the
    // server continues them with '-' after the code).
    std::vector<std::string> Command(PSocket& s, const std::string& line) {
        // An empty line writes nothing, which lets the same helper read the greeting.
        if (!line.empty()) {
            EXPECT_EQ(s.WriteString(line.data(), static_cast<int>(line.size())), 0) << line;
        }
        std::vector<std::string> reply;
        char buf[4096];
        for (int i = 0; i < 100; ++i) {
            int r = s.ReadString(buf, 4095);
            EXPECT_EQ(r, 0) << "after " << line;
            if (r != 0) break;
            reply.push_back(buf);
            // The size test comes first so that index 3 exists. "250-" reads on, "250 " ends the
            // reply.
            if (reply.back().size() < 4 || reply.back()[3] != '-') break;
        }
        return reply;
    }
};

TEST_F(ServersTest, SmtpDialogueWithALargeMessage) {
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", PeerPort("SMTP_PORT"), 2), 0);
    std::vector<std::string> greeting = Command(s, "");
    ASSERT_EQ(greeting.size(), 1u);
    EXPECT_EQ(greeting[0].substr(0, 4), "220 ");
    std::vector<std::string> ehlo = Command(s, "EHLO client.test\r\n");
    ASSERT_GE(ehlo.size(), 3u);
    EXPECT_EQ(ehlo.front().substr(0, 4), "250-");
    EXPECT_EQ(ehlo.back().substr(0, 4), "250 ");
    EXPECT_EQ(Command(s, "MAIL FROM:<a@client.test>\r\n")[0].substr(0, 3), "250");
    EXPECT_EQ(Command(s, "RCPT TO:<b@smtp.test>\r\n")[0].substr(0, 3), "250");
    EXPECT_EQ(Command(s, "DATA\r\n")[0].substr(0, 3), "354");
    // About 8 MB of body in one write: more than the stack takes at once.
    std::string body = "Subject: large\r\n\r\n";
    // 998 letters plus CRLF add 1000 bytes a turn. From the 18 header bytes, 8389 turns reach
    // 8389018, just past 8388608.
    std::string line(998, 'L');
    while (body.size() < (8u << 20)) body += line + "\r\n";
    // The body already ends in CRLF, so this dot stands alone on its line and ends DATA.
    body += ".\r\n";
    std::vector<std::string> done = Command(s, body);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].substr(0, 3), "250") << done[0];
    EXPECT_EQ(Command(s, "QUIT\r\n")[0].substr(0, 3), "221");
    char buf[100];
    EXPECT_EQ(s.ReadString(buf, 99), -3);
}

TEST_F(ServersTest, Pop3AndFtpGreetAndCloseAfterQuit) {
    struct Server {
        const char* port;
        const char* ok;
        const char* quit;
    };
    for (const Server& server : {Server{"POP3_PORT", "+OK", "QUIT\r\n"}, Server{"FTP_PORT", "220", "QUIT\r\n"}}) {
        SCOPED_TRACE(server.port);
        PSocket s;
        ASSERT_EQ(s.Connect("localhost", PeerPort(server.port), 2), 0);
        char buf[4096];
        ASSERT_EQ(s.ReadString(buf, 4095), 0);
        EXPECT_EQ(std::string(buf).substr(0, std::string(server.ok).size()), server.ok) << buf;
        char name[256];
        // 9 is the length of "localhost".
        EXPECT_EQ(s.GetMyDomainName(name, 255), 9);
        EXPECT_STREQ(name, "localhost");
        // Both quit strings are 6 bytes long, CRLF included.
        ASSERT_EQ(s.WriteString(server.quit, 6), 0);
        ASSERT_EQ(s.ReadString(buf, 4095), 0);
        EXPECT_TRUE(buf[0] == '+' || buf[0] == '2') << buf;
        EXPECT_EQ(s.ReadString(buf, 4095), -3);
    }
}

}  // namespace
