// PLastFailure through the C entries: the kind (and detail) of each way a
// PSendMail, PPOP3 or PIMAP call can fail, against scripted peers for the
// exact dialogues (a refused port, silence, a dropped connection, a refused
// recipient) and the real servers for refused log-ins and successes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pelko.h"
#include "pop3_peer_mailbox.h"
#include "support/event_window_class.h"
#include "support/peers.h"
#include "support/scripted_peer.h"
#include "support/scripted_smtp.h"

namespace {

using namespace pelko::test;

constexpr int kAnyDetail = -999999;  // the case does not pin the detail

// One call of an entry against `server`; its result (1 or a count on
// success, 0 on failure).
using Call = std::function<int(const std::string& server)>;

int SendTo(const std::string& server, const std::string& from = "s@example.org") {
    char error[PELKO_ERROR_SIZE] = "";
    return PSendMail(server.c_str(), "a@smtp.test", from.c_str(), "failure kinds", "body\r\n", nullptr, error);
}

int Receive(int (*entry)(const char*, const char*, const char*, const char*, const char*, intptr_t*, char*),
            const std::string& server, const std::string& user, const std::string& password,
            const std::string& command) {
    intptr_t array[PELKO_RESULT_SLOTS] = {};
    char error[PELKO_ERROR_SIZE] = "";
    int result = entry(server.c_str(), user.c_str(), password.c_str(), command.c_str(), nullptr, array, error);
    PFreeArray(array);
    return result;
}

Call Smtp() {
    return [](const std::string& server) { return SendTo(server); };
}
Call Pop3() {
    return [](const std::string& server) { return Receive(&PPOP3, server, "u", "p", "STAT"); };
}
Call Imap() {
    return [](const std::string& server) { return Receive(&PIMAP, server, "u", "p", "LIST"); };
}

struct Protocol {
    const char* name;
    Call call;
};
std::vector<Protocol> Protocols() { return {{"SMTP", Smtp()}, {"POP3", Pop3()}, {"IMAP", Imap()}}; }

int LastKind(int* detail) {
    *detail = kAnyDetail;
    return PLastFailure(detail);
}

void ExpectFailure(const char* what, int kind, int detail) {
    int got = 0;
    EXPECT_EQ(LastKind(&got), kind) << what;
    if (detail != kAnyDetail) EXPECT_EQ(got, detail) << what;
}

class Failures : public ::testing::Test {
protected:
    void SetUp() override { RegisterEventWindowClass(); }
};

// The transport's failures, for each protocol: a port where nothing
// listens, a peer silent past the 1 s time-out, a peer that closes at once.
TEST_F(Failures, TransportFailuresByProtocol) {
    for (const Protocol& p : Protocols()) {
        const std::string refused = "127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + ":5";
        EXPECT_EQ(p.call(refused), 0) << p.name;
        ExpectFailure(p.name, PELKO_FAILURE_CONNECT, 10061);
        {
            ScriptedPeer silent({Pause(1500), Close()});
            EXPECT_EQ(p.call("127.0.0.1:" + std::to_string(silent.port()) + ":1"), 0) << p.name;
            ExpectFailure(p.name, PELKO_FAILURE_TIMED_OUT, kAnyDetail);
        }
        {
            ScriptedPeer closing({Close()});
            EXPECT_EQ(p.call("127.0.0.1:" + std::to_string(closing.port()) + ":5"), 0) << p.name;
            ExpectFailure(p.name, PELKO_FAILURE_PEER_CLOSED, kAnyDetail);
        }
    }
}

// Fields the engine refuses before it connects; a null detail pointer is
// allowed.
TEST_F(Failures, RefusedArguments) {
    struct Case {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"SMTP port", [] { return SendTo("127.0.0.1:0"); }},
        {"SMTP sender", [] { return SendTo("127.0.0.1:25", ""); }},
        {"POP3 user", [] { return Receive(&PPOP3, "127.0.0.1", "", "p", "STAT"); }},
        {"POP3 command", [] { return Receive(&PPOP3, "127.0.0.1", "u", "p", "NOOP"); }},
        {"IMAP password", [] { return Receive(&PIMAP, "127.0.0.1", "u", "p\r\nX", "LIST"); }},
        {"IMAP port", [] { return Receive(&PIMAP, "127.0.0.1:99999", "u", "p", "LIST"); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.what;
        ExpectFailure(c.what, PELKO_FAILURE_ARGUMENT, 0);
        EXPECT_EQ(PLastFailure(nullptr), PELKO_FAILURE_ARGUMENT) << c.what;
    }
    EXPECT_EQ(PSendMail2("127.0.0.1", nullptr), 0);
    ExpectFailure("PSendMail2 without a record", PELKO_FAILURE_ARGUMENT, 0);
}

// The server's refusals carry the SMTP reply code; the closing QUIT or a
// refused STARTTLS belongs to the exchange it ends.
TEST_F(Failures, SmtpRefusalsCarryTheReplyCode) {
    struct Case {
        const char* what;
        std::string refusedCommand;
        std::string reply;
        int kind;
        int detail;
    } cases[] = {
        {"RCPT", "RCPT", "550 5.1.1 unknown\r\n", PELKO_FAILURE_REFUSED, 550},
        {"MAIL", "MAIL", "451 try later\r\n", PELKO_FAILURE_REFUSED, 451},
        {"DATA end", ".", "554 rejected\r\n", PELKO_FAILURE_REFUSED, 554},
        {"HELO", "HELO", "421 closing\r\n", PELKO_FAILURE_REFUSED, 421},
        {"RCPT unanswered", "RCPT", "close:", PELKO_FAILURE_PEER_CLOSED, kAnyDetail},
    };
    for (const Case& c : cases) {
        ScriptedSmtp server(ScriptedSmtp::kGreeting, [&c](const std::string& line) {
            return line.compare(0, c.refusedCommand.size(), c.refusedCommand) == 0 ? c.reply : std::string();
        });
        EXPECT_EQ(SendTo(server.Server(5)), 0) << c.what;
        ExpectFailure(c.what, c.kind, c.detail);
    }
    // STARTTLS that the server does not offer is a TLS failure.
    ScriptedSmtp plain;
    const std::string server = "127.0.0.1:" + std::to_string(plain.port()) + ":5:starttls";
    EXPECT_EQ(SendTo(server), 0);
    ExpectFailure("STARTTLS not offered", PELKO_FAILURE_TLS, 0);
}

// The real servers: a wrong password is a refused log-in (535 from
// Postfix), and a call that succeeds leaves no failure behind the one
// before it.
TEST_F(Failures, RealServersLoginRefusedThenSuccess) {
    const std::string smtp = "pelko.test/127.0.0.1:" + Peer("SMTP_PORT") + ":10";
    EXPECT_EQ(SendTo(smtp, "s@example.org\t" + Peer("SMTP_USER") + ":wrong"), 0);
    ExpectFailure("SMTP wrong password", PELKO_FAILURE_LOGIN, 535);
    EXPECT_EQ(SendTo(smtp), 1);
    ExpectFailure("SMTP sent", PELKO_FAILURE_NONE, 0);

    PeerMailbox box("fail");
    box.Put({"Subject: one\n\nbody\n"});
    EXPECT_EQ(Receive(&PPOP3, box.Server(), box.user(), "wrong", "STAT"), 0);
    ExpectFailure("POP3 wrong password", PELKO_FAILURE_LOGIN, 0);
    EXPECT_GT(Receive(&PPOP3, box.Server(), box.user(), box.password(), "STAT"), 0);
    ExpectFailure("POP3 STAT", PELKO_FAILURE_NONE, 0);

    const std::string imap = "127.0.0.1:" + Peer("IMAP_PORT") + ":10";
    EXPECT_EQ(Receive(&PIMAP, imap, "carol", "wrong", "LIST"), 0);
    ExpectFailure("IMAP wrong password", PELKO_FAILURE_LOGIN, 0);
    EXPECT_GT(Receive(&PIMAP, imap, "carol", Peer("IMAP_PASS"), "LIST"), 0);
    ExpectFailure("IMAP LIST", PELKO_FAILURE_NONE, 0);
}

// Each thread reads its own last failure.
TEST_F(Failures, LastFailureIsPerThread) {
    EXPECT_EQ(SendTo("127.0.0.1:0"), 0);
    std::thread other([] {
        RegisterEventWindowClass();
        EXPECT_EQ(PLastFailure(nullptr), PELKO_FAILURE_NONE);
        const std::string refused = "127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + ":5";
        EXPECT_EQ(SendTo(refused), 0);
        EXPECT_EQ(PLastFailure(nullptr), PELKO_FAILURE_CONNECT);
    });
    other.join();
    ExpectFailure("this thread", PELKO_FAILURE_ARGUMENT, 0);
}

}  // namespace
