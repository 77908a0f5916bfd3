// POP3 over TLS against the real Dovecot (STLS and implicit TLS, the test
// CA's certificate): saved messages are byte-identical to those of a plain
// session, and a server that does not take STLS gets no login.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pop3_peer_mailbox.h"

namespace pelko::test {
namespace {

class Pop3Tls : public ::testing::Test {
protected:
    void SetUp() override { setenv("PELKO_CA_FILE", Peer("TLS_CA_FILE").c_str(), 1); }
    void TearDown() override { unsetenv("PELKO_CA_FILE"); }
};

TEST_F(Pop3Tls, SaveAllOverStlsAndImplicitTlsIsByteIdentical) {
    PeerMailbox box("tls");
    std::vector<std::string> messages;
    for (int i = 1; i <= 3; ++i) messages.push_back(NumberedMessage(i));
    messages.push_back(NumberedMessage(4, 300 * 1000));  // many records, split across receives
    box.Put(messages);
    const std::string servers[] = {
        "localhost:" + Peer("POP3_STARTTLS_PORT") + ":5:starttls",
        "127.0.0.1\t" + Peer("POP3_STARTTLS_PORT") + "\t5\tSTARTTLS",
        "localhost:" + Peer("POP3_TLS_PORT") + ":5:tls",
        "127.0.0.1:" + Peer("POP3_TLS_PORT") + ":Tls",
    };
    for (const std::string& server : servers) {
        std::string folder = MakeTempFolder("pop3-tls");
        Pop3Call call = CallPop3(server, box.user(), box.password(), "SAVEALL", folder.c_str());
        EXPECT_EQ(call.error, "") << server;
        ASSERT_EQ(call.result, 4) << server;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ReadFileBytes(call.strings[i]), SavedForm(messages[i])) << server << " message " << i + 1;
    }
    // APOP's time stamp comes from the greeting read before STLS.
    Pop3Call stat = CallPop3("localhost:" + Peer("POP3_STARTTLS_PORT") + ":5:starttls", box.user(),
                             "A " + box.password(), "STAT", nullptr);
    EXPECT_EQ(stat.error, "");
    ASSERT_EQ(stat.result, 1);
    EXPECT_EQ(stat.strings[0].compare(0, 2, "4 "), 0) << stat.strings[0];
    std::string log = ReadFileBytes(Peer("PEERS_DIR") + "/log/dovecot-tls.log");
    EXPECT_NE(log.find("user=<" + box.user() + ">, method=APOP"), std::string::npos);
}

TEST_F(Pop3Tls, RefusalsGetNoLogin) {
    PeerMailbox box("tls-refused");
    // The plain server has no STLS.
    Pop3Call plain = box.Call("STAT", nullptr, box.password());
    EXPECT_EQ(plain.error, "");
    Pop3Call refused = CallPop3("127.0.0.1:" + Peer("POP3_PORT") + ":5:starttls", box.user(), box.password(),
                                "STAT", nullptr);
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.error.compare(0, 18, "STLS refused: -ERR"), 0) << refused.error;
    // The server's certificate from a CA that is not trusted here.
    setenv("PELKO_CA_FILE", (Peer("PEERS_DIR") + "/tls/other-ca.pem").c_str(), 1);
    Pop3Call untrusted = CallPop3("localhost:" + Peer("POP3_TLS_PORT") + ":5:tls", box.user(), box.password(),
                                  "STAT", nullptr);
    EXPECT_EQ(untrusted.result, 0);
    EXPECT_EQ(untrusted.error, "Cant connect Server TLS certificate from an unknown issuer");
}

}  // namespace
}  // namespace pelko::test
