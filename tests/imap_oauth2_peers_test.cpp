// IMAP logins with OAuth 2.0 tokens against the Dovecot of tests/peers/oauth2/
// (the same passdbs as its POP3, a token introspection endpoint behind
// them): XOAUTH2 and OAUTHBEARER with a valid and an expired token, PLAIN
// with the password, a server that offers XOAUTH2 only, and the trace,
// which never shows a token.
#include <gtest/gtest.h>

#include <string>

#include "imap_call.h"
#include "net/dialogue_trace.h"
#include "support/peers.h"

namespace pelko::test {
namespace {

std::string Server(const std::string& portName) { return "127.0.0.1:" + Peer(portName) + ":20"; }

ImapCall Status(const std::string& port, const std::string& mechanism, const std::string& secret) {
    return CallImap(Server(port), Peer("OAUTH_USER") + "\t" + mechanism, secret, "STATUS INBOX");
}

TEST(ImapOAuth2Peers, BearerTokensLogInAndRefusalsSayWhy) {
    for (const char* mechanism : {"xoauth2", "oauthbearer"}) {
        SCOPED_TRACE(mechanism);
        std::string trace;
        net::SetDialogueHook(
            [](void* context, int, const char* text, int length) {
                static_cast<std::string*>(context)->append(text, static_cast<size_t>(length)).push_back('\n');
            },
            &trace);
        ImapCall ok = Status("IMAP_PORT", mechanism, Peer("OAUTH_TOKEN"));
        net::SetDialogueHook(nullptr, nullptr);
        EXPECT_EQ(ok.result, 1) << ok.error;
        EXPECT_EQ(trace.find(Peer("OAUTH_TOKEN")), std::string::npos) << trace;
        ImapCall expired = Status("IMAP_PORT", mechanism, Peer("OAUTH_TOKEN_EXPIRED"));
        EXPECT_EQ(expired.result, 0);
        EXPECT_EQ(expired.error.rfind("IMAP AUTHENTICATE ", 0), 0u) << expired.error;
    }
    ImapCall password = Status("IMAP_PORT", "plain", Peer("OAUTH_OTHER_PASS"));
    EXPECT_EQ(password.result, 0) << "alice's name with bob's password";
    ImapCall bob = CallImap(Server("IMAP_PORT"), Peer("OAUTH_OTHER_USER") + "\tplain", Peer("OAUTH_OTHER_PASS"),
                            "STATUS INBOX");
    EXPECT_EQ(bob.result, 1) << bob.error;
}

TEST(ImapOAuth2Peers, AMechanismTheServerLacksIsNotTried) {
    ImapCall call = Status("IMAP_XOAUTH2_PORT", "oauthbearer", Peer("OAUTH_TOKEN"));
    EXPECT_EQ(call.error, "IMAP AUTHENTICATE OAUTHBEARER not offered by the server");
    EXPECT_EQ(Status("IMAP_XOAUTH2_PORT", "xoauth2", Peer("OAUTH_TOKEN")).result, 1);
}

}  // namespace
}  // namespace pelko::test
