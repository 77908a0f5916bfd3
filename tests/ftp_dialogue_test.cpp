// Exact FTP dialogue cases against a scripted peer on 127.0.0.1: multi-line
// replies, log-in shapes, refused command lines, the log, the 421 rule and
// the passive data connection (address check, malformed replies), and EPSV
// and EPRT on an IPv6 control connection (a peer on ::1).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <string>
#include <thread>
#include <vector>

#include "pelko.h"
#include "support/event_window_class.h"
#include "support/peers.h"
#include "support/scripted_peer.h"

namespace {

using namespace pelko::test;

// Linked without the module load code: register the event-window class.
const bool kClassRegistered = (RegisterEventWindowClass(), true);

std::vector<PeerStep> Steps(std::vector<PeerStep> head, const std::vector<PeerStep>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A session that is logged in (USER answered 230) before `rest` plays.
std::vector<PeerStep> LoggedIn(const std::vector<PeerStep>& rest) {
    return Steps({Send("220 ready\r\n"), Expect("USER u"), Send("230 in\r\n")}, rest);
}

std::string LogOf(const std::string& path) {
    // The log without its time prefixes: one text per line, '|' after each.
    std::string log = ReadFileBytes(path), texts;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        texts += (end - at > 21 ? log.substr(at + 21, end - at - 21) : "<short>") + "|";
        at = end + 2;
    }
    return texts;
}

struct Session {
    PSocket s;
    std::string logPath;
    explicit Session(int port, const char* tag = "dialogue", const char* host = "127.0.0.1",
                     int timeoutSeconds = 1) {
        logPath = MakeTempFolder(tag) + "/ftp.log";
        EXPECT_EQ(s.OpenLog(logPath.c_str(), 0), 0);
        EXPECT_EQ(s.Connect(host, port, timeoutSeconds), 0);
    }
    std::string Log() { return LogOf(logPath); }
};

TEST(FtpDialogue, MultiLineGreetingAndPasswordLogIn) {
    ScriptedPeer peer({Send("220-Welcome\r\n220-rules\r\n220 ready\r\n"), Expect("USER bob"),
                       Send("331 password please\r\n"), Expect("PASS S3cret"), Send("230 in\r\n"),
                       Expect("pass Other"), Send("202 fine\r\n"), Expect("QUIT"), Send("221 bye\r\n")});
    {
        Session session(peer.port());
        EXPECT_EQ(session.s.FtpConnect("bob", "S3cret"), 0);
        EXPECT_EQ(session.s.ftpLoggedIn, 1);
        EXPECT_EQ(session.s.transferType, 'A');
        EXPECT_EQ(session.s.FtpCommand("pass Other"), 2);
        session.s.FtpClose();
        EXPECT_EQ(session.Log(),
                  "220-Welcome|220-rules|220 ready|USER bob|331 password please|PASS xxxxx|230 in|"
                  "PASS xxxxx|202 fine|QUIT|221 bye|");
        std::string raw = ReadFileBytes(session.logPath);
        EXPECT_EQ(raw.find("S3cret"), std::string::npos);
        EXPECT_EQ(raw.find("\r\n\r\n"), std::string::npos);  // commands end in CR LF already
    }
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
}

TEST(FtpDialogue, RepliesEndOnlyAtTheirOwnCode) {
    ScriptedPeer peer(LoggedIn({Expect("HELP"), Send("214-Welcome\r\n214-rules\r\n214 ready\r\n"),
                                Expect("STAT"),
                                Send("211-Status\r\n 123 text\r\n150 other code\r\nno number\r\n"
                                     "211-more\r\n211 End\r\n"),
                                Expect("NOOP"), Send("200 ok\r\n"), Expect("XBAD"),
                                Send("hello\r\n550 no\r\n")}));
    Session session(peer.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    EXPECT_EQ(session.s.FtpCommand("HELP"), 2);
    EXPECT_STREQ(session.s.GetResp(), "214-Welcome\r\n214-rules\r\n214 ready\r\n");
    EXPECT_EQ(session.s.FtpCommand("STAT"), 2);
    EXPECT_STREQ(session.s.GetResp(),
                 "211-Status\r\n 123 text\r\n150 other code\r\nno number\r\n211-more\r\n211 End\r\n");
    EXPECT_EQ(session.s.FtpCommand("NOOP"), 2);
    EXPECT_STREQ(session.s.GetResp(), "200 ok\r\n");
    // A reply whose first line has no code takes the code of its first
    // numbered line, not the code left by the previous reply.
    EXPECT_EQ(session.s.FtpCommand("XBAD"), 5);
    EXPECT_EQ(session.s.ftpReplyCode, 550);
    EXPECT_EQ(session.s.replyDepth, 0);
}

TEST(FtpDialogue, StagedLogIn) {
    ScriptedPeer peer({Send("220 proxy\r\n"), Expect("USER gate"), Send("331 pw\r\n"),
                       Expect("PASS gpw"), Send("230 gate ok\r\n"), Expect("SITE real.host"),
                       Send("220 connected\r\n"), Expect("USER real"), Send("230 in\r\n")});
    Session session(peer.port());
    EXPECT_EQ(session.s.FtpConnect2("gate", "gpw", "SITE real.host", "real", "rpw"), 0);
    EXPECT_STREQ(session.s.user, "real");
    EXPECT_STREQ(session.s.password, "rpw");
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
}

// Each refusal ends the log-in where it stands: the whole script was played
// (nothing sent after the refusing reply), the reply that ended it is the
// object's last.
TEST(FtpDialogue, LogInFailures) {
    struct Case {
        const char* what;
        std::vector<PeerStep> script;
        int result;
        int endingCode;
        const char* endingReply;
        const char* received;
    } cases[] = {
        {"greeting refused", {Send("421 busy\r\n"), ReadAll(300)}, 1, 421, "421 busy\r\n", ""},
        {"password refused",
         {Send("220 hi\r\n"), Expect("USER u"), Send("331 pw\r\n"), Expect("PASS p"), Send("530 no\r\n"),
          ReadAll(300)},
         1, 530, "530 no\r\n", "USER u\nPASS p\n"},
        {"user refused", {Send("220 hi\r\n"), Expect("USER u"), Send("500 what\r\n"), ReadAll(300)}, 1, 500,
         "500 what\r\n", "USER u\n"},
        {"closed after the greeting", {Send("220 hi\r\n"), Close()}, 1, 220, "", ""},
    };
    for (Case& c : cases) {
        ScriptedPeer peer(c.script);
        Session session(peer.port());
        EXPECT_EQ(session.s.FtpConnect("u", "p"), c.result) << c.what << ": " << session.Log();
        EXPECT_EQ(session.s.ftpReplyCode, c.endingCode) << c.what;
        EXPECT_STREQ(session.s.GetResp(), c.endingReply) << c.what;
        session.s.Close();
        peer.Join();
        EXPECT_EQ(peer.Failure(), "") << c.what;
        EXPECT_EQ(peer.Received(), c.received) << c.what;
    }
}

TEST(FtpDialogue, UnsafeOrOverlongLinesAreNeverSent) {
    ScriptedPeer peer(LoggedIn({Expect("NOOP 1"), Send("200 ok\r\n"), ReadAll(400)}));
    Session session(peer.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    EXPECT_EQ(session.s.FtpCommand("NOOP 1"), 2);
    std::string tooLong = "SITE " + std::string(505, 'a');  // 510 characters
    for (const char* line : {"DELE a\r\nRMD /", "DELE a\nRMD /", "RETR x\r", tooLong.c_str()})
        EXPECT_EQ(session.s.FtpCommand(line), 5) << line;
    session.s.Close();
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(peer.Received(), "USER u\nNOOP 1\n");

    // The log-in too: a user name with a line break sends no USER at all.
    ScriptedPeer greeter({Send("220 hi\r\n"), ReadAll(400)});
    Session second(greeter.port());
    EXPECT_EQ(second.s.FtpConnect("u\r\nDELE x", "p"), 1);
    second.s.Close();
    greeter.Join();
    EXPECT_EQ(greeter.Received(), "");
}

TEST(FtpDialogue, LongestLineThatFitsIsSent) {
    std::string line = "SITE " + std::string(504, 'x');  // 509 characters + CR LF
    ScriptedPeer peer(LoggedIn({Expect(line), Send("200 ok\r\n")}));
    Session session(peer.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    EXPECT_EQ(session.s.FtpCommand(line.c_str()), 2);
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
}

TEST(FtpDialogue, PasvOnlySwitchesTheMode) {
    ScriptedPeer peer(LoggedIn({Expect("NOOP"), Send("200 ok\r\n")}));
    Session session(peer.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    EXPECT_EQ(session.s.passive, 0);
    EXPECT_EQ(session.s.FtpCommand("pasv"), 2);
    EXPECT_EQ(session.s.passive, 1);
    EXPECT_EQ(session.s.FtpCommand("NOOP"), 2);  // the next line the peer sees
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
}

TEST(FtpDialogue, AfterATimeOutBufferedLinesCount421) {
    ScriptedPeer peer(LoggedIn({Expect("NOOP"), Pause(1300), Send("200 late\r\n"), Pause(1500)}));
    Session session(peer.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    EXPECT_EQ(session.s.FtpCommand("NOOP"), -2);
    EXPECT_EQ(session.s.replyDepth, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(session.s.FtpCommand("NOOP"), 4);
    EXPECT_EQ(session.s.ftpReplyCode, 421);
    EXPECT_STREQ(session.s.GetResp(), "200 late\r\n");
    std::string log = session.Log();
    EXPECT_NE(log.find("NOOP|Timeout!|NOOP|200 late|"), std::string::npos) << log;
}

TEST(FtpDialogue, AReplyThatNeverEndsIsGivenUp) {
    // The peer answers STAT with continuation lines, as fast as they are
    // taken and for longer than any reply may run: the client must not read
    // on forever while every single line arrives within the time-out.
    ScriptedPeer peer([](int fd) {
        std::string line, pending;
        ScriptedPeer::SendAll(fd, "220 hi\r\n");
        if (!ScriptedPeer::ReadLineFrom(fd, line, pending, 2000)) return;
        ScriptedPeer::SendAll(fd, "230 in\r\n");
        if (!ScriptedPeer::ReadLineFrom(fd, line, pending, 2000)) return;
        std::string lines;
        for (int i = 0; i < 1000; ++i) lines += "211-more of the same\r\n";
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        size_t at = 0;
        while (std::chrono::steady_clock::now() < end) {
            ssize_t n = send(fd, lines.data() + at, lines.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // the client closed
            if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else at = (at + static_cast<size_t>(n)) % lines.size();
        }
    });
    // A time-out long enough that the line cap, not the reply's deadline,
    // ends the reply even on a slow (sanitizer) build.
    Session session(peer.port(), "dialogue", "127.0.0.1", 10);
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.s.FtpCommand("STAT"), -2);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(session.s.replyDepth, 0);
    // The session is over: what is still buffered counts as 421.
    EXPECT_EQ(session.s.abortState, 1);
    EXPECT_EQ(session.s.FtpCommand("NOOP"), 4);
    std::string log = session.Log();
    EXPECT_NE(log.find("|211-more of the same|Reply too long|"), std::string::npos);
    session.s.Close();
}

TEST(FtpDialogue, CloseThenDestructionSendsNothingMore) {
    ScriptedPeer peer(LoggedIn({Expect("QUIT"), Send("221 bye\r\n"), ReadAll(500)}));
    {
        Session session(peer.port());
        ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
        session.s.FtpClose();
        EXPECT_EQ(session.s.ftpLoggedIn, 0);
        EXPECT_EQ(session.s.IsConnected(), 0);
    }
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(peer.Received(), "USER u\nQUIT\n");
}

// ---- Passive data connections -----------------------------------------

std::string PasvReply(const char* address, int port) {
    return "227 Entering Passive Mode (" + std::string(address) + "," + std::to_string(port / 256) +
           "," + std::to_string(port % 256) + ")\r\n";
}

TEST(FtpDialogue, PasvAddressOfAnotherHostGoesToTheServer) {
    // The reply names 192.168.0.5; the data connection must go to the
    // control connection's peer (127.0.0.1) with the port from the reply.
    std::string payload(3000, 'd');
    ScriptedPeer data(std::vector<std::vector<PeerStep>>{{Send(payload), Close()}, {Send("x"), Close()}});
    ScriptedPeer control(LoggedIn({Expect("PASV"), Send(PasvReply("192,168,0,5", data.port())),
                                   Expect("RETR one"), Send("150 here\r\n226 done\r\n"),
                                   Expect("PASV"), Send(PasvReply("127,0,0,1", data.port())),
                                   Expect("RETR two"), Send("150 here\r\n226 done\r\n"),
                                   Expect("QUIT")}));
    std::string dir = MakeTempFolder("pasv");
    Session session(control.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    EXPECT_EQ(session.s.FtpCommand("PASV"), 2);
    EXPECT_EQ(session.s.RetrieveFile("RETR one", (dir + "/one").c_str(), 'A'), 2);
    EXPECT_EQ(ReadFileBytes(dir + "/one"), payload);
    EXPECT_EQ(session.s.RetrieveFile("RETR two", (dir + "/two").c_str(), 'A'), 2);
    EXPECT_EQ(ReadFileBytes(dir + "/two"), "x");
    std::string log = session.Log();
    EXPECT_NE(log.find("PASV address 192.168.0.5 is not the server's: connecting to 127.0.0.1|"),
              std::string::npos) << log;
    EXPECT_NE(log.find("|3000 bytes received in "), std::string::npos) << log;
    // The second reply named the server itself: nothing to say.
    EXPECT_EQ(log.find("is not the server's", log.find("RETR two")), std::string::npos) << log;
    session.s.FtpClose();
    control.Join();
    EXPECT_EQ(control.Failure(), "");
}

TEST(FtpDialogue, TypeCommandOnlyWhenTheTypeChanges) {
    ScriptedPeer data(std::vector<std::vector<PeerStep>>{{Send("a"), Close()}, {Send("b"), Close()}});
    std::string pasv = PasvReply("127,0,0,1", data.port());
    ScriptedPeer control(LoggedIn({Expect("TYPE I"), Send("200 binary\r\n"), Expect("PASV"), Send(pasv),
                                   Expect("RETR a"), Send("150 go\r\n226 ok\r\n"), Expect("PASV"),
                                   Send(pasv), Expect("RETR b"), Send("150 go\r\n226 ok\r\n"),
                                   Expect("QUIT")}));
    std::string dir = MakeTempFolder("type");
    Session session(control.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    session.s.FtpCommand("PASV");
    EXPECT_EQ(session.s.RetrieveFile("RETR a", (dir + "/a").c_str(), 'I'), 2);
    EXPECT_EQ(session.s.RetrieveFile("RETR b", (dir + "/b").c_str(), 'I'), 2);
    EXPECT_EQ(session.s.transferType, 'I');
    session.s.FtpClose();
    control.Join();
    EXPECT_EQ(control.Failure(), "");
}

TEST(FtpDialogue, FailedPassiveSetUps) {
    // A socket bound but not listening holds a port where nothing listens:
    // a connection to it is refused, and no other program can take the port
    // while the cases run (a port freed again could be anyone's next).
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t boundLength = sizeof bound;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&bound), &boundLength), 0);
    int deadPort = ntohs(bound.sin_port);
    struct Case {
        std::string reply;
        const char* why;
    } cases[] = {
        {"227 Entering Passive Mode 127,0,0,1,4,1\r\n", "no '('"},
        {"227 Entering Passive Mode (127,0,0,1,4)\r\n", "five numbers"},
        {"227 Entering Passive Mode (127,0,0,1,4,300)\r\n", "a number above 255"},
        {"227 Entering Passive Mode (127,0,0,1,0,0)\r\n", "port 0"},
        {"502 no passive\r\n", "refused"},
        {PasvReply("127,0,0,1", deadPort), "nothing listens"},
    };
    for (const Case& c : cases) {
        ScriptedPeer control(LoggedIn({Expect("PASV"), Send(c.reply), Expect("NOOP"), Send("200 ok\r\n")}));
        Session session(control.port());
        ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
        session.s.FtpCommand("PASV");
        EXPECT_EQ(session.s.RetrieveFile("RETR f", "/dev/null", 'A'), 0) << c.why;
        // The transfer command was not sent: the peer's next line is NOOP.
        EXPECT_EQ(session.s.FtpCommand("NOOP"), 2) << c.why;
        // Port 0 is refused as a bad reply, never tried.
        if (std::string(c.why) == "port 0") {
            EXPECT_NE(session.Log().find("|PASV reply names port 0|"), std::string::npos) << session.Log();
        }
        control.Join();
        EXPECT_EQ(control.Failure(), "") << c.why;
    }
    close(holder);
}

TEST(FtpDialogue, RefusedTransferCommandClosesTheDataConnection) {
    ScriptedPeer data({ReadAll(1500)});
    ScriptedPeer control(LoggedIn({Expect("PASV"), Send(PasvReply("127,0,0,1", data.port())),
                                   Expect("RETR missing"), Send("550 no such file\r\n")}));
    Session session(control.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    session.s.FtpCommand("PASV");
    EXPECT_EQ(session.s.RetrieveFile("RETR missing", "/dev/null", 'A'), 0);
    data.Join();  // ends at once: the client closed the data connection
    EXPECT_EQ(data.Failure(), "");
}

TEST(FtpDialogue, StoreThatStallsFailsAndResetsTheDataConnection) {
    // The data peer takes nothing for longer than the time-out.  The store
    // must fail, and the data connection must end with a reset, not a clean
    // end of data: a server takes a clean end for a complete, shorter file.
    std::string dataEnd;
    ScriptedPeer data([&dataEnd](int fd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        char buffer[65536];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        dataEnd = n == 0 ? "clean end" : errno == ECONNRESET ? "reset" : "error";
    });
    ScriptedPeer control(LoggedIn({Expect("PASV"), Send(PasvReply("127,0,0,1", data.port())),
                                   Expect("STOR big"), Send("150 go\r\n426 aborted\r\n"),
                                   Expect("QUIT")}));
    std::string dir = MakeTempFolder("stall-store");
    WriteFileBytes(dir + "/big", std::string(64 << 20, 'b'));  // more than the sockets hold
    Session session(control.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    session.s.FtpCommand("PASV");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.s.SendFile("STOR big", (dir + "/big").c_str(), 'A'), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 3000);  // the one-second time-out, before the peer starts reading
    EXPECT_EQ(session.s.ftpReplyCode, 426);
    data.Join();
    EXPECT_EQ(dataEnd, "reset");
    EXPECT_NE(session.Log().find(" bytes sent in "), std::string::npos) << session.Log();
}

// ---- Active data connections ------------------------------------------

TEST(FtpDialogue, RefusedPortGivesItsClass) {
    ScriptedPeer control(LoggedIn({Expect("PORT 127,0,0,1,"), Send("500 no PORT here\r\n")}));
    Session session(control.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    EXPECT_EQ(session.s.RetrieveFile("RETR f", "/dev/null", 'A'), 5);
    control.Join();
    EXPECT_EQ(control.Failure(), "");
}

TEST(FtpDialogue, ActiveModeWaitsNoLongerThanTheTimeOut) {
    // The server accepts the transfer but never connects.
    ScriptedPeer control(LoggedIn({Expect("PORT "), Send("200 ok\r\n"), Expect("RETR f"),
                                   Send("150 go\r\n"), Pause(4000)}));
    Session session(control.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.s.RetrieveFile("RETR f", "/dev/null", 'A'), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 3000);  // the one-second time-out, not the server's silence
    EXPECT_EQ(session.s.abortState, 1);
}

}  // namespace

namespace {

using namespace pelko::test;

// Connects to 127.0.0.1:port from the given loopback source address.
int ConnectFrom(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(FtpDialogue, ActiveModeTakesTheDataConnectionOnlyFromTheServer) {
    // The peer answers PORT, lets a stranger (127.0.0.2) connect first, then
    // connects itself from 127.0.0.1 and sends the file.
    std::string failure;
    ScriptedPeer control([&failure](int fd) {
        std::string line, pending;
        auto expect = [&](const char* prefix) {
            if (!ScriptedPeer::ReadLineFrom(fd, line, pending, 3000) || line.rfind(prefix, 0) != 0) {
                failure += std::string("expected ") + prefix + ", got '" + line + "' ";
                return false;
            }
            return true;
        };
        ScriptedPeer::SendAll(fd, "220 hi\r\n");
        if (!expect("USER")) return;
        ScriptedPeer::SendAll(fd, "230 in\r\n");
        if (!expect("PORT 127,0,0,1,")) return;
        int h1, h2, h3, h4, p1, p2;
        std::sscanf(line.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2);
        ScriptedPeer::SendAll(fd, "200 ok\r\n");
        if (!expect("RETR f")) return;
        ScriptedPeer::SendAll(fd, "150 go\r\n");
        int stranger = ConnectFrom("127.0.0.2", p1 * 256 + p2);
        if (stranger < 0) failure += "stranger could not connect ";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int data = ConnectFrom("127.0.0.1", p1 * 256 + p2);
        ScriptedPeer::SendAll(data, "the data");
        close(data);
        if (stranger >= 0) close(stranger);
        ScriptedPeer::SendAll(fd, "226 done\r\n");
        expect("QUIT");
    });
    std::string dir = MakeTempFolder("active");
    {
        Session session(control.port());
        ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
        EXPECT_EQ(session.s.RetrieveFile("RETR f", (dir + "/f").c_str(), 'A'), 2);
        EXPECT_EQ(ReadFileBytes(dir + "/f"), "the data");
        std::string log = session.Log();
        EXPECT_NE(log.find("|data connection from 127.0.0.2 refused|"), std::string::npos) << log;
        EXPECT_NE(log.find("|8 bytes received in "), std::string::npos) << log;
    }
    control.Join();
    EXPECT_EQ(failure, "");
}

TEST(FtpDialogue, StalledOrTricklingDataEndsTheRetrieval) {
    // Both end after about the one-second time-out, log what came, read
    // the final reply and fail, even when the server claims success:
    // 3000 bytes and then silence (a stall), or a byte every 100 ms, each
    // wait far within the time-out but less than 1 KiB per time-out (the
    // low-speed limit).
    struct Case {
        const char* what;
        std::vector<PeerStep> data;
        const char* log;
        const char* reply;
    } cases[] = {
        {"stall", {Send(std::string(3000, 's')), Pause(4000), Close()}, "|3000 bytes received in ",
         "426 aborted"},
        {"trickle", {Repeat("t", 100, 8000)}, "|transfer too slow: less than 1024 bytes in 1000 ms|",
         "426 aborted"},
        {"trickle, then a claimed success", {Repeat("t", 100, 8000)}, "|transfer failed.|",
         "226 complete"},
    };
    for (Case& c : cases) {
        ScriptedPeer data(c.data);
        ScriptedPeer control(LoggedIn({Expect("PASV"), Send(PasvReply("127,0,0,1", data.port())),
                                       Expect("RETR slow"), Send("150 go\r\n" + std::string(c.reply) + "\r\n"),
                                       Expect("QUIT")}));
        std::string dir = MakeTempFolder("stall");
        Session session(control.port());
        ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
        session.s.FtpCommand("PASV");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(session.s.RetrieveFile("RETR slow", (dir + "/slow").c_str(), 'A'), 0) << c.what;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(ms, 3000) << c.what;  // the one-second time-out, long before the peer ends
        // What came is not the file: nothing is left under its name, nor
        // a temporary file beside it.
        EXPECT_TRUE(FolderEntries(dir).empty()) << c.what;
        EXPECT_NE(session.Log().find(c.log), std::string::npos) << session.Log();
        session.s.FtpClose();
        data.Join();
    }
}

TEST(FtpDialogue, SlowMultiLineReplyEndsAtTheTimeOut) {
    // Continuation lines 100 ms apart never let a line wait time out, but the
    // reply as a whole must come within the one-second time-out.
    ScriptedPeer control(LoggedIn({Expect("STAT"), Repeat("211-still going\r\n", 100, 8000)}));
    Session session(control.port());
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.s.FtpCommand("STAT"), -2);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 3000);  // the one-second time-out, not the eight seconds of the reply
    EXPECT_NE(session.Log().find("|211-still going|Timeout!|"), std::string::npos) << session.Log();
    session.s.Close();
    control.Join();
}

// ---- IPv6 control connections: EPSV and EPRT ---------------------------

TEST(FtpDialogue, Ipv6PassiveNeedsEpsvAndItsPort) {
    if (!Ipv6LoopbackAvailable()) GTEST_SKIP() << "this machine has no IPv6 loopback ::1";
    struct Case {
        const char* reply;
        bool refused;  // the reason is added to the reply and the log
    } cases[] = {
        {"500 EPSV not understood\r\n", true},
        {"229 Entering Extended Passive Mode (|||0|)\r\n", false},
        {"229 Entering Extended Passive Mode (127,0,0,1,4,1)\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedPeer control(LoggedIn({Expect("EPSV"), Send(c.reply), Expect("NOOP"), Send("200 ok\r\n")}), 5000,
                             true);
        Session session(control.port(), "dialogue-six", "::1");
        ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
        session.s.FtpCommand("PASV");
        EXPECT_EQ(session.s.RetrieveFile("RETR f", "/dev/null", 'A'), 0);
        std::string reply = session.s.GetResp();
        const std::string why = "Passive mode over IPv6 needs EPSV, which the server refused";
        if (c.refused) {
            EXPECT_EQ(reply, "500 EPSV not understood\r\n" + why + "\r\n");
            EXPECT_EQ(session.s.ftpReplyCode, 500);
        }
        EXPECT_EQ(session.Log().find(why) != std::string::npos, c.refused) << session.Log();
        // Neither PASV nor the transfer command went out: the next line is NOOP.
        EXPECT_EQ(session.s.FtpCommand("NOOP"), 2);
        control.Join();
        EXPECT_EQ(control.Failure(), "");
    }
}

TEST(FtpDialogue, Ipv6ActiveModeAnnouncesItsAddressWithEprt) {
    if (!Ipv6LoopbackAvailable()) GTEST_SKIP() << "this machine has no IPv6 loopback ::1";
    ScriptedPeer control(LoggedIn({Expect("EPRT |2|::1|"), Send("522 Network protocol not supported, use (1)\r\n")}),
                         5000, true);
    Session session(control.port(), "dialogue-six", "::1");
    ASSERT_EQ(session.s.FtpConnect("u", "p"), 0);
    EXPECT_EQ(session.s.RetrieveFile("RETR f", "/dev/null", 'A'), 5);  // the refusal's class, as for PORT
    control.Join();
    EXPECT_EQ(control.Failure(), "");
}

}  // namespace
