// The dialogue trace of PSocket against a scripted peer: what a trace shows
// of each line sent and received, with log-in secrets masked and message
// contents counted rather than shown.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/dialogue_trace.h"
#include "pelko.h"
#include "support/event_window_class.h"
#include "support/scripted_peer.h"

using namespace pelko::test;

namespace {

// `context` is the vector handed to SetDialogueHook, and `direction` is the character '>' or '<'.
// The text is taken by its length, so "QUIT" with length 4 is stored as "> QUIT".
void Collect(void* context, int direction, const char* text, int length) {
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(1, static_cast<char>(direction)) +
                                                               " " + std::string(text, static_cast<size_t>(length)));
}

TEST(DialogueTrace, MasksSecretsAndCountsMessages) {
    RegisterEventWindowClass();
    // The steps must keep the order of the writes and reads below. The empty Expect steps stand
    // for the blank lines of the message sent after 354.
    ScriptedPeer peer({Expect("AUTH PLAIN"), Send("334 \r\n"), Expect("AHVzZXI"), Send("235 ok\r\n"),
                       Expect("PASS"), Expect("APOP"), Expect("AUTH LOGIN"), Send("334 VXNlcm5hbWU6\r\n"),
                       Expect("dXNlcg"), Send("354 go\r\n"), Expect("Subject"), Expect(""), Expect("body"), Expect(""),
                       Expect("."), Send("250 queued\r\n"), Expect("TOP"),
                       Send("+OK\r\nFrom: a\r\n\r\n..dot\r\n.\r\n"), Expect("RETR"), Send("+OK 9 octets\r\n"),
                       Expect("AUTH XOAUTH2"), Send("+ \r\n"), Expect("dG9r"), Send("+OK Logged in.\r\n"),
                       Expect("QUIT"), Send("+OK bye\r\n"), Expect("USER"), Close()});
    std::vector<std::string> trace;
    pelko::net::SetDialogueHook(&Collect, &trace);
    {
        // The socket is destroyed at the end of this block with the hook still installed; the
        // expected list ends at USER, so closing must add no line.
        PSocket s;
        ASSERT_EQ(0, s.Connect("127.0.0.1", peer.port(), 5));
        auto write = [&](const std::string& text) { EXPECT_EQ(0, s.WriteString(text.data(), static_cast<int>(text.size()))); };
        auto read = [&](int lines) {
            char line[4096];
            for (int i = 0; i < lines; ++i) EXPECT_EQ(0, s.ReadString(line, sizeof line - 1));
        };
        write("AUTH PLAIN\r\n");
        read(1);
        write("AHMyIYPRs7KhncL7\r\n");  // the answer to 334: user and password
        read(1);
        // PASS and APOP are masked by the command word alone, with no reply read in between. APOP
        // keeps the user name and hides only the digest.
        write("PASS hunter2\r\n");
        write("APOP alice 0123456789abcdef\r\n");
        write("AUTH LOGIN dXNlcg==\r\n");
        read(1);
        write("dXNlcg==\r\n");
        read(1);
        // The three writes make one trace line: 24 + 25 + 5 = 54 bytes, the closing dot line
        // included.
        write("Subject: the message\r\n\r\n");  // after 354: the message, in blocks
        write("body with a secret word\r\n");
        write("\r\n.\r\n");
        read(1);
        write("TOP 1 0\r\n");
        // Five lines: the +OK, three lines of text that are only counted, and the final dot.
        // "..dot" begins with a doubled dot and so does not end the text.
        read(5);
        write("RETR 2\r\n");
        read(1);  // its text would be read in blocks, which the trace does not show
        write("AUTH XOAUTH2\r\n");  // a POP3 challenge: its answer holds the token
        read(1);
        write("dG9rZW4=\r\n");
        read(1);
        // Shown in full again, because the +OK just read ended the log-in exchange.
        write("QUIT\r\n");
        read(1);
        write("USER bob\r\n");
    }
    pelko::net::SetDialogueHook(nullptr, nullptr);
    peer.Join();
    // Read only after Join, when the peer has finished its script.
    EXPECT_EQ("", peer.Failure());
    const std::vector<std::string> expected = {
        "> AUTH PLAIN", "< 334 ", "> ****", "< 235 ok", "> PASS ****", "> APOP alice ****",
        "> AUTH LOGIN ****", "< 334 VXNlcm5hbWU6", "> ****", "< 354 go", "> [54 bytes of message]",
        "< 250 queued", "> TOP 1 0", "< +OK", "< [3 lines of message text]", "< .", "> RETR 2",
        "< +OK 9 octets", "> AUTH XOAUTH2", "< + ", "> ****", "< +OK Logged in.", "> QUIT", "< +OK bye", "> USER bob",
    };
    EXPECT_EQ(expected, trace);
    // "secret" also occurs in the message body, so this catches leaked contents as well as a
    // leaked password.
    for (const std::string& line : trace) {
        EXPECT_EQ(std::string::npos, line.find("hunter2")) << line;
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    }
}

// The trace belongs to the thread that installed it.
TEST(DialogueTrace, OtherThreadsAreNotTraced) {
    RegisterEventWindowClass();
    ScriptedPeer peer({Expect("NOOP"), Close()});
    std::vector<std::string> trace;
    pelko::net::SetDialogueHook(&Collect, &trace);
    std::thread other([&] {
        PSocket s;
        ASSERT_EQ(0, s.Connect("127.0.0.1", peer.port(), 5));
        EXPECT_EQ(0, s.WriteString("NOOP\r\n", 6));
    });
    // The hook stays installed until the other thread is done, so an empty trace cannot come from
    // removing it too early.
    other.join();
    pelko::net::SetDialogueHook(nullptr, nullptr);
    peer.Join();
    EXPECT_TRUE(trace.empty());
}

}  // namespace
