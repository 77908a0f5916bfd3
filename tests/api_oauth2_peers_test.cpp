// OAuth 2.0 logins against the real loopback servers of tests/peers/oauth2/
// (Postfix submission doing SASL through Dovecot, Dovecot POP3, both asking
// a token introspection endpoint): XOAUTH2 and OAUTHBEARER with valid,
// expired and other users' tokens, a token long enough that its response
// must follow an empty challenge, servers that do not offer a mechanism,
// and the dialogue trace, which never shows a token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelko.h"
#include "support/event_window_class.h"
#include "support/peers.h"

namespace {

// This program links the engine's parts without its load-time set-up.
const bool kWindowClass = (pelko::test::RegisterEventWindowClass(), true);

using pelko::test::Peer;
using pelko::test::RunCommand;

std::string Server(const std::string& portName) { return "127.0.0.1:" + Peer(portName) + ":20"; }

// The lines of the dialogue trace while `run` runs.
struct Trace {
    std::string text;
    static void Hook(void* context, int direction, const char* line, int length) {
        auto* self = static_cast<Trace*>(context);
        self->text += static_cast<char>(direction);
        self->text.append(line, static_cast<size_t>(length));
        self->text += '\n';
    }
};

// PSendMail from alice with `token` and `mechanism`; the error text ("" on
// success), the trace in `trace`.
std::string Send(const std::string& port, const std::string& mechanism, const std::string& token,
                 std::string* trace = nullptr) {
    Trace t;
    PSetDialogueHook(&Trace::Hook, &t);
    const std::string from = "alice@example.test\t" + Peer("OAUTH_USER") + ":" + token + "\t" + mechanism;
    char error[PELKO_ERROR_SIZE] = "";
    int r = PSendMail(Server(port).c_str(), "bob@example.test", from.c_str(), "token login",
                      "sent with a bearer token", nullptr, error);
    PSetDialogueHook(nullptr, nullptr);
    if (trace != nullptr) *trace = t.text;
    return r == 1 ? "" : std::string(error);
}

// PSendMail with alice's password (PLAIN) to three recipients; the error
// text ("" on success) and the trace.
std::string SendWithPassword(const std::string& port, const std::string& body, std::string* trace) {
    Trace t;
    PSetDialogueHook(&Trace::Hook, &t);
    const std::string from = "Alice <alice@example.test>\t" + Peer("SMTP_USER") + ":" + Peer("SMTP_PASS") + "\tplain";
    char error[PELKO_ERROR_SIZE] = "";
    int r = PSendMail(Server(port).c_str(), "a@example.test\tcc\tb@example.test\tbcc\tc@example.test",
                      from.c_str(), "pipelined", body.c_str(), nullptr, error);
    PSetDialogueHook(nullptr, nullptr);
    *trace = t.text;
    return r == 1 ? "" : std::string(error);
}

// PPOP3 STAT as `user` (with its mechanism) and `secret`: "N" messages or
// the error text.
std::string Stat(const std::string& port, const std::string& user, const std::string& secret,
                 std::string* trace = nullptr) {
    Trace t;
    PSetDialogueHook(&Trace::Hook, &t);
    intptr_t array[257] = {};
    char error[PELKO_ERROR_SIZE] = "";
    int n = PPOP3(Server(port).c_str(), user.c_str(), secret.c_str(), "STAT", nullptr, array, error);
    PSetDialogueHook(nullptr, nullptr);
    if (trace != nullptr) *trace = t.text;
    std::string out = n > 0 && array[1] != 0 ? "ok" : std::string(error);
    PFreeArray(array);
    return out;
}

// A token of `length` characters for alice, added to the endpoint's table
// (read again on every request).
std::string LongToken(size_t length) {
    std::string token = "tok-long-" + std::string(length - 9, 'x');
    std::string script = "import json,sys; p=sys.argv[1]; t=json.load(open(p)); "
                         "t[sys.argv[2]]={'active':True,'username':'alice','scope':'mail',"
                         "'exp':4102444800}; json.dump(t,open(p,'w'))";
    EXPECT_EQ(RunCommand("python3 -c \"" + script + "\" " + Peer("OAUTH_TOKENS_FILE") + " " + token), 0);
    return token;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(OAuth2Smtp, ValidTokensSendWithEitherMechanism) {
    struct Case {
        const char* port;
        const char* mechanism;
    } cases[] = {{"SMTP_PORT", "xoauth2"}, {"SMTP_PORT", "OAuthBearer"}, {"SMTP_XOAUTH2_PORT", "XOAUTH2"}};
    for (const Case& c : cases) {
        std::string trace;
        EXPECT_EQ(Send(c.port, c.mechanism, Peer("OAUTH_TOKEN"), &trace), "") << c.mechanism;
        EXPECT_EQ(trace.find(Peer("OAUTH_TOKEN")), std::string::npos);
        EXPECT_NE(trace.find(">AUTH "), std::string::npos) << trace;
    }
    std::string log;
    RunCommand("cat " + Peer("PEERS_DIR") + "/log/postfix.log", &log);
    EXPECT_NE(log.find("sasl_method=XOAUTH2, sasl_username=alice"), std::string::npos);
    EXPECT_NE(log.find("sasl_method=OAUTHBEARER, sasl_username=alice"), std::string::npos);
}

TEST(OAuth2Smtp, RefusalsCarryTheDecodedStatusAndNeverTheToken) {
    struct Case {
        const char* mechanism;
        std::string token;
        const char* status;
    } cases[] = {
        {"xoauth2", Peer("OAUTH_TOKEN_EXPIRED"), "(401)"},
        {"oauthbearer", Peer("OAUTH_TOKEN_EXPIRED"), "(invalid_token)"},
        {"oauthbearer", Peer("OAUTH_OTHER_TOKEN"), "(invalid_token)"},  // bob's token as alice
        {"xoauth2", Peer("OAUTH_TOKEN_UNKNOWN"), "(401)"},
    };
    for (const Case& c : cases) {
        std::string trace;
        std::string error = Send("SMTP_PORT", c.mechanism, c.token, &trace);
        const std::string name = std::string(c.mechanism) == "xoauth2" ? "XOAUTH2" : "OAUTHBEARER";
        EXPECT_EQ(error.rfind("AUTH " + name + " error 535 5.7.8 Error: authentication f", 0), 0u) << error;
        EXPECT_TRUE(EndsWith(error, c.status)) << error;
        EXPECT_LT(error.size(), static_cast<size_t>(PELKO_ERROR_SIZE));
        EXPECT_EQ(error.find(c.token), std::string::npos);
        EXPECT_EQ(trace.find(c.token), std::string::npos) << trace;
    }
}

TEST(OAuth2Smtp, LongTokenFollowsAnEmptyChallenge) {
    // Its AUTH line would pass Postfix's 2048-character limit.
    const std::string token = LongToken(1600);
    std::string trace;
    EXPECT_EQ(Send("SMTP_PORT", "xoauth2", token, &trace), "");
    EXPECT_NE(trace.find(">AUTH XOAUTH2\n<334"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(token), std::string::npos);
    EXPECT_EQ(Send("SMTP_PORT", "oauthbearer", token), "");
}

TEST(OAuth2Smtp, MechanismTheServerDoesNotOfferIsNotTried) {
    std::string trace;
    EXPECT_EQ(Send("SMTP_XOAUTH2_PORT", "oauthbearer", Peer("OAUTH_TOKEN"), &trace),
              "SMTP AUTH OAUTHBEARER not offered by the server");
    EXPECT_EQ(trace.find(">AUTH"), std::string::npos);
    EXPECT_EQ(trace.find(">MAIL"), std::string::npos);
    // An unknown word is refused before connecting.
    EXPECT_EQ(Send("SMTP_PORT", "bearer", Peer("OAUTH_TOKEN")), "SMTP AUTH type invalid");
}

TEST(OAuth2Smtp, PostfixTakesThePipelinedEnvelopeAndAnnouncesItsSize) {
    // All commands of the envelope leave before the first of their replies.
    std::string trace;
    ASSERT_EQ(SendWithPassword("SMTP_PORT", "small", &trace), "");
    const size_t mail = trace.find(">MAIL FROM: <alice@example.test>");
    ASSERT_NE(mail, std::string::npos) << trace;
    EXPECT_NE(trace.find(">RCPT TO: a@example.test\n>RCPT TO: b@example.test\n>RCPT TO: c@example.test\n>DATA\n"
                         "<250 2.1.0 Ok\n<250 2.1.5 Ok\n<250 2.1.5 Ok\n<250 2.1.5 Ok\n<354 ",
                         mail),
              std::string::npos)
        << trace;

    // The port with "SIZE 4096": a small mail names its size on MAIL FROM,
    // a large one is refused before MAIL.
    ASSERT_EQ(SendWithPassword("SMTP_XOAUTH2_PORT", "small", &trace), "");
    EXPECT_NE(trace.find("> SIZE="), std::string::npos) << trace;
    std::string error = SendWithPassword("SMTP_XOAUTH2_PORT", std::string(5000, 'x'), &trace);
    EXPECT_EQ(error.rfind("message too large for the server: ", 0), 0u) << error;
    EXPECT_TRUE(EndsWith(error, " bytes, limit 4096")) << error;
    EXPECT_EQ(trace.find(">MAIL"), std::string::npos) << trace;
}

TEST(OAuth2Pop3, TokensAndPasswordsThroughAuth) {
    const std::string user = Peer("OAUTH_USER");
    struct Case {
        const char* port;
        std::string user;
        std::string secret;
        std::string expected;
    } cases[] = {
        {"POP3_PORT", user + "\txoauth2", Peer("OAUTH_TOKEN"), "ok"},
        {"POP3_PORT", user + "\tOAUTHBEARER", Peer("OAUTH_TOKEN"), "ok"},
        {"POP3_XOAUTH2_PORT", user + "\txoauth2", Peer("OAUTH_TOKEN"), "ok"},
        {"POP3_PORT", user + "\tplain", Peer("POP3_PASS"), "ok"},
        {"POP3_PORT", user + "\tlogin", Peer("POP3_PASS"), "ok"},
        {"POP3_PORT", user + "\txoauth2", Peer("OAUTH_TOKEN_EXPIRED"),
         "AUTH XOAUTH2 error -ERR [AUTH] Authentication failed. (401)"},
        {"POP3_PORT", user + "\toauthbearer", Peer("OAUTH_OTHER_TOKEN"),
         "AUTH OAUTHBEARER error -ERR [AUTH] Authentication failed. (invalid_token)"},
        {"POP3_PORT", user + "\tplain", "wrong", "AUTH PLAIN error -ERR [AUTH] Authentication failed."},
        {"POP3_XOAUTH2_PORT", user + "\toauthbearer", Peer("OAUTH_TOKEN"),
         "POP3 AUTH OAUTHBEARER not offered by the server"},
        {"POP3_PORT", user + "\tdigest-md5", Peer("OAUTH_TOKEN"), "POP3 AUTH type invalid"},
    };
    for (const Case& c : cases) {
        std::string trace;
        EXPECT_EQ(Stat(c.port, c.user, c.secret, &trace), c.expected) << c.user;
        EXPECT_EQ(trace.find(c.secret), std::string::npos) << trace;
    }
    // A long token goes after the empty "+" challenge (an AUTH line stays
    // within 255 octets).
    const std::string token = LongToken(400);
    std::string trace;
    EXPECT_EQ(Stat("POP3_PORT", user + "\txoauth2", token, &trace), "ok");
    EXPECT_NE(trace.find(">AUTH XOAUTH2\n<+"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(token), std::string::npos);
}

TEST(OAuth2Pop3, PasswordWithLetterAndSpaceIsKeptWithAMechanism) {
    // Without a mechanism "a " would ask for APOP; with one the password
    // goes as it stands.  The account with such a password is the servers'
    // own, so that no other test running at the same time logs in with a
    // password changed under it.
    const std::string user = Peer("OAUTH_SPACED_USER");
    const std::string password = Peer("OAUTH_SPACED_PASS");
    ASSERT_EQ(password, "a spaced");
    EXPECT_EQ(Stat("POP3_PORT", user + "\tplain", password), "ok");
    EXPECT_NE(Stat("POP3_PORT", user, password), "ok");
}

}  // namespace
