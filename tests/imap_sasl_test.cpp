// AUTHENTICATE against a scripted server: the initial response on the
// command line with SASL-IR and after the first "+" without it, LOGIN's
// challenges, an OAuth 2.0 refusal with its error challenge, a mechanism
// the server does not offer, and one the user field names wrongly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap_call.h"
#include "support/scripted_peer.h"

namespace pelko::test {
namespace {

// Plays both ends of a login: a ScriptedPeer sends the greeting and waits for the client's lines,
// while Status runs one real STATUS INBOX call against it. Login scripts end with this shared
// tail, whose tags start at A0002, so a login may use up A0001 only. That works because the tagged
// OK of the login lists the capabilities and the client need not ask for them. Join comes before
// Failure is read, as the script must have finished by then.
const Script kStatus = {Expect("A0002 STATUS \"INBOX\""), Send("* STATUS INBOX (MESSAGES 1)\r\nA0002 OK\r\n"),
                        Expect("A0003 LOGOUT"), Send("A0003 OK\r\n")};

ImapCall Status(const ScriptedPeer& peer, const std::string& user, const std::string& secret = "secret") {
    return CallImap(LoopbackServer(peer.port()), user, secret, "STATUS INBOX");
}

TEST(ImapAuthenticate, InitialResponseWithAndWithoutSaslIr) {
    // PLAIN's response: authzid, authcid and password ("bob", "bob", "secret").
    ScriptedPeer withIr(Script{Send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n"),
                               Expect("A0001 AUTHENTICATE PLAIN Ym9iAGJvYgBzZWNyZXQ="),
                               Send("A0001 OK [CAPABILITY IMAP4rev1] in\r\n")} +
                            kStatus,
                        4000);
    ImapCall call = Status(withIr, "bob\tplain");
    withIr.Join();
    EXPECT_EQ(withIr.Failure(), "");
    EXPECT_EQ(call.result, 1) << call.error;

    // Without SASL-IR the command line holds the mechanism alone, and each answer waits for a "+":
    // first the name, then the password.
    ScriptedPeer without(Script{Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=LOGIN] ready\r\n"),
                                Expect("A0001 AUTHENTICATE LOGIN"), Send("+ VXNlcm5hbWU6\r\n"), Expect("Ym9i"),
                                Send("+ UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0"),
                                Send("A0001 OK [CAPABILITY IMAP4rev1] in\r\n")} +
                             kStatus,
                         4000);
    // The user field decides, in either case of letters: LOGIN is taken although the server lists
    // PLAIN first.
    call = Status(without, "bob\tLOGIN");
    without.Join();
    EXPECT_EQ(without.Failure(), "");
    EXPECT_EQ(call.result, 1) << call.error;
}

TEST(ImapAuthenticate, OAuthRefusalCarriesItsStatus) {
    // After a refusal the server sends its reason as one more challenge. The client has to answer
    // with an empty line, or the tagged NO would not come.
    ScriptedPeer peer({Send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\r\n"),
                       Expect("A0001 AUTHENTICATE XOAUTH2 dXNlcj1ib2IBYXV0aD1CZWFyZXIgdG9rAQE="),
                       Send("+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NoZW1lcyI6ImJlYXJlciJ9\r\n"), Expect(""),
                       Send("A0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), ReadAll(1000)},
                      4000);
    ImapCall call = Status(peer, "bob\txoauth2", "tok");
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(call.result, 0);
    // The server's own text comes first, then the status taken from the challenge.
    EXPECT_EQ(call.error, "IMAP AUTHENTICATE XOAUTH2 error Authentication failed. (invalid_token)");
}

TEST(ImapAuthenticate, RefusedBeforeSendingWhatCannotBeUsed) {
    ScriptedPeer peer({Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n"), ReadAll(1500)}, 4000);
    ImapCall call = Status(peer, "bob\toauthbearer", "tok");
    peer.Join();
    EXPECT_EQ(call.error, "IMAP AUTHENTICATE OAUTHBEARER not offered by the server");
    // The error alone would not show whether the token had already gone out; the bytes received
    // do.
    EXPECT_EQ(peer.Received().find("AUTHENTICATE"), std::string::npos);
    // No peer is started for this call: a mechanism unknown to the client is reported as such, not
    // as a failed connection.
    EXPECT_EQ(CallImap("127.0.0.1:1", "bob\tgssapi", "x", "LIST").error, "IMAP AUTHENTICATE type invalid");
}

}  // namespace
}  // namespace pelko::test
